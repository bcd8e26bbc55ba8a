// The player engine: a page hands it a placeholder element and gets back a PlayerHandle; from then
// on the page only describes sources and reacts to the handle's events. Behind the handle the video
// library (with its UI overlay) plays HLS, DASH and whole files, and mpegts.js plays raw MPEG-TS.
import { logger } from "../core/logger";
import { splitUrlCredentials } from "../core/url-credentials";
import { getActiveLocale, LOCALE_EVENT } from "../i18n";
import { createPlaybackReport } from "../portal-services/qoe";
import { flushPlayReleases, releasePlayUrl } from "../portal-services/play";
import { getSubtitleLanguage } from "../settings/settings";
import { registerControlElements, setContainerActions, type MenuAction } from "../../components/player/elements";
import { bindTapSeek } from "../../components/player/tap-seek";
import { applyMono, bindMonoAudio } from "../../components/player/mono-audio";
import { isClearKeySupported } from "./codec-rules";
import { CLEARKEY_UNSUPPORTED } from "./failures";
import { normalizeLanguageCode } from "./languages";
import { attachP2p } from "./p2p";
import { classifyStreamUrl, isDashSource, isKnownHls, sniffStreamKind } from "./probe";
import { noteSegmentAppended, onPlayerError, onRequestRetry, stopMidPlayRetry } from "./ladder";
import { applyQualityCeiling, applySubtitlePreference, rememberedBandwidth, startChecks, stopChecks, trackViewerChoices, whileApplyingPreferences } from "./preferences";
import { playMpegts, teardownMpegts } from "./mpegts-path";
import { SHAKA_UI_STRINGS } from "./shaka-locales";
import { createSubtitleManager, createTrackRegistrar } from "./subtitles/manager";
import { guardEarlySeekable, installSourceBufferAbortGuard, stallBreakerSafe, whenIdle } from "./webkit";
import { freshSourceState, isVodLikeUrl, type CodecInfo, type EngineCore, type Lib, type PlayerSource } from "./engine-state";

export { CONNECTION_LIMIT_EVENT, PLAY_TOKEN_EXPIRED_EVENT, CONNECTION_LIMIT_REASON, denyReasonOf, denialMessageFor } from "./failures";
export type { PlayerSource, CodecInfo } from "./engine-state";

export const START_WATCHDOG_MS = 12_000;
export const START_WATCHDOG_SLOW_MS = 18_000;
export const LIVE_BUFFERING_GOAL_S = 10;
export const VOD_BUFFERING_GOAL_S = 60;
/** Library settings a test in the real window (WebDriver only) merges over the engine's own. */
export const TEST_LIBRARY_CONFIG_KEY = "qz:test:player-library-config";
export const LIVE_SEEK_COALESCE_MS = 8_000;
export const CANPLAY_RETRY_MS = 30_000;
export const RELEASE_WAIT_MS = 2_000;
const DEFAULT_ACCENT = "oklch(0.78 0.15 330)";

const RETRY = {
  manifestVod: { maxAttempts: 5, baseDelay: 5_000, backoffFactor: 1, fuzzFactor: 0.1, timeout: 30_000 },
  manifestLive: { maxAttempts: 6, baseDelay: 700, backoffFactor: 1.6, fuzzFactor: 0.1, timeout: 10_000 },
  segments: { maxAttempts: 6, baseDelay: 500, backoffFactor: 2, fuzzFactor: 0.1, timeout: 30_000 },
};

export interface MountOptions {
  autoplay?: boolean;
  poster?: string | null;
  streamInfo?: boolean;
  onCycleVideoScale?: () => string | void | null;
  onNextEpisode?: () => string | void | null;
  pictureInPicture?: MenuAction;
  subtitleDelay?: MenuAction;
  sleepTimer?: MenuAction;
  fullscreenOnRotate?: boolean;
}

