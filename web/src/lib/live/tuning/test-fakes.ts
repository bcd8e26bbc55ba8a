// Fakes for the tuning tests: a player whose media element is a plain record the test moves,
// a view that records what it was told, and services answering from settable fields.
import { vi } from "vitest";
import type { LiveChannel } from "../channel";
import type { FailurePanel, LiveServices, LiveView, PlayerLike, PlayerSourceLike, Toast } from "./ports";

export interface FakeMedia {
  currentTime: number;
  paused: boolean;
  ended: boolean;
  readyState: number;
  videoWidth: number;
  videoHeight: number;
  muted: boolean;
  volume: number;
  error: { code: number; message: string } | null;
  frames: { total: number; dropped: number } | null;
  audioBytes: number | null;
  /** Buffered ranges in seconds. */
  ranges: [number, number][];
}

export class FakePlayer implements PlayerLike {
  sources: PlayerSourceLike[] = [];
  resets = 0;
  plays = 0;
  disposed = false;
  info = { videoCodec: null as string | null, audioCodec: null as string | null, errorDetail: null as string | null };
  bufferEnd: number | null = null;
  manifest = false;
  rejectPlay = false;
  private target = new EventTarget();
  media: FakeMedia = {
    currentTime: 0,
    paused: true,
    ended: false,
    readyState: 0,
    videoWidth: 0,
    videoHeight: 0,
    muted: false,
    volume: 1,
    error: null,
    frames: { total: 0, dropped: 0 },
    audioBytes: null,
    ranges: [],
  };
  durationSeconds = 0;

  src(s: PlayerSourceLike) {
    this.sources.push(s);
  }
  play() {
    this.plays++;
    if (this.rejectPlay) return Promise.reject(new Error("NotAllowedError"));
    this.media.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.media.paused = true;
    this.emit("pause");
  }
  paused() {
    return this.media.paused;
  }
  muted() {
    return this.media.muted;
  }
  reset() {
    this.resets++;
  }
  dispose() {
    this.disposed = true;
  }
  duration() {
    return this.durationSeconds;
  }
  currentTime(value?: number) {
    if (value === undefined) return this.media.currentTime;
    this.media.currentTime = value;
    this.emit("seeking");
  }
  on(e: string, h: (e: Event) => void) {
    this.target.addEventListener(e, h);
  }
  off(e: string, h: (e: Event) => void) {
    this.target.removeEventListener(e, h);
  }
  codecInfo() {
    return { ...this.info };
  }
  getMediaElement() {
    const m = this.media;
    return {
      ...m,
      getVideoPlaybackQuality: m.frames ? () => ({ totalVideoFrames: m.frames!.total, droppedVideoFrames: m.frames!.dropped }) : undefined,
      webkitAudioDecodedByteCount: m.audioBytes ?? undefined,
      buffered: { length: m.ranges.length, start: (i: number) => m.ranges[i][0], end: (i: number) => m.ranges[i][1] },
      pause: () => {},
      removeAttribute: () => {},
      load: () => {},
    } as unknown as HTMLVideoElement;
  }
  manifestLoaded() {
    return this.manifest;
  }
  bufferedVideoEnd() {
    return this.bufferEnd;
  }
  emit(name: string) {
    this.target.dispatchEvent(new Event(name));
  }
  /** Playing with a picture. */
  startPlaying(width = 1280, height = 720) {
    Object.assign(this.media, { paused: false, readyState: 4, videoWidth: width, videoHeight: height, frames: { total: 100, dropped: 0 } });
    this.emit("playing");
  }
  fail(detail: string | null) {
    this.info.errorDetail = detail;
    this.emit("error");
  }
}

export class FakeView implements LiveView {
  panel: FailurePanel | null = null;
  reason: string | null = null;
  released: string | null = null;
  state: string | null = null;
  live = false;
  radioChannel: LiveChannel | null = null;
  overlay = false;
  chip = false;
  toasts: Toast[] = [];
  offlineShown = false;
  tuned: number | null = null;

