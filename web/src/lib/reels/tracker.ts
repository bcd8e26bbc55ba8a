// Watch statistics of the clip on screen: playing time, how far it was followed, loops, and
// whether it counts as completed. Beginning another clip, or a flush, reports the one before.
//
//   createReelWatchTracker({report, now?, visible?}) -> {begin(id), playing(), stopped(),
//     position(ms, durationMs), seeking(), failed(), flush(), current()}
//   isReelCompleted({loops, furthestMs, durationMs}) -> looped once, or 90 % of a known duration
import type { WatchStats } from "./types";

export const MIN_TRACKED_MS = 150;
export const LOOP_WINDOW_MS = 1_000;
export const CONTINUOUS_STEP_MS = 1_500;
export const COMPLETED_FRACTION = 0.9;

export function isReelCompleted(s: { loops: number; furthestMs: number; durationMs: number | null }): boolean {
  return s.loops >= 1 || (!!s.durationMs && s.durationMs > 0 && s.furthestMs >= COMPLETED_FRACTION * s.durationMs);
}

interface Track {
  id: number | string;
  shownAt: number;
  watchedMs: number;
  playingSince: number | null;
  durationMs: number | null;
  lastPos: number | null;
  furthestMs: number;
  loops: number;
  failed: boolean;
}

export interface ReelWatchTracker {
  begin(id: number | string): void;
  playing(): void;
  stopped(): void;
  position(ms: number, durationMs?: number | null): void;
  seeking(): void;
  failed(): void;
  flush(): void;
  current(): (number | string) | null;
}

export function createReelWatchTracker(options: {
  report: (id: number | string, stats: WatchStats) => void;
  now?: () => number;
  visible?: () => boolean;
}): ReelWatchTracker {
  const now = options.now ?? (() => Date.now());
  const visible = options.visible ?? (() => typeof document === "undefined" || document.visibilityState !== "hidden");
  let track: Track | null = null;

  const fresh = (id: number | string): Track => ({ id, shownAt: now(), watchedMs: 0, playingSince: null, durationMs: null, lastPos: null, furthestMs: 0, loops: 0, failed: false });

  function settle(t: Track): void {
    if (t.playingSince !== null) {
      t.watchedMs += Math.max(0, now() - t.playingSince);
      t.playingSince = null;
    }
  }

  function report(t: Track): void {
    settle(t);
    if (now() - t.shownAt < MIN_TRACKED_MS) return;
    if (t.failed && t.watchedMs <= 0) return;
    const stats: WatchStats = { watchedMs: Math.round(t.watchedMs), loops: t.loops, completed: isReelCompleted(t) };
    if (t.durationMs) stats.durationMs = Math.round(t.durationMs);
    options.report(t.id, stats);
  }

  return {
    begin(id) {
      if (track) report(track);
      track = fresh(id);
    },
    playing() {
      if (track && track.playingSince === null && visible()) track.playingSince = now();
    },
    stopped() {
      if (track) settle(track);
    },
    position(ms, durationMs) {
      const t = track;
      if (!t || !Number.isFinite(ms)) return;
      if (typeof durationMs === "number" && Number.isFinite(durationMs) && durationMs > 0) t.durationMs = durationMs;
      const last = t.lastPos;
      t.lastPos = ms;
      if (last === null) return;
      if (t.durationMs && last >= t.durationMs - LOOP_WINDOW_MS && ms <= LOOP_WINDOW_MS) t.loops++;
      else if (ms > last && ms - last <= CONTINUOUS_STEP_MS) t.furthestMs = Math.max(t.furthestMs, ms);
    },
    seeking() {
      if (track) track.lastPos = null;
    },
    failed() {
      if (track) track.failed = true;
    },
    flush() {
      if (!track) return;
      const playing = track.playingSince !== null;
      report(track);
      track = fresh(track.id);
      if (playing && visible()) track.playingSince = now();
    },
    current: () => track?.id ?? null,
  };
}