export interface PlayerHandle {
  src(source: PlayerSource): void;
  play(): Promise<void>;
  pause(): void;
  paused(): boolean;
  muted(value?: boolean): boolean;
  reset(reason?: string): void;
  dispose(): Promise<void>;
  duration(): number;
  currentTime(value?: number): number;
  on(name: string, fn: EventListener): void;
  off(name: string, fn: EventListener): void;
  one(name: string, fn: EventListener): void;
  el(): HTMLElement;
  error(): MediaError | null;
  requestFullscreen(): void;
  codecInfo(): CodecInfo;
  getMediaElement(): HTMLVideoElement;
  manifestLoaded(): boolean;
  bufferedVideoEnd(): number | null;
  subtitleDelay(seconds: number): number | null;
}

// ---- loading the libraries --------------------------------------------------------------------

let shakaModule: Promise<Lib> | null = null;

function addStyle(id: string, css: string): void {
  if (document.getElementById(id)) return;
  const style = document.createElement("style");
  style.id = id;
  style.textContent = css;
  document.head.appendChild(style);
}

/** The video library with its UI; the WebKit abort guard goes in first. */
export function loadShaka(): Promise<Lib> {
  shakaModule ??= (async () => {
    installSourceBufferAbortGuard();
    const [m, controls, own] = await Promise.all([
      import("shaka-player/dist/shaka-player.ui.js"),
      import("shaka-player/dist/controls.css?inline"),
      import("../../components/player/player.css?inline"),
    ]);
    // The sheets travel inside the chunk as text: the site build does not emit a separate sheet
    // for a chunk loaded on demand, so a preloaded one is never found.
    addStyle("qz-shaka-controls", controls.default);
    addStyle("qz-player-style", own.default);
    return (m as { default?: Lib }).default ?? m;
  })();
  shakaModule.catch(() => (shakaModule = null));
  return shakaModule;
}

export function preloadPlayerEngine(): void {
  if (typeof window === "undefined") return;
  whenIdle(() => {
    void loadShaka().catch(() => undefined);
    void import("p2p-media-loader-shaka").catch(() => undefined);
  });
}

// ---- small exported rules -----------------------------------------------------------------------

export function bufferAdvanced(previousEnd: number | null, currentEnd: number | null, budget: number, whenUnknown = false): boolean {
  if (budget <= 0) return false;
  if (currentEnd === null || currentEnd === undefined || !Number.isFinite(currentEnd)) return whenUnknown;
  if (previousEnd === null || previousEnd === undefined || !Number.isFinite(previousEnd)) return true;
  return currentEnd > previousEnd;
}

function hasStarted(handle: PlayerHandle): boolean {
  const v = handle.getMediaElement();
  if (!v) return handle.currentTime() > 0.5;
  return v.played.length > 0 || (v.paused && v.readyState >= 2);
}

export function armStartWatchdog(handle: PlayerHandle, o: { slow: () => void; giveUp: () => void }): () => void {
  let timer: ReturnType<typeof setTimeout> | null = setTimeout(() => {
    if (hasStarted(handle)) return;
    if (handle.codecInfo().errorDetail) {
      timer = null;
      o.giveUp();
      return;
    }
    o.slow();
    timer = setTimeout(() => {
      timer = null;
      if (!hasStarted(handle)) o.giveUp();
    }, START_WATCHDOG_SLOW_MS);
  }, START_WATCHDOG_MS);
  return () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
}

