// Playback-quality reports: one report object per play, fed by the video element's events and the
// player's notes, sent to the stream host as partial snapshots and once at the end.
import { app } from "../shell/plugins";
import { isShellApp } from "../shell/bridge";
import { getDeviceId, randomUuid } from "../portal/device";

export const NOTE_MAX_AGE_MS = 30_000;
export const SNAPSHOT_EVERY_MS = 300_000;
export const COMPLETED_WITHIN_S = 30;

export type ReportKind = "movie" | "episode" | "live";

export interface PlaybackReport {
  noteSource(url: string): void;
  noteRequestUrl(url: string): void;
  noteBitrate(kbps: number): void;
  fail(reason: unknown, error?: unknown): void;
  snapshot(reason?: string | null): void;
  end(reason?: string): void;
}

export interface ReportDeps {
  now?: () => number;
  send?: (url: string, body: string) => void;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (h: unknown) => void;
}

let appVersion: string | null = null;
let versionLoad: Promise<void> | null = null;

/** The app's version: the shell's app plugin, else the page's "x-app-version" meta, else null. */
export async function getAppVersion(): Promise<string | null> {
  if (!versionLoad) {
    versionLoad = (async () => {
      if (isShellApp()) {
        try {
          appVersion = await app.version();
          if (appVersion) return;
        } catch {
          /* fall back to the page */
        }
      }
      appVersion = document.querySelector('meta[name="x-app-version"]')?.getAttribute("content") || null;
    })();
  }
  await versionLoad;
  return appVersion;
}

let startNote: { at: number; kind?: ReportKind; titleId?: number | null; episodeId?: number | null } | null = null;

export function notePlaybackStart(note: { kind?: ReportKind; titleId?: number | null; episodeId?: number | null }, time: number = Date.now()): void {
  startNote = { at: time, kind: note.kind, titleId: note.titleId ?? null, episodeId: note.episodeId ?? null };
}

function positive(v: unknown): number | null {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** Kind and id from a stream address ("/movie/u/p/123.mkv" → movie 123); null for loopback or bad ones. */
export function streamIdentity(url: string): { kind: ReportKind | null; id: number | null } | null {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return null;
  }
  if ((u.protocol !== "http:" && u.protocol !== "https:") || u.hostname === "127.0.0.1" || u.hostname === "localhost") return null;
  const segs = u.pathname.split("/").filter(Boolean);
  const first = segs[0];
  const kind: ReportKind | null = first === "movie" ? "movie" : first === "series" ? "episode" : first === "live" || segs.length === 3 ? "live" : null;
  const last = (segs[segs.length - 1] ?? "").replace(/\.[^.]*$/, "");
  return { kind, id: positive(last) };
}

function networkType(): string {
  const t = (navigator as Navigator & { connection?: { type?: string } }).connection?.type;
  return t === "wifi" || t === "cellular" || t === "ethernet" ? t : "unknown";
}

function platformName(): string {
  const ua = typeof navigator !== "undefined" ? navigator.userAgent : "";
  if (/android/i.test(ua)) return "android";
  if (/iphone|ipad|ipod/i.test(ua)) return "ios";
  if (/\b(smart-?tv|tizen|webos)\b/i.test(ua)) return "tv";
  return "web";
}

function defaultSend(url: string, body: string): void {
  try {
    if (typeof navigator.sendBeacon === "function" && navigator.sendBeacon(url, body)) return;
  } catch {
    /* fall back to fetch */
  }
  try {
    void fetch(url, { method: "POST", body, keepalive: true, mode: "no-cors", headers: { "Content-Type": "text/plain" } }).catch(() => undefined);
  } catch {
    /* never reported */
  }
}

interface ShakaLike {
  category?: number;
  code?: number;
  data?: unknown[];
  detail?: ShakaLike;
}

