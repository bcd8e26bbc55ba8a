// Raw MPEG-TS through mpegts.js: live channels, and on-demand streams the remux proxy produces
// (shifted to their place on the title's timeline, with the title's duration).
import { logger } from "../core/logger";
import { isShellApp } from "../shell/bridge";
import { splitUrlCredentials } from "../core/url-credentials";
import { mpegtsAudioCodec } from "./codec-rules";
import { probeTsServesHls } from "./probe";
import { makeShellStreamLoader } from "./shell-loader";
import { isLoopback, type EngineCore, type Lib } from "./engine-state";

export const DURATION_FIX_EVERY_MS = 300;
export const DURATION_FIX_TRIES = 20;

let mpegtsModule: Promise<Lib> | null = null;
export function loadMpegts(): Promise<Lib> {
  mpegtsModule ??= import("mpegts.js").then((m) => (m as { default?: Lib }).default ?? m);
  return mpegtsModule;
}

/**
 * Captures the MediaSource that mpegts.js creates while it attaches to the video (it hands it to
 * URL.createObjectURL synchronously), so its source buffers and duration can be reached without
 * reading the library's private fields.
 */
function captureMediaSource(attach: () => void): MediaSource | null {
  let captured: MediaSource | null = null;
  const original = URL.createObjectURL;
  URL.createObjectURL = function (obj: Blob | MediaSource) {
    if (typeof MediaSource !== "undefined" && obj instanceof MediaSource) captured = obj;
    return original.call(URL, obj as Blob);
  };
  try {
    attach();
  } finally {
    URL.createObjectURL = original;
  }
  return captured;
}

/** Calls `refused` with the media type of every source buffer the engine will not create. */
function noteRefusedBuffers(ms: MediaSource, refused: (type: string) => void): void {
  const add = ms.addSourceBuffer.bind(ms);
  ms.addSourceBuffer = (type: string) => {
    try {
      return add(type);
    } catch (e) {
      refused(type);
      throw e;
    }
  };
}

/** Every source buffer created from now on reports its offset minus `offset` and writes it plus `offset`. */
function shiftTimeline(ms: MediaSource, offset: number): void {
  const add = ms.addSourceBuffer.bind(ms);
  const desc = Object.getOwnPropertyDescriptor(SourceBuffer.prototype, "timestampOffset");
  if (!desc?.get || !desc.set) return;
  ms.addSourceBuffer = (type: string) => {
    const sb = add(type);
    const get = desc.get!;
    const set = desc.set!;
    Object.defineProperty(sb, "timestampOffset", {
      configurable: true,
      get: () => get.call(sb) - offset,
      set: (v: number) => set.call(sb, v + offset),
    });
    set.call(sb, offset);
    return sb;
  };
}

function fixDuration(E: EngineCore, ms: MediaSource, duration: number, url: string): void {
  let tries = 0;
  const tick = () => {
    if (!E.isCurrent(url) || E.disposed) return;
    if (tries++ >= DURATION_FIX_TRIES) {
      logger.warn("[qz:player] duration override gave up: mpegts.js internals not found after retry budget");
      return;
    }
    if (ms.duration >= duration - 1) return;
    const busy = Array.from(ms.sourceBuffers).some((b) => b.updating);
    if (ms.readyState !== "open" || busy) return void setTimeout(tick, DURATION_FIX_EVERY_MS);
    try {
      ms.duration = duration;
    } catch {
      setTimeout(tick, DURATION_FIX_EVERY_MS);
    }
  };
  setTimeout(tick, DURATION_FIX_EVERY_MS);
}

export function teardownMpegts(E: EngineCore): void {
  const p = E.mpegts;
  E.mpegts = null;
  if (!p) return;
  try {
    p.pause?.();
    p.unload?.();
    p.detachMediaElement?.();
    p.destroy?.();
  } catch (e) {
    logger.warn("[qz:player] mpegts teardown failed:", e);
  }
}

export interface MpegtsHooks {
  /** Starts playback when it is wanted. */
  startPlayback(url: string): void;
  /** The library's controls on or off (native controls for on-demand MPEG-TS). */
  useLibraryControls(on: boolean): void;
}

