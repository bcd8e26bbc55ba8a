// The pages' clients of the native loopback proxies: live audio transcoding, the on-demand
// pass-through (Matroska/WebM with its subtitle cues and track list) and the on-demand audio remux.
// Outside the desktop shell every call answers its neutral value at once; no call ever throws.
// The converter path sent is always the user's own setting, never anything a provider supplied.
import { invoke, listen, type Unlisten } from "../shell/bridge";
import { isDesktopApp } from "../core/platform";
import { logger } from "../core/logger";
import { splitUrlCredentials } from "../core/url-credentials";
import { getFfmpegPath, getUserAgent, SETTINGS_CHANGED_EVENT } from "../settings/settings";
import { toastWarn } from "../ui/toast";
import { t } from "../i18n";

export const TRACKS_WAIT_MS = 20_000;

let desktop: boolean | null = null;
const inDesktop = () => (desktop ??= isDesktopApp());

const converterPath = () => getFfmpegPath() || null;
const textOrNull = (v: unknown) => (typeof v === "string" ? v : null);

/** Subscribes to a shell event; unsubscribing before the subscription completed still ends it. */
function subscribe<T>(event: string, handler: (payload: T) => void, tag: string): () => void {
  let unlisten: Unlisten | null = null;
  let gone = false;
  listen<T>(event, (r) => handler(r.payload)).then(
    (u) => {
      if (gone) u();
      else unlisten = u;
    },
    (e) => logger.warn(`${tag} failed to subscribe to error events:`, e),
  );
  return () => {
    gone = true;
    unlisten?.();
    unlisten = null;
  };
}

// ---- live audio transcoding -------------------------------------------------------------------

export interface AudioTranscodeStatus {
  available: boolean;
  version: string | null;
  path: string | null;
  source: string | null;
  customError: string | null;
}

let liveSession: string | null = null;
let liveAvailable: Promise<boolean> | null = null;

async function askAudioTranscode(force: boolean, tag: string): Promise<AudioTranscodeStatus | null> {
  if (!inDesktop()) return null;
  try {
    const r = (await invoke("audio_transcode_available", { customPath: converterPath(), force })) as Record<string, unknown>;
    return {
      available: r?.available === true,
      version: textOrNull(r?.version),
      path: textOrNull(r?.path),
      source: textOrNull(r?.source),
      customError: textOrNull(r?.customError),
    };
  } catch (e) {
    logger.warn(`[qz:audio-proxy] ${tag} failed:`, e);
    return null;
  }
}

export function isAudioTranscodeAvailable(): Promise<boolean> {
  if (!inDesktop()) return Promise.resolve(false);
  liveAvailable ??= askAudioTranscode(false, "availability check").then((r) => !!r?.available);
  return liveAvailable;
}

export function recheckAudioTranscode(): Promise<boolean> {
  if (!inDesktop()) return Promise.resolve(false);
  liveAvailable = askAudioTranscode(true, "availability check").then((r) => !!r?.available);
  return liveAvailable;
}

export function checkAudioTranscode(): Promise<AudioTranscodeStatus | null> {
  return askAudioTranscode(true, "status check");
}

export async function registerAudioTranscode(url: string, userAgent?: string | null): Promise<{ sessionId: string; localUrl: string } | null> {
  if (!inDesktop()) return null;
  const split = splitUrlCredentials(url);
  try {
    const r = (await invoke("register_audio_transcode", {
      url: split.url,
      userAgent: userAgent || (typeof navigator !== "undefined" ? navigator.userAgent : "") || null,
      authorization: split.authorization,
      ffmpegPath: converterPath(),
    })) as Record<string, unknown>;
    if (typeof r?.sessionId !== "string" || typeof r?.localUrl !== "string") throw new Error("register_audio_transcode returned an unexpected shape");
    liveSession = r.sessionId;
    return { sessionId: r.sessionId, localUrl: r.localUrl };
  } catch (e) {
    logger.warn("[qz:audio-proxy] register_audio_transcode failed:", e);
    return null;
  }
}

export async function unregisterAudioTranscode(sessionId?: string): Promise<void> {
  if (!inDesktop()) return;
  const id = sessionId ?? liveSession;
  if (!id) return;
  if (!sessionId || sessionId === liveSession) liveSession = null;
  try {
    await invoke("unregister_audio_transcode", { sessionId: id });
  } catch (e) {
    logger.warn("[qz:audio-proxy] unregister_audio_transcode failed:", e);
  }
}