/** Stage and code of a failure reason. */
export function classifyFailure(reason: unknown, error?: unknown): { stage: string; code: string } {
  if (reason === "connection-limit") return { stage: "manifest", code: "connection_limit" };
  if (reason === "unsupported-format" || reason === "unsupported-audio") return { stage: "decode", code: reason };
  const candidates = [error, reason] as ShakaLike[];
  for (const c of candidates) {
    const s = (c && typeof c === "object" ? (c.detail && typeof c.detail === "object" ? c.detail : c) : null) as ShakaLike | null;
    if (s && typeof s.category === "number" && typeof s.code === "number") {
      const data = Array.isArray(s.data) ? s.data : [];
      let stage: string;
      if (s.category === 1) {
        const type = data[4];
        stage = type === 1 ? "segment" : type === 2 || type === 5 || type === 6 ? "drm" : "manifest";
      } else stage = s.category === 3 ? "decode" : s.category === 4 ? "playlist" : s.category === 6 ? "drm" : "other";
      let code = `shaka:${s.category}:${s.code}`;
      if (s.code === 1001 && data[1] !== undefined) code += `:${data[1]}`;
      return { stage, code };
    }
  }
  const text = typeof reason === "string" ? reason : reason instanceof Error ? reason.message : "";
  const word = text.trim().split(/\s+/)[0] ?? "";
  return { stage: "other", code: word ? word.slice(0, 80) : "unknown" };
}

const active = new Set<{ snapshot(r: string | null): void; end(r?: string): void }>();
let pageHooked = false;

function hookPage(): void {
  if (pageHooked || typeof document === "undefined") return;
  pageHooked = true;
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") for (const r of [...active]) r.snapshot("backgrounded");
  });
  window.addEventListener("pagehide", () => {
    for (const r of [...active]) r.end();
  });
}