export async function playMpegts(E: EngineCore, url: string, hooks: MpegtsHooks, useShellLoader?: boolean): Promise<void> {
  teardownMpegts(E);
  try {
    await E.player.detach();
  } catch {
    /* not attached */
  }
  if (!E.isCurrent(url)) return;
  const mpegts = await loadMpegts();
  if (!E.isCurrent(url)) return;
  if (!mpegts.isSupported?.()) {
    logger.warn("[qz:player] mpegts.js unsupported in this WebView");
    await E.loadLibrary(url, "application/x-mpegURL");
    return;
  }
  const s = E.s;
  const { url: address, authorization } = splitUrlCredentials(url);
  const inShell = isShellApp();
  const shellLoader = useShellLoader ?? (inShell && !!authorization);
  const config: Record<string, unknown> = {};
  if (authorization) config.headers = { Authorization: authorization };
  if (!s.isLive && isLoopback(url)) config.lazyLoad = false;
  if (shellLoader) config.customLoader = makeShellStreamLoader(mpegts);
  const media: Record<string, unknown> = { type: "mpegts", isLive: s.isLive, url: address };
  if (!s.isLive && s.durationSeconds > 0) media.duration = Math.round(s.durationSeconds * 1000);

  const player = mpegts.createPlayer(media, config);
  E.mpegts = player;
  let rebuilt = false;
  player.on(mpegts.Events.MEDIA_INFO, (info: { videoCodec?: unknown; audioCodec?: unknown }) => {
    if (E.mpegts !== player) return;
    s.codecInfo.videoCodec = info?.videoCodec != null ? String(info.videoCodec) : null;
    s.codecInfo.audioCodec = mpegtsAudioCodec(info?.audioCodec);
    if (ms && !s.isLive && s.durationSeconds > 0) fixDuration(E, ms, s.durationSeconds, url);
  });
  player.on(mpegts.Events.ERROR, (type: string, detail: string, info: { msg?: string } | undefined) => {
    if (E.mpegts !== player || !E.isCurrent(url)) return;
    if (type === mpegts.ErrorTypes.NETWORK_ERROR && inShell && !shellLoader && !rebuilt) {
      rebuilt = true;
      logger.warn("[qz:player] mpegts network error - reading through the shell instead:", detail);
      void playMpegts(E, url, hooks, true);
      return;
    }
    const said = info?.msg ? `${detail}: ${info.msg}` : detail || type;
    // The library names no codec when the engine refuses its buffer: the refused type does.
    const message = refusedType ? `addSourceBuffer(${refusedType}) refused - ${said}` : said;
    logger.warn("[qz:player] mpegts fatal error:", message);
    teardownMpegts(E);
    s.codecInfo.errorDetail = message;
    void probeTsServesHls(url, () => E.isCurrent(url)).then((kind) => {
      if (!E.isCurrent(url)) return;
      if (kind === "hls") {
        logger.warn("[qz:player] .ts source served an HLS playlist - switching to shaka:", url);
        void E.loadLibrary(url, "application/x-mpegURL");
      } else E.fail(message, new Error(message));
    });
  });
  const ms = captureMediaSource(() => player.attachMediaElement(E.video));
  let refusedType: string | null = null;
  if (ms)
    noteRefusedBuffers(ms, (type) => {
      refusedType ??= type;
      const codec = /codecs="?([^";]+)/i.exec(type)?.[1]?.trim() ?? null;
      if (/^audio\//i.test(type)) s.codecInfo.audioCodec ??= codec;
      else s.codecInfo.videoCodec ??= codec;
    });
  if (ms && !s.isLive && s.timelineOffset > 0) {
    shiftTimeline(ms, s.timelineOffset);
    const offset = s.timelineOffset;
    E.video.addEventListener("loadedmetadata", () => E.isCurrent(url) && E.video.currentTime < offset && (E.video.currentTime = offset), { once: true });
  } else if (!ms && !s.isLive && s.timelineOffset > 0) logger.warn("[qz:player] timeline offset wrap gave up: mpegts.js internals not found after retry budget");
  player.load();
  hooks.useLibraryControls(s.isLive);
  hooks.startPlayback(url);
}