export function onAudioProxyError(callback: (p: { sessionId: string; detail: string }) => void): () => void {
  if (!inDesktop()) return () => {};
  return subscribe("qz:audioproxy-error", callback, "[qz:audio-proxy]");
}

// ---- on-demand pass-through -------------------------------------------------------------------

export interface MkvTextTrack {
  number: number;
  codec: string;
  language: string | null;
  name: string | null;
}
export interface MkvAudioTrack extends MkvTextTrack {
  default: boolean;
}
export interface MkvCue {
  startMs: number;
  endMs: number;
  text: string;
}
export type CueCallback = (trackNumber: number, cues: MkvCue[]) => void;

export interface MkvSession {
  tracks(): Promise<MkvTextTrack[]>;
  audioTracks(): Promise<MkvAudioTrack[]>;
  onCues(callback: CueCallback | null): void;
  stop(): void;
}

type TracksEvent = { sessionId: string; tracks?: MkvTextTrack[]; audioTracks?: MkvAudioTrack[] };
type CuesEvent = { sessionId: string; trackNumber: number; cues: MkvCue[] };

/** Whether an address goes through the pass-through proxy: http(s) with a .mkv or .webm path. */
export function isProxiedVodAddress(url: string): boolean {
  try {
    const u = new URL(url);
    return (u.protocol === "http:" || u.protocol === "https:") && /\.(?:mkv|webm)$/.test(u.pathname.toLowerCase());
  } catch {
    return false;
  }
}

export async function prepareVodProxy(url: string): Promise<{ playbackUrl: string; mkvSession: MkvSession | null }> {
  const direct = { playbackUrl: url, mkvSession: null };
  if (!inDesktop() || !isProxiedVodAddress(url)) return direct;

  let sessionId: string | null = null;
  const queued: { kind: "tracks" | "cues"; payload: TracksEvent | CuesEvent }[] = [];
  let tracksSeen = false;
  let resolveTracks!: (v: { text: MkvTextTrack[]; audio: MkvAudioTrack[] }) => void;
  const tracksReady = new Promise<{ text: MkvTextTrack[]; audio: MkvAudioTrack[] }>((r) => (resolveTracks = r));
  const batches: CuesEvent[] = [];
  let callback: CueCallback | null = null;
  let stopped = false;
  const unsubs: (() => void)[] = [];

  const use = (kind: "tracks" | "cues", payload: TracksEvent | CuesEvent) => {
    if (stopped || payload?.sessionId !== sessionId) return;
    if (kind === "tracks") {
      if (tracksSeen) return;
      tracksSeen = true;
      const p = payload as TracksEvent;
      resolveTracks({ text: Array.isArray(p.tracks) ? p.tracks : [], audio: Array.isArray(p.audioTracks) ? p.audioTracks : [] });
    } else {
      const c = payload as CuesEvent;
      batches.push(c);
      callback?.(c.trackNumber, c.cues);
    }
  };
  const onEvent = (kind: "tracks" | "cues") => (payload: TracksEvent | CuesEvent) => {
    if (sessionId === null) queued.push({ kind, payload });
    else use(kind, payload);
  };
  const unsubscribeAll = () => unsubs.splice(0).forEach((u) => u());

  try {
    unsubs.push(subscribe("qz:vodproxy-tracks", onEvent("tracks"), "[qz:vod-proxy]"));
    unsubs.push(subscribe("qz:vodproxy-cues", onEvent("cues"), "[qz:vod-proxy]"));
    const r = (await invoke("register_vod_proxy", { url, userAgent: getUserAgent() || null })) as Record<string, unknown>;
    if (typeof r?.sessionId === "string" && !sessionId) sessionId = r.sessionId;
    if (typeof r?.sessionId !== "string" || typeof r?.proxyUrl !== "string") throw new Error("register_vod_proxy returned an unexpected shape");
    for (const q of queued.splice(0)) use(q.kind, q.payload);
    setTimeout(() => resolveTracks({ text: [], audio: [] }), TRACKS_WAIT_MS);
    const id = r.sessionId;
    const mkvSession: MkvSession = {
      tracks: () => tracksReady.then((x) => x.text),
      audioTracks: () => tracksReady.then((x) => x.audio),
      onCues(cb) {
        callback = cb;
        if (cb) for (const b of batches) cb(b.trackNumber, b.cues);
      },
      stop() {
        if (stopped) return;
        stopped = true;
        callback = null;
        batches.length = 0;
        unsubscribeAll();
        try {
          invoke("unregister_vod_proxy", { sessionId: id }).catch((e) => logger.warn("[qz:vod-proxy] unregister_vod_proxy failed:", e));
        } catch (e) {
          logger.warn("[qz:vod-proxy] unregister_vod_proxy failed:", e);
        }
      },
    };
    return { playbackUrl: r.proxyUrl, mkvSession };
  } catch (e) {
    logger.warn("[qz:vod-proxy] falling back to direct playback:", e);
    stopped = true;
    unsubscribeAll();
    if (sessionId) {
      invoke("unregister_vod_proxy", { sessionId }).catch((err) => logger.warn("[qz:vod-proxy] unregister after failed prepare failed:", err));
    }
    return direct;
  }
}