/** Inline ClearKey pairs "kid:key" separated by white space; none for license addresses. */
export function clearKeysOf(drm: { drmScheme?: string | null; licenseKey?: string | null } | null): Record<string, string> {
  const scheme = String(drm?.drmScheme ?? "");
  if (scheme && !/clearkey/i.test(scheme)) return {};
  const text = String(drm?.licenseKey ?? "").trim();
  if (!text || /^https?:\/\//i.test(text)) return {};
  const keys: Record<string, string> = {};
  for (const pair of text.split(/\s+/)) {
    const i = pair.indexOf(":");
    if (i < 0) continue;
    const kid = pair.slice(0, i).trim();
    const key = pair.slice(i + 1).trim();
    if (kid && key) keys[kid] = key;
  }
  return keys;
}

/** "#EXTINF" durations of a playlist, summed. */
export function playlistSeconds(text: string): number {
  let sum = 0;
  for (const m of text.matchAll(/#EXTINF:\s*([\d.]+)/g)) sum += Number(m[1]) || 0;
  return sum;
}

/** WebVTT with its class and voice tags removed. */
export function cleanVtt(text: string): string {
  return text.replace(/<\/?(?:c|v)(?:[.\s][^>]*)?>/g, "");
}

function sameOrigin(a: string, b: string): boolean {
  try {
    return new URL(a).origin === new URL(b).origin;
  } catch {
    return false;
  }
}

function posterBackground(poster: string): string {
  const clean = poster.replace(/["\\]/g, "");
  return `linear-gradient(rgba(0,0,0,.62), rgba(0,0,0,.62)), url("${clean}") center / cover no-repeat #000`;
}

// ---- mounting -----------------------------------------------------------------------------------

export async function mountPlayer(element: HTMLElement, options: MountOptions = {}): Promise<{ kind: "embedded"; backend: "shaka"; handle: PlayerHandle }> {
  await Promise.race([flushPlayReleases().catch(() => undefined), new Promise((r) => setTimeout(r, RELEASE_WAIT_MS))]);
  const shaka = await loadShaka();
  shaka.polyfill.installAll();
  if (!shaka.Player.isBrowserSupported()) throw new Error("[qz:player] Shaka mount: browser unsupported (no MediaSource/EME)");
  if (!element.parentNode) throw new Error("[qz:player] Shaka mount: videoEl has no parent");

  const container = document.createElement("div");
  for (const a of Array.from(element.attributes)) container.setAttribute(a.name, a.value);
  container.setAttribute("data-qz-player", "");
  container.style.width = "100%";
  container.style.height = "100%";
  container.style.position = "relative";
  const video = document.createElement("video");
  video.playsInline = true;
  video.setAttribute("playsinline", "");
  video.autoplay = !!options.autoplay;
  video.controls = false;
  video.style.width = "100%";
  video.style.height = "100%";
  guardEarlySeekable(video);
  if (options.poster) {
    video.poster = options.poster;
    container.style.background = posterBackground(options.poster);
  }
  container.appendChild(video);
  element.replaceWith(container);

  const touch = (matchMedia?.("(pointer: coarse)").matches ?? false) && (navigator.maxTouchPoints ?? 0) > 0;
  let player: Lib = null;
  let ui: Lib = null;
  try {
    player = new shaka.Player();
    await player.attach(video, false);
    player.configure({
      abr: { enabled: true, restrictToScreenSize: false, restrictToElementSize: false },
      manifest: { retryParameters: RETRY.manifestVod },
      streaming: { retryParameters: RETRY.segments, stallEnabled: stallBreakerSafe() },
    });
    // Tests in the real window tune the library here (an eager stall breaker, for instance).
    if (navigator.webdriver) {
      const tuned = localStorage.getItem(TEST_LIBRARY_CONFIG_KEY);
      if (tuned) player.configure(JSON.parse(tuned));
    }
    ui = new shaka.ui.Overlay(player, container, video);
    const loc = ui.getControls().getLocalization();
    for (const [code, strings] of Object.entries(SHAKA_UI_STRINGS)) loc.insert(code, new Map(Object.entries(strings)));
    loc.changeLocale([getActiveLocale()]);
    registerControlElements(shaka);
    const accent = getComputedStyle(document.documentElement).getPropertyValue("--color-accent").trim() || DEFAULT_ACCENT;
    const panel = ["play_pause", options.onNextEpisode && "qz_next", "time_and_duration", options.streamInfo && "qz_stream_info", "spacer", "mute", "volume", options.onCycleVideoScale && "qz_scale", "fullscreen", "overflow_menu"];
    ui.configure({
      controlPanelElements: panel.filter(Boolean),
      overflowMenuButtons: [
        "captions",
        options.subtitleDelay && "qz_subtitle_delay",
        options.sleepTimer && "qz_sleep_timer",
        "quality",
        "video_type",
        "language",
        "chapter",
        options.pictureInPicture ? "qz_pip" : "picture_in_picture",
        "playback_rate",
        "recenter_vr",
        "toggle_stereoscopic",
      ].filter(Boolean),
      seekBarColors: { base: "rgba(255, 255, 255, 0.3)", buffered: "rgba(255, 255, 255, 0.54)", played: accent },
      volumeBarColors: { base: "rgba(255, 255, 255, 0.54)", level: accent },
      enableKeyboardPlaybackControls: !document.documentElement.hasAttribute("data-tv"),
      forceLandscapeOnFullscreen: true,
      enableFullscreenOnRotation: false,
      // The library takes this engine for a television and turns desktop behaviours off: set them.
      bigButtons: [],
      customContextMenu: false,
      enableTooltips: !touch,
      singleClickForPlayAndPause: !touch,
      doubleClickForFullscreen: !touch,
      seekOnTaps: false,
      showBufferingSpinner: true,
    });
  } catch (e) {
    try {
      await ui?.destroy();
    } catch {
      /* ignored */
    }
    try {
      await player?.destroy();
    } catch {
      /* ignored */
    }
    container.replaceWith(element);
    throw e;
  }
  return { kind: "embedded", backend: "shaka", handle: createHandle(shaka, player, ui, container, video, element, options, touch) };
}

function createHandle(
  shaka: Lib,
  player: Lib,
  ui: Lib,
  container: HTMLElement,
  video: HTMLVideoElement,
  original: HTMLElement,
  options: MountOptions,
  touch: boolean,
): PlayerHandle {
  const cleanups: (() => void)[] = [];
  const listen = (target: EventTarget, name: string, fn: EventListener, opts?: AddEventListenerOptions) => {
    target.addEventListener(name, fn, opts);
    cleanups.push(() => target.removeEventListener(name, fn, opts));
  };
  let canplayRetry: ReturnType<typeof setTimeout> | null = null;
  let coalesce: { until: number } | null = null;

  const E: EngineCore = {
    shaka,
    player,
    video,
    container,
    s: freshSourceState(),
    report: null,
    p2p: null,
    mpegts: null,
    subtitles: createSubtitleManager({
      registrar: createTrackRegistrar(() => video),
      getCurrentTime: () => video.currentTime,
      firstPicture: () => new Promise((r) => (video.readyState >= 2 ? r() : video.addEventListener("loadeddata", () => r(), { once: true }))),
    }),
    wantPlay: !!options.autoplay,
    disposed: false,
    timers: { midRetry: null, stats: null, noAudio: null },
    isCurrent: (url, load) => !E.disposed && E.s.url === url && url !== null && (load === undefined || load === E.s.loadNumber),
    loadLibrary: (url, type) => loadLibrary(url, type),
    fail(reason, error) {
      const s = E.s;
      if (!s.url || s.failedUrl === s.url) return;
      s.failedUrl = s.url;
      stopMidPlayRetry(E);
      E.report?.fail(reason, error ?? s.lastError);
      s.codecInfo.errorDetail = reason;
      video.dispatchEvent(new Event("error"));
    },
    dispatch(name, detail) {
      video.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
    },
  };

  setContainerActions(container, {
    nextEpisode: options.onNextEpisode,
    cycleVideoScale: options.onCycleVideoScale,
    pictureInPicture: options.pictureInPicture,
    subtitleDelay: options.subtitleDelay,
    sleepTimer: options.sleepTimer,
  });

  const useLibraryControls = (on: boolean) => {
    try {
      ui.setEnabled(on);
    } catch {
      /* older overlay */
    }
    video.controls = !on;
    container.classList.toggle("qz-no-seekbar", !on);
  };

  const startPlayback = (url: string) => {
    if (!E.wantPlay || !E.isCurrent(url)) return;
    video.play().catch((e: Error) => logger.info("[qz:player] post-load play() rejected", e?.name, e?.message));
    if (canplayRetry) clearTimeout(canplayRetry);
    const onCanPlay = () => {
      if (!video.paused || !E.wantPlay || !E.isCurrent(url)) return;
      video.play().catch((e: Error) => logger.info("[qz:player] canplay play() rejected", e?.name, e?.message));
    };
    video.addEventListener("canplay", onCanPlay, { once: true });
    canplayRetry = setTimeout(() => video.removeEventListener("canplay", onCanPlay), CANPLAY_RETRY_MS);
  };

  // Live streams: a position set while still seeking, within 8 s of the last accepted one, is dropped.
  const proto = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "currentTime")!;
  const setCoalescing = (on: boolean) => {
    if (!on) {
      delete (video as unknown as Record<string, unknown>).currentTime;
      coalesce = null;
      return;
    }
    coalesce = { until: 0 };
    Object.defineProperty(video, "currentTime", {
      configurable: true,
      get: () => proto.get!.call(video),
      set: (v: number) => {
        const now = Date.now();
        if (coalesce && video.seeking && now < coalesce.until) return;
        if (coalesce) coalesce.until = now + LIVE_SEEK_COALESCE_MS;
        proto.set!.call(video, v);
      },
    });
  };

  const destroyP2p = () => {
    const a = E.p2p;
    E.p2p = null;
    a?.destroy();
  };

  async function loadLibrary(url: string, type: string | undefined): Promise<void> {
    const s = E.s;
    const load = ++s.loadNumber;
    stopChecks(E);
    teardownMpegts(E);
    destroyP2p();
    try {
      const { authorization } = splitUrlCredentials(url);
      const keys = clearKeysOf(s.drm);
      if (Object.keys(keys).length) {
        const granted = await isClearKeySupported();
        if (!E.isCurrent(url, load)) return;
        if (!granted) {
          E.fail(CLEARKEY_UNSUPPORTED);
          return;
        }
      }
      if (!player.getMediaElement()) await player.attach(video, false);
      if (!E.isCurrent(url, load)) return;
      useLibraryControls(true);
      container.classList.remove("qz-no-seekbar");

      const net = player.getNetworkingEngine();
      net.clearAllRequestFilters();
      player.configure({ drm: { clearKeys: keys } });
      if (authorization) {
        net.registerRequestFilter((_type: unknown, request: { uris: string[]; headers: Record<string, string> }) => {
          if (request.uris[0] && sameOrigin(request.uris[0], url)) request.headers.Authorization = authorization;
        });
      }
      net.registerRequestFilter((_type: unknown, request: { uris: string[] }) => {
        if (request.uris[0]) E.report?.noteRequestUrl(request.uris[0]);
      });

      if (/mpegurl/i.test(type ?? "")) {
        const attachment = await attachP2p(shaka, url, {
          onFatal: () => {
            if (!E.isCurrent(url)) return;
            E.s.resumePoint = video.currentTime > 0 ? video.currentTime : E.s.resumePoint;
            logger.warn(`[qz:player] rebuilding playback without P2P at t=${Math.round(E.s.resumePoint ?? 0)}s`);
            void loadLibrary(url, type);
          },
        });
        if (!E.isCurrent(url, load)) {
          attachment?.destroy();
          return;
        }
        E.p2p = attachment;
        attachment?.bind(player);
      }

      applyMono(video, url);
      const vodLike = isVodLikeUrl(url);
      s.liveWindowMax = vodLike ? null : 0;
      const bw = rememberedBandwidth();
      // A live playlist is retried as one even at a signed address, so that a missing channel fails
      // within the live page's start limit.
      player.configure({
        manifest: { availabilityWindowOverride: NaN, hls: { disableClosedCaptionsDetection: true }, retryParameters: vodLike && !s.isLive ? RETRY.manifestVod : RETRY.manifestLive },
        // A whole file is never fetched into memory for its tags (the library would for audio files).
        streaming: vodLike
          ? { segmentPrefetchLimit: 0, startAtSegmentBoundary: false, returnToEndOfLiveWindowWhenOutside: false, processSrcEqualMetadata: false }
          : { startAtSegmentBoundary: true, returnToEndOfLiveWindowWhenOutside: true, processSrcEqualMetadata: false },
        ...(bw ? { abr: { defaultBandwidthEstimate: bw, useNetworkInformation: false } } : {}),
      });
      const pref = getSubtitleLanguage();
      player.configure({
        preferredText: pref === "off" ? [] : [{ language: normalizeLanguageCode(pref), role: "", format: "", forced: false }],
      });
      s.tokenRefreshedThisLoad = false;
      s.textWasActive = false;
      s.subtitlePrefApplied = false;

      const start = s.resumePoint ?? (s.startTime > 0 ? s.startTime : null);
      performance.mark("qz:player:load");
      await player.load(url, start, type || undefined);
      performance.mark("qz:player:loaded");
      if (!E.isCurrent(url, load)) return;

      s.loadedUrl = url;
      const live = typeof player.isLive === "function" ? player.isLive() : s.isLive;
      player.configure({ streaming: { bufferingGoal: live ? LIVE_BUFFERING_GOAL_S : VOD_BUFFERING_GOAL_S } });
      setCoalescing(live);
      s.codecErrors = 0;
      s.triedAudio = new Set();
      s.connLimitMark = false;
      s.connLimitRetries = 0;
      whileApplyingPreferences(() => {
        if (s.audioLanguage) {
          const want = normalizeLanguageCode(s.audioLanguage);
          const track = (player.getAudioTracks?.() ?? []).find((t: { language: string }) => normalizeLanguageCode(t.language) === want);
          if (track) player.selectAudioTrack(track);
          s.audioLanguage = null;
        }
        player.configure({ abr: { enabled: true } });
        s.subtitlePrefApplied = applySubtitlePreference(E);
      });
      s.textWasActive = (player.getTextTracks?.() ?? []).some((t: { active: boolean }) => t.active);
      const v = (player.getVariantTracks?.() ?? []).find((t: { active: boolean }) => t.active);
      if (v) {
        s.codecInfo.videoCodec = v.videoCodec ?? null;
        s.codecInfo.audioCodec = v.audioCodec ?? null;
      }
      startPlayback(url);
      startChecks(E, url);
    } catch (e) {
      if (!E.isCurrent(url, load)) return;
      onPlayerError(E, e, true);
    }
  }

  // ---- library events (installed once) ----
  player.addEventListener("error", (e: Event & { detail?: unknown }) => {
    if (!E.s.url || !E.s.loadedUrl) return;
    onPlayerError(E, e.detail, false);
  });
  player.getNetworkingEngine().addEventListener("retry", (e: Event & { error?: never; preventDefault(): void }) => onRequestRetry(E, e));
  player.getNetworkingEngine().registerResponseFilter((_type: unknown, response: { uri: string; data: ArrayBuffer | Uint8Array; originalUri?: string }) => {
    const uri = response.uri || "";
    if (/\.vtt(?:\?.*)?$/i.test(uri)) {
      const text = new TextDecoder("utf-8").decode(response.data);
      response.data = new TextEncoder().encode(cleanVtt(text));
      return;
    }
    if (E.s.liveWindowMax !== null && /\.m3u8?(?:\?.*)?$/i.test(uri)) {
      const sum = playlistSeconds(new TextDecoder("utf-8").decode(response.data));
      if (sum > (E.s.liveWindowMax ?? 0)) {
        E.s.liveWindowMax = sum;
        player.configure("manifest.availabilityWindowOverride", sum);
      }
    }
  });
  player.addEventListener("buffering", (e: Event & { buffering?: boolean }) =>
    logger.info(`[qz:player] buffering=${!!e.buffering} at t=${Math.floor(video.currentTime)}s`),
  );
  player.addEventListener("segmentappended", () => noteSegmentAppended(E));
  trackViewerChoices(E);

  // The first picture of each source, as a user-timing mark (benchmarks and diagnostics read it).
  let marked: string | null = null;
  listen(video, "playing", () => {
    if (!E.s.url || marked === E.s.url) return;
    marked = E.s.url;
    performance.mark("qz:player-first-frame", { detail: { src: E.s.url } });
  });
  listen(video, "timeupdate", () => {
    const s = E.s;
    if (!s.started && s.url && video.played.length > 0 && (s.loadedUrl === s.url || E.mpegts)) s.started = true;
  });
  const onFullscreen = () => applyQualityCeiling(E);
  listen(document, "fullscreenchange", onFullscreen);
  applyQualityCeiling(E);

  // Media keys, wherever focus is (when not already handled).
  listen(document, "keydown", ((e: KeyboardEvent) => {
    if (e.defaultPrevented || !E.s.url) return;
    const k = e.key;
    if (k === "MediaPlayPause") void (video.paused ? handle.play() : handle.pause());
    else if (k === "MediaPlay") void handle.play();
    else if (k === "MediaPause") handle.pause();
    else if ((k === "MediaRewind" || k === "MediaFastForward") && !E.s.isLive && Number.isFinite(video.duration)) {
      const to = video.currentTime + (k === "MediaRewind" ? -10 : 10);
      video.currentTime = Math.min(Math.max(0, to), Math.max(0, video.duration - 1));
    } else return;
    e.preventDefault();
  }) as EventListener);
  // Keys inside the player wake its controls; space toggles playback when no control has it.
  listen(container, "keydown", ((e: KeyboardEvent) => {
    container.dispatchEvent(new MouseEvent("mousemove", { bubbles: true }));
    const t = e.target as HTMLElement;
    if (e.key === " " && !e.ctrlKey && !e.altKey && !e.metaKey && !t.closest("button, input, [role='slider'], .shaka-seek-bar, .shaka-volume-bar")) {
      e.preventDefault();
      void (video.paused ? handle.play() : handle.pause());
    }
  }) as EventListener);

  if (options.fullscreenOnRotate && typeof screen !== "undefined" && screen.orientation) {
    listen(screen.orientation, "change", () => {
      const landscape = screen.orientation.type.startsWith("landscape");
      if (landscape && E.s.started && E.s.url && !document.fullscreenElement) void container.requestFullscreen?.().catch(() => undefined);
      else if (!landscape && document.fullscreenElement === container) void document.exitFullscreen().catch(() => undefined);
    });
  }

  if (options.streamInfo) {
    const write = () => {
      const el = container.querySelector(".qz-stream-info");
      if (!el) return;
      const h = video.videoHeight;
      const parts: string[] = [];
      if (h) parts.push(h >= 2160 ? "4K" : `${h}p`);
      const lang = (player.getVariantTracks?.() ?? []).find((t: { active: boolean }) => t.active)?.language ?? "";
      if (lang && lang !== "und") {
        let name = lang;
        try {
          name = new Intl.DisplayNames([getActiveLocale()], { type: "language" }).of(lang) ?? lang;
        } catch {
          /* unknown code */
        }
        if (name !== lang) parts.push(name);
      }
      el.textContent = parts.join(" · ");
    };
    for (const n of ["loadedmetadata", "resize", "emptied"]) listen(video, n, write);
    player.addEventListener("variantchanged", write);
  }

  listen(document, LOCALE_EVENT, () => {
    try {
      ui.getControls().getLocalization().changeLocale([getActiveLocale()]);
    } catch {
      /* overlay gone */
    }
  });

  if (touch) cleanups.push(bindTapSeek(container, video));

  const resetSource = (reason?: string) => {
    const s = E.s;
    s.url = null;
    stopMidPlayRetry(E);
    stopChecks(E);
    if (reason) E.report?.fail(reason, s.lastError);
    E.report?.end();
    E.report = null;
    teardownMpegts(E);
    destroyP2p();
    E.subtitles.detach();
    setCoalescing(false);
  };

  const handle: PlayerHandle = {
    src(source) {
      const s = E.s;
      if (source.continuePlay) {
        if (video.currentTime > 0) s.resumePoint = video.currentTime;
        if (s.started && video.paused) {
          E.wantPlay = false;
          video.autoplay = false;
        }
        const active = (player.getVariantTracks?.() ?? []).find((t: { active: boolean }) => t.active);
        s.audioLanguage = active?.language ?? null;
      } else {
        s.resumePoint = null;
        s.started = false;
        s.loadedUrl = null;
        s.tokenRefreshAt = 0;
        s.connLimitEventSent = false;
        // A refusal for the connection limit belongs to the source it was seen on.
        s.connLimitMark = false;
        s.connLimitRetries = 0;
        s.audioLanguage = null;
        s.lastError = null;
      }
      stopMidPlayRetry(E);
      s.failedUrl = null;
      s.url = source.src;
      s.fallback = source.fallbackSrc ?? null;
      if (!source.continuePlay || !E.report) {
        E.report?.end();
        E.report = createPlaybackReport(source.src, video);
      } else E.report.noteSource(source.src);
      s.ceilingLifted = false;
      s.maxHeight = Infinity;
      applyQualityCeiling(E);
      s.drm = source.drm ?? null;
      s.isLive = source.isLive ?? true;
      s.durationSeconds = Number(source.durationSeconds) || 0;
      s.timelineOffset = Number(source.timelineOffsetSeconds) || 0;
      s.startTime = Number(source.startTimeSeconds) > 0 ? Number(source.startTimeSeconds) : 0;
      s.type = source.type ?? undefined;
      s.codecInfo = { videoCodec: null, audioCodec: null, errorDetail: null };
      const url = source.src;

      if (isDashSource(source.drm, url, source.type)) {
        E.subtitles.setSource(null);
        void loadLibrary(url, "application/dash+xml");
        return;
      }
      const kind = classifyStreamUrl(url, source.type);
      // A remuxed file keeps its pass-through session: the remux reads through it, so its cues go on.
      const keepsSubtitles = kind === "native" || (kind === "ts" && !s.isLive && !!source.subtitles?.mkvSession);
      if (keepsSubtitles) E.subtitles.setSource(source.subtitles?.sourceUrl ?? null, source.type, source.subtitles?.mkvSession ?? null);
      else E.subtitles.setSource(null);
      const hooks = { startPlayback, useLibraryControls };
      if (kind === "ts") {
        if (isKnownHls(url)) void loadLibrary(url, "application/x-mpegURL");
        else void playMpegts(E, url, hooks);
        return;
      }
      if (kind === "hls") return void loadLibrary(url, "application/x-mpegURL");
      if (kind === "native") return void loadLibrary(url, source.type ?? undefined);
      teardownMpegts(E);
      void sniffStreamKind(url).then((sniffed) => {
        if (!E.isCurrent(url)) return;
        if (sniffed === "ts") void playMpegts(E, url, hooks);
        else if (sniffed === "dash") void loadLibrary(url, "application/dash+xml");
        else if (sniffed === "native") {
          void loadLibrary(url, source.type ?? undefined);
          E.subtitles.setSource(source.subtitles?.sourceUrl ?? null, source.type, source.subtitles?.mkvSession ?? null);
        } else void loadLibrary(url, "application/x-mpegURL");
      });
    },
    play() {
      E.wantPlay = true;
      video.autoplay = true;
      return video.play();
    },
    pause() {
      E.wantPlay = false;
      video.autoplay = false;
      video.pause();
    },
    paused: () => video.paused ?? true,
    muted(value?: boolean) {
      if (value === undefined) return video.muted;
      video.muted = value;
      return value;
    },
    reset(reason) {
      resetSource(reason);
      void player.unload?.().catch(() => undefined);
    },
    async dispose() {
      if (E.disposed) return;
      const url = E.s.url;
      E.disposed = true;
      if (url) releasePlayUrl(url);
      for (const c of cleanups.splice(0)) c();
      if (canplayRetry) clearTimeout(canplayRetry);
      unbindMono();
      resetSource();
      try {
        await ui.destroy();
      } catch (e) {
        logger.warn("[qz:player] overlay destroy failed:", e);
      } finally {
        if (container.isConnected) container.replaceWith(original);
      }
    },
    duration: () => (Number.isFinite(video.duration) ? video.duration : 0),
    currentTime(value?: number) {
      if (value === undefined) return Number.isFinite(video.currentTime) ? video.currentTime : 0;
      video.currentTime = value;
      return value;
    },
    on: (name, fn) => video.addEventListener(name, fn),
    off: (name, fn) => video.removeEventListener(name, fn),
    one: (name, fn) => video.addEventListener(name, fn, { once: true }),
    el: () => container,
    error: () => video.error ?? null,
    requestFullscreen() {
      if (document.fullscreenElement) return;
      try {
        ui.getControls().toggleFullScreen();
      } catch {
        void container.requestFullscreen?.().catch(() => undefined);
      }
    },
    codecInfo: () => ({ ...E.s.codecInfo }),
    getMediaElement: () => video,
    manifestLoaded: () => !!player.getManifest?.(),
    bufferedVideoEnd() {
      const b = video.buffered;
      return b.length ? b.end(b.length - 1) : null;
    },
    subtitleDelay: (seconds) => E.subtitles.nudgeDelay(seconds),
  };
  const unbindMono = bindMonoAudio(handle);
  return handle;
}