  tuning() {
    this.overlay = true;
  }
  hideOverlay() {
    this.overlay = false;
  }
  buffering(on: boolean) {
    this.chip = on;
  }
  failurePanel(p: FailurePanel | null) {
    this.panel = p;
    this.reason = p?.reason ?? null;
  }
  failureReason(r: string) {
    this.reason = r;
  }
  releasedPanel(name: string | null) {
    this.released = name;
  }
  nowPlaying(s: "tuning" | "playing" | "failed" | "catchup") {
    this.state = s;
  }
  liveBadge(on: boolean) {
    this.live = on;
  }
  radio(c: LiveChannel | null) {
    this.radioChannel = c;
  }
  showVideo() {}
  offline(on: boolean) {
    this.offlineShown = on;
  }
  toast(t: Toast) {
    this.toasts.push(t);
    return () => {
      this.toasts = this.toasts.filter((x) => x !== t);
    };
  }
  markTuned(id: number) {
    this.tuned = id;
  }
}

export function fakeServices(player: FakePlayer) {
  const audioFix = new Set<number>();
  const audioOnly = new Set<number>();
  const logs: string[] = [];
  const state = {
    operator: false,
    online: true,
    session: null as { url: string; fallback?: string | null } | null,
    address: "http://h/live/u/p/1.ts",
    proxy: true,
    register: (url: string) => Promise.resolve<{ sessionId: string; localUrl: string } | null>({ sessionId: `s-${url.length}`, localUrl: "http://127.0.0.1:9/live/s" }),
    kind: "unknown" as "audio" | "hevc" | "codec" | "unknown",
    maxConnections: 2,
    diagnose: null as { verdict: string; reason: string } | null,
    recents: [] as number[],
    proxyErrorListener: null as null | ((p: { sessionId: string; detail: string }) => void),
    unregistered: [] as (string | undefined)[],
    registered: [] as string[],
    programmeLists: 0,
    mounts: 0,
  };
  const services: LiveServices = {
    playlistId: () => "pl",
    isOperator: () => state.operator,
    online: () => state.online,
    requestPlaySession: async () => state.session,
    forgetPlaySession: vi.fn(),
    ensurePlaybackToken: async () => "token",
    clearPlaybackToken: vi.fn(),
    liveAddress: async () => state.address,
    userAgent: () => null,
    proxyAvailable: async () => state.proxy,
    registerAudioTranscode: (url) => {
      state.registered.push(url);
      return state.register(url);
    },
    unregisterAudioTranscode: (id) => {
      state.unregistered.push(id);
    },
    onAudioProxyError: (cb) => {
      state.proxyErrorListener = cb;
      return () => (state.proxyErrorListener = null);
    },
    isAudioFixChannel: (id) => audioFix.has(id),
    addAudioFixChannel: (id) => audioFix.add(id),
    removeAudioFixChannel: (id) => audioFix.delete(id),
    isAudioTranscodeAuto: () => true,
    classifyStartFailure: (r) => ({ kind: state.kind, codec: r.audioCodec }),
    looksHevcByName: () => false,
    isHevcSupported: () => false,
    isSuspectAudioCodec: (c) => c === "ac-3",
    audioCodecLabel: (c) => (c === "ac-3" ? "Dolby Digital (AC-3)" : c || "?"),
    isDroppedFrameFailure: (t, d) => t >= 50 && d / t >= 0.9,
    bufferAdvanced: (prev, cur, budget, unknown) => (budget <= 0 ? false : cur === null ? unknown : prev === null || cur > prev),
    denyReasonOf: (d) => (d && /^deny:/.test(d) ? d.slice(5) : null),
    denialMessageFor: (d) => (d === "deny:geo_blocked" ? { key: "detail.denied.geoBlocked", retry: false } : null),
    maxConnections: () => state.maxConnections,
    diagnose: async () => state.diagnose,
    addRecent: (c) => state.recents.push(c.id),
    holdDownloads: () => {},
    releaseDownloadHold: () => {},
    notePlaybackStart: () => {},
    setPresence: () => {},
    loadProgrammeList: () => {
      state.programmeLists++;
    },
    applyDisplayMode: () => {},
    audioOnly: { has: (id) => audioOnly.has(id), add: (id) => audioOnly.add(id), remove: (id) => audioOnly.delete(id) },
    mount: async () => {
      state.mounts++;
      return player;
    },
    log: (m) => logs.push(m),
    t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
  };
  return { services, state, audioFix, audioOnly, logs };
}

export const channel = (id: number, extra: Partial<LiveChannel> = {}): LiveChannel => ({
  id,
  name: `Channel ${id}`,
  category: "News",
  logo: null,
  norm: `channel ${id}`,
  ...extra,
});

/** Lets pending promise callbacks run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}