// ---- on-demand audio remux --------------------------------------------------------------------

let remuxSession: string | null = null;
let remuxAvailable: Promise<boolean> | null = null;
let warnedPath: string | null = null;

export function isVodAudioRemuxAvailable(): Promise<boolean> {
  if (!inDesktop()) return Promise.resolve(false);
  remuxAvailable ??= (async () => {
    const path = converterPath();
    try {
      const r = (await invoke("vod_audio_remux_available", { ffmpegPath: path })) as Record<string, unknown>;
      if (r?.customPathIgnored === true && path && warnedPath !== path) {
        warnedPath = path;
        logger.warn("[qz:vod-audio-proxy] custom ffmpeg path is not usable, using bundled ffmpeg instead");
        toastWarn(t("settings.playback.ffmpegCustomPathIgnored"));
      }
      return r?.available === true;
    } catch (e) {
      logger.warn("[qz:vod-audio-proxy] availability check failed:", e);
      return false;
    }
  })();
  return remuxAvailable;
}

export interface VodRemuxRequest {
  url: string;
  userAgent?: string | null;
  authorization?: string | null;
  audioStreamIndex: number;
  startSeconds: number;
  transcodeAudio: boolean;
}

export async function registerVodAudioRemux(req: VodRemuxRequest): Promise<{ sessionId: string; playbackUrl: string } | null> {
  if (!inDesktop()) return null;
  try {
    const r = (await invoke("register_vod_audio_remux", {
      url: req.url,
      userAgent: req.userAgent ?? null,
      authorization: req.authorization ?? null,
      audioStreamIndex: req.audioStreamIndex,
      startSeconds: req.startSeconds,
      transcodeAudio: req.transcodeAudio,
      ffmpegPath: converterPath(),
    })) as Record<string, unknown>;
    if (typeof r?.sessionId !== "string" || typeof r?.playbackUrl !== "string") throw new Error("register_vod_audio_remux returned an unexpected shape");
    remuxSession = r.sessionId;
    return { sessionId: r.sessionId, playbackUrl: r.playbackUrl };
  } catch (e) {
    logger.warn("[qz:vod-audio-proxy] register_vod_audio_remux failed:", e);
    return null;
  }
}

export async function unregisterVodAudioRemux(sessionId?: string): Promise<void> {
  if (!inDesktop()) return;
  const id = sessionId ?? remuxSession;
  if (!id) return;
  if (!sessionId || sessionId === remuxSession) remuxSession = null;
  try {
    await invoke("unregister_vod_audio_remux", { sessionId: id });
  } catch (e) {
    logger.warn("[qz:vod-audio-proxy] unregister_vod_audio_remux failed:", e);
  }
}

export function onVodAudioError(callback: (p: { sessionId: string; detail: string }) => void): () => void {
  if (!inDesktop()) return () => {};
  return subscribe("qz:vodaudio-error", callback, "[qz:vod-audio-proxy]");
}

if (typeof document !== "undefined") {
  document.addEventListener(SETTINGS_CHANGED_EVENT, (e) => {
    if ((e as CustomEvent<{ key?: string }>).detail?.key !== "ffmpegPath") return;
    liveAvailable = null;
    remuxAvailable = null;
    warnedPath = null;
  });
}

/** Test hook. */
export function __resetProxyClientsForTests(): void {
  desktop = null;
  liveSession = null;
  remuxSession = null;
  liveAvailable = null;
  remuxAvailable = null;
  warnedPath = null;
}