export function createPlaybackReport(streamUrl: string, video: HTMLVideoElement, deps: ReportDeps = {}): PlaybackReport | null {
  const identity = streamIdentity(streamUrl);
  if (!identity) return null;
  const now = deps.now ?? (() => Date.now());
  const send = deps.send ?? defaultSend;
  const every = deps.setInterval ?? ((fn, ms) => setInterval(fn, ms));
  const stopEvery = deps.clearInterval ?? ((h) => clearInterval(h as ReturnType<typeof setInterval>));
  void getAppVersion().catch(() => null);

  const t0 = now();
  let tapAt = t0;
  let kind = identity.kind;
  let titleId: number | null = null;
  let episodeId: number | null = null;
  const note = startNote && t0 - startNote.at <= NOTE_MAX_AGE_MS ? startNote : null;
  if (note) {
    startNote = null;
    tapAt = note.at;
    kind = note.kind ?? kind;
  }
  if (kind === "episode") {
    titleId = note?.titleId ?? null;
    episodeId = note?.episodeId ?? identity.id;
  } else {
    titleId = note?.titleId ?? identity.id;
  }

  let origin = "";
  try {
    origin = new URL(streamUrl).origin;
  } catch {
    /* checked above */
  }
  const playId = randomUuid();
  let token: string | null = null;
  let firstFrameAt: number | null = null;
  let startPositionSec: number | null = null;
  let startHeight: number | null = null;
  let playingAt: { pos: number } | null = null;
  let watchedMs = 0;
  let watchFrom: number | null = null;
  let rebufferCount = 0;
  let rebufferMs = 0;
  let stallFrom: number | null = null;
  let seekCount = 0;
  let seekWaitMs = 0;
  let seekFrom: number | null = null;
  let bitrate: number | null = null;
  let bitrateFrom: number | null = null;
  let weighted = 0;
  let weightedMs = 0;
  let switchesUp = 0;
  let switchesDown = 0;
  let failed = false;
  let errorStage: string | null = null;
  let errorCode: string | null = null;
  let ended = false;

  const stopWatch = (t: number) => {
    if (watchFrom !== null) watchedMs += t - watchFrom;
    watchFrom = null;
  };
  const stopStall = (t: number) => {
    if (stallFrom !== null) {
      rebufferMs += t - stallFrom;
      rebufferCount++;
    }
    stallFrom = null;
  };
  const stopSeek = (t: number) => {
    if (seekFrom !== null) seekWaitMs += t - seekFrom;
    seekFrom = null;
  };
  const closeBitrate = (t: number) => {
    if (bitrate !== null && bitrateFrom !== null && firstFrameAt !== null) {
      weighted += bitrate * (t - bitrateFrom);
      weightedMs += t - bitrateFrom;
    }
    bitrateFrom = t;
  };

  const body = (partial: boolean, endReason: string | null) => {
    const t = now();
    const openWatch = watchFrom !== null ? t - watchFrom : 0;
    let avg: number | null = null;
    if (weightedMs > 0) avg = weighted / weightedMs;
    else if (bitrate !== null) avg = bitrate;
    return JSON.stringify({
      v: 1,
      playId,
      deviceId: getDeviceId(),
      token,
      partial,
      kind,
      titleId: positive(titleId),
      episodeId: positive(episodeId),
      appVersion,
      platform: platformName(),
      player: "shaka",
      network: networkType(),
      startupMs: firstFrameAt !== null ? Math.round(firstFrameAt - tapAt) : null,
      startedAt: new Date(tapAt).toISOString(),
      endedAt: new Date(t).toISOString(),
      watchedMs: Math.round(watchedMs + openWatch),
      rebufferCount,
      rebufferMs: Math.round(rebufferMs),
      seekCount,
      seekWaitMs: Math.round(seekWaitMs),
      avgBitrateKbps: avg === null ? null : Math.round(avg),
      switchesUp,
      switchesDown,
      failed,
      errorStage,
      errorCode,
      endReason,
      startPositionSec,
      startHeight,
    });
  };
  const post = (partial: boolean, endReason: string | null) => {
    if (!origin) return;
    try {
      send(`${origin}/qoe/report`, body(partial, endReason));
    } catch {
      /* never reported */
    }
  };

  const on: Record<string, () => void> = {
    playing: () => {
      const t = now();
      playingAt = { pos: video.currentTime };
      if (firstFrameAt === null) return;
      stopStall(t);
      stopSeek(t);
      if (!video.paused) watchFrom = t;
    },
    timeupdate: () => {
      if (firstFrameAt !== null || !playingAt || video.paused) return;
      if (video.currentTime - playingAt.pos > 0.01) {
        const t = now();
        firstFrameAt = t;
        startPositionSec = Math.round(video.currentTime);
        startHeight = video.videoHeight || null;
        watchFrom = t;
        if (bitrate !== null) bitrateFrom = t;
      }
    },
    waiting: () => {
      if (firstFrameAt === null || seekFrom !== null || stallFrom !== null) return;
      stopWatch(now());
      stallFrom = now();
    },
    seeking: () => {
      if (firstFrameAt === null) return;
      const t = now();
      stopWatch(t);
      stallFrom = null;
      if (seekFrom === null) {
        seekCount++;
        seekFrom = t;
      }
    },
    seeked: () => {
      if (firstFrameAt === null) return;
      if (video.paused || video.readyState >= 3) stopSeek(now());
    },
    canplay: () => {
      if (firstFrameAt !== null) stopSeek(now());
    },
    pause: () => {
      const t = now();
      stopWatch(t);
      stallFrom = null;
      seekFrom = null;
    },
    ended: () => report.end("completed"),
  };
  for (const [name, fn] of Object.entries(on)) video.addEventListener(name, fn);
  const timer = every(() => {
    if (!video.paused) report.snapshot(null);
  }, SNAPSHOT_EVERY_MS);

  const entry = {
    snapshot: (r: string | null) => report.snapshot(r),
    end: (r?: string) => report.end(r),
  };

  const report: PlaybackReport = {
    noteSource(url) {
      try {
        origin = new URL(url).origin;
      } catch {
        /* keep the stream's origin */
      }
    },
    noteRequestUrl(url) {
      if (token !== null) return;
      try {
        token = new URL(url).searchParams.get("token");
      } catch {
        token = null;
      }
    },
    noteBitrate(kbps) {
      if (!(Number(kbps) > 0)) return;
      const t = now();
      closeBitrate(t);
      if (bitrate !== null && firstFrameAt !== null && kbps !== bitrate) {
        if (kbps > bitrate) switchesUp++;
        else switchesDown++;
      }
      bitrate = kbps;
    },
    fail(reason, error) {
      if (failed || ended) return;
      failed = true;
      const c = classifyFailure(reason, error);
      errorStage = c.stage;
      errorCode = c.code;
      report.end("error");
    },
    snapshot(reason = null) {
      if (ended) return;
      post(true, reason);
    },
    end(reason) {
      if (ended) return;
      const t = now();
      stopWatch(t);
      stopStall(t);
      stopSeek(t);
      closeBitrate(t);
      let r: string;
      const d = video.duration;
      if (failed) r = "error";
      else if (reason === "completed" || (Number.isFinite(d) && d > 0 && d - video.currentTime <= COMPLETED_WITHIN_S)) r = "completed";
      else if (firstFrameAt === null) r = "exit_before_start";
      else r = reason || "user_exit";
      post(false, r);
      ended = true;
      stopEvery(timer);
      for (const [name, fn] of Object.entries(on)) video.removeEventListener(name, fn);
      active.delete(entry);
    },
  };
  active.add(entry);
  hookPage();
  return report;
}

/** Test hook. */
export function __resetQoeForTests(): void {
  startNote = null;
  active.clear();
  appVersion = null;
  versionLoad = null;
}
