// The decisions of archive playback, as pure functions of epoch-millisecond inputs: how close to
// now the archive can be asked for, where a seek lands, what a resume after a pause means and
// what follows when an archive piece ends.
import type { CatchupProfile } from "./catchup/addresses";

export const MINUTE_MS = 60_000;
export const KEY_SEEK_STEP_MS = 10_000;

/** How close to now the archive can be asked for. */
export function liveEdgeMargin(profile: CatchupProfile | null | undefined): number {
  if (!profile) return 45_000;
  if (!profile.terminates) return 10_000;
  return profile.granularitySeconds === 60 ? 115_000 : 55_000;
}

export type SeekTarget = { kind: "live" } | { kind: "shifted"; at: number };

/** Rule 1: the target clamped into the archive's reach, or live when there is none. */
export function seekTarget(target: number, now: number, windowMs: number, margin: number): SeekTarget {
  const latest = now - margin;
  const earliest = now - windowMs + MINUTE_MS;
  if (latest <= earliest) return { kind: "live" };
  return { kind: "shifted", at: Math.min(latest, Math.max(earliest, target)) };
}

/** Rule 2: where the mounted stream starts, and the seek inside it that reaches the target. */
export function mountAlignment(target: number, granularitySeconds: number): { mountAt: number; insideMs: number } {
  const step = granularitySeconds === 60 ? MINUTE_MS : 1000;
  const mountAt = Math.floor(target / step) * step;
  return { mountAt, insideMs: target - mountAt };
}

/** Rule 3 (minute archives): a target inside a minute that has not ended moves back until it has. */
export function completeMinute(target: number, now: number): number {
  const minuteEnd = Math.floor(target / MINUTE_MS) * MINUTE_MS + MINUTE_MS;
  return minuteEnd > now ? target - (minuteEnd - now + 1000) : target;
}

/** Rule 4: while live, a seek this close to now is ignored; in the archive none is. */
export function isNegligibleSeek(target: number, now: number, isLive: boolean, profile: CatchupProfile | null | undefined): boolean {
  if (!isLive) return false;
  const reach = profile ? Math.max(10_000, liveEdgeMargin(profile)) : 10_000;
  return Math.abs(now - target) <= reach;
}

/** Rule 5: one j/l step from the pending target (or the position), kept inside the archive. */
export function keySeekTarget(from: number, direction: 1 | -1, now: number, margin: number, windowMs: number): number {
  const want = from + direction * KEY_SEEK_STEP_MS;
  return Math.max(now - windowMs + MINUTE_MS, Math.min(now - margin - 1000, want));
}

export type ResumeDecision = "native" | "reseek" | "live";

export interface PauseFacts {
  pausedAt: number;
  now: number;
  bufferedEnd: number | null;
  pausedLive: boolean;
  hasArchive: boolean;
  margin: number;
}

/** Rule 6: what pressing play means after a pause. */
export function resumeDecision(p: PauseFacts): ResumeDecision {
  const waited = p.now - p.pausedAt;
  if (waited <= 10_000) return "native";
  if (p.pausedLive) {
    if (p.hasArchive) return waited >= p.margin ? "reseek" : "native";
    return waited > MINUTE_MS ? "live" : "native";
  }
  return p.bufferedEnd != null && p.pausedAt < p.bufferedEnd ? "native" : "reseek";
}

export interface PieceEndFacts {
  /** Seconds of the piece that played. */
  playedSeconds: number;
  /** Absolute position where it ended. */
  position: number;
  /** Stop of the guide programme containing the position, when known. */
  programmeStop: number | null;
  strikes: number;
  now: number;
  margin: number;
}

export type PieceEndDecision = { action: "live"; strikes: number } | { action: "remount"; until: number; strikes: number };

/** Rule 7: after a piece ends, go on to the next piece or back to live. */
export function pieceEndDecision(f: PieceEndFacts): PieceEndDecision {
  const strikes = f.playedSeconds >= 30 ? 0 : f.strikes + 1;
  if (strikes > 3 || f.now - f.position <= f.margin) return { action: "live", strikes };
  if (f.programmeStop != null) return { action: "remount", until: Math.min(f.programmeStop, f.now), strikes };
  if (f.playedSeconds < 5) return { action: "live", strikes };
  return { action: "remount", until: f.now, strikes };
}
