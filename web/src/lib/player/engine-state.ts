// The state a mounted player shares between the engine, its failure ladder and its preferences.
import type { PlaybackReport } from "../portal-services/qoe";
import type { MkvSession } from "./proxy-clients";
import type { P2pAttachment } from "./p2p";
import type { SubtitleManager } from "./subtitles/manager";

/* The video library and mpegts.js are loaded on demand and used through these loose shapes. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Lib = any;

export interface DrmInfo {
  drmScheme?: string | null;
  licenseKey?: string | null;
  manifestType?: string | null;
}

export interface PlayerSource {
  src: string;
  type?: string | null;
  drm?: DrmInfo | null;
  isLive?: boolean;
  durationSeconds?: number;
  timelineOffsetSeconds?: number;
  startTimeSeconds?: number;
  subtitles?: { sourceUrl?: string | null; mkvSession?: MkvSession | null } | null;
  fallbackSrc?: string | null;
  continuePlay?: boolean;
  /** The audio-track source of the pages (list, select, subscribe); the engine does not read it. */
  audio?: unknown;
}

export interface CodecInfo {
  videoCodec: string | null;
  audioCodec: string | null;
  errorDetail: string | null;
}

export interface SourceState {
  url: string | null;
  fallback: string | null;
  type: string | undefined;
  drm: DrmInfo | null;
  isLive: boolean;
  durationSeconds: number;
  timelineOffset: number;
  startTime: number;
  loadedUrl: string | null;
  loadNumber: number;
  started: boolean;
  failedUrl: string | null;
  resumePoint: number | null;
  audioLanguage: string | null;
  lastError: unknown;
  tokenRefreshAt: number;
  tokenRefreshedThisLoad: boolean;
  connLimitEventSent: boolean;
  connLimitMark: boolean;
  connLimitRetries: number;
  ceilingLifted: boolean;
  maxHeight: number;
  codecErrors: number;
  triedAudio: Set<string>;
  outageStartedAt: number | null;
  liveWindowMax: number | null;
  textWasActive: boolean;
  subtitlePrefApplied: boolean;
  codecInfo: CodecInfo;
}

export function freshSourceState(): SourceState {
  return {
    url: null,
    fallback: null,
    type: undefined,
    drm: null,
    isLive: true,
    durationSeconds: 0,
    timelineOffset: 0,
    startTime: 0,
    loadedUrl: null,
    loadNumber: 0,
    started: false,
    failedUrl: null,
    resumePoint: null,
    audioLanguage: null,
    lastError: null,
    tokenRefreshAt: 0,
    tokenRefreshedThisLoad: false,
    connLimitEventSent: false,
    connLimitMark: false,
    connLimitRetries: 0,
    ceilingLifted: false,
    maxHeight: Infinity,
    codecErrors: 0,
    triedAudio: new Set(),
    outageStartedAt: null,
    liveWindowMax: null,
    textWasActive: false,
    subtitlePrefApplied: false,
    codecInfo: { videoCodec: null, audioCodec: null, errorDetail: null },
  };
}

export interface EngineCore {
  shaka: Lib;
  player: Lib;
  video: HTMLVideoElement;
  container: HTMLElement;
  s: SourceState;
  report: PlaybackReport | null;
  p2p: P2pAttachment | null;
  mpegts: Lib | null;
  subtitles: SubtitleManager;
  wantPlay: boolean;
  disposed: boolean;
  timers: {
    midRetry: ReturnType<typeof setInterval> | null;
    stats: ReturnType<typeof setInterval> | null;
    noAudio: ReturnType<typeof setTimeout> | null;
  };
  /** True while `url` (and, when given, load number `load`) is still the current source. */
  isCurrent(url: string | null, load?: number): boolean;
  /** Loads an address through the video library (see the engine). */
  loadLibrary(url: string, type: string | undefined): Promise<void>;
  /** Marks the current address failed once: tells the report, writes the reason, fires "error". */
  fail(reason: string, error?: unknown): void;
  dispatch(name: string, detail?: unknown): void;
}

/** The address counts as on-demand for retry choices: a film, an episode, a grant, or a loopback proxy. */
export function isVodLikeUrl(url: string | null | undefined): boolean {
  if (!url) return false;
  try {
    const u = new URL(url);
    return /\/(?:movie|series|hls)\//.test(u.pathname) || u.hostname === "127.0.0.1";
  } catch {
    return false;
  }
}

export function isLoopback(url: string | null | undefined): boolean {
  try {
    const h = new URL(String(url)).hostname;
    return h === "127.0.0.1" || h === "localhost";
  } catch {
    return false;
  }
}
