// The decisions of live recovery, as pure functions: what a start failure leads to, how often a
// channel may be retuned and after how long, when a retry after giving up comes, what the failure
// panel says, and the readings of the start, picture and sound watchdogs.

export type FailureKind = "audio" | "hevc" | "codec" | "unknown";

/** A failure text of the video library naming an unavailable service (1002, 1003, or 1001 with 502-504). */
export function isServiceUnavailable(detail: string | null | undefined): boolean {
  const m = /^shaka:network:(\d+)(?:\s+([\s\S]*))?$/.exec(detail ?? "");
  if (!m) return false;
  if (m[1] === "1002" || m[1] === "1003") return true;
  if (m[1] !== "1001" || !m[2]) return false;
  try {
    const data = JSON.parse(m[2]);
    return Array.isArray(data) && [502, 503, 504].includes(Number(data[1]));
  } catch {
    return false;
  }
}

export interface StartFailureFacts {
  detail: string | null;
  deny: string | null;
  denial: { key: string; retry: boolean } | null;
  kind: FailureKind;
  proxyUsable: boolean;
  proxied: boolean;
  proxyTried: boolean;
  started: boolean;
}

export type StartFailureAction =
  | { do: "connection-limit" }
  | { do: "denied"; key: string; retry: boolean }
  | { do: "give-up" }
  | { do: "service-unavailable" }
  | { do: "audio-fix" }
  | { do: "panel"; proxyFailed: boolean }
  | { do: "toast"; proxyFailed: boolean };

/** The first step of the recovery ladder that applies to a start failure. */
export function startFailureAction(f: StartFailureFacts): StartFailureAction {
  if (f.detail === "connection-limit" || f.deny === "max_connections" || f.deny === "ip_limit") return { do: "connection-limit" };
  if (f.denial) return { do: "denied", key: f.denial.key, retry: f.denial.retry };
  if (f.deny === "token_expired" || f.deny === "unauthorized") return { do: "give-up" };
  if (isServiceUnavailable(f.detail)) return { do: "service-unavailable" };
  if (f.kind === "audio" && f.proxyUsable && !f.proxied && !f.proxyTried) return { do: "audio-fix" };
  const proxyFailed = f.kind === "audio" && f.proxied;
  return f.started ? { do: "toast", proxyFailed } : { do: "panel", proxyFailed };
}

/** After a stall: the retune's delay, or give up (1 retune before the first picture, 2 after). */
export function retuneDecision(count: number, started: boolean, stepMs: number): { giveUp: true } | { giveUp: false; delayMs: number } {
  if (count > (started ? 2 : 1)) return { giveUp: true };
  return { giveUp: false, delayMs: stepMs * count };
}

/** The wait before the automatic retry after the n-th give-up (1-based); null after the second. */
export function giveUpRetryDelay(n: number, delays: readonly number[]): number | null {
  return n >= 1 && n <= delays.length ? delays[n - 1] : null;
}

/** The reason the failure panel shows when none was given. */
export function panelReasonKey(kind: FailureKind, codec: string | null): { key: string; codecParam: boolean } {
  if (kind === "hevc") return { key: codec ? "stream.failure.hevcConfirmed" : "stream.error.hevcHint", codecParam: false };
  if (kind === "codec") return { key: "stream.failure.codecUnsupported", codecParam: true };
  if (kind === "audio") return { key: "stream.failure.audioUnsupported", codecParam: true };
  return { key: "stream.error.checkConnection", codecParam: false };
}

/**
 * One reading of the start timeout: whether the buffer moved since the last reading. `advanced`
 * is the engine's buffer test; at the first reading a loaded manifest counts when nothing is
 * buffered yet.
 */
export function startProgress(
  previousEnd: number | null,
  currentEnd: number | null,
  budget: number,
  first: boolean,
  manifestLoaded: boolean,
  advanced: (prev: number | null, cur: number | null, budget: number, unknown: boolean) => boolean,
): boolean {
  return advanced(previousEnd, currentEnd, budget, first && manifestLoaded);
}

export type PictureReading =
  | { next: "again" }
  | { next: "fine" }
  | { next: "stop" }
  | { next: "dropped" }
  | { next: "no-frames" };

/**
 * One picture check: frames decoding and not dropped are fine (once 50 were seen); no frames or
 * almost all dropped on a sized video fail once 2 s have played since the check began.
 */
export function pictureReading(r: {
  total: number | null;
  dropped: number | null;
  width: number;
  height: number;
  playedMs: number;
  checks: number;
  maxChecks: number;
  droppedFailure: (total: number, dropped: number) => boolean;
}): PictureReading {
  if (r.total === null || r.dropped === null) return { next: "stop" };
  const decoding = r.total > 0 && !r.droppedFailure(r.total, r.dropped);
  if (decoding) return r.total < 50 && r.checks < r.maxChecks ? { next: "again" } : { next: "fine" };
  if (r.width === 0 && r.height === 0) return r.checks < r.maxChecks ? { next: "again" } : { next: "stop" };
  if (r.playedMs < 2_000) return r.checks < r.maxChecks ? { next: "again" } : { next: "stop" };
  return r.total > 0 ? { next: "dropped" } : { next: "no-frames" };
}

export type SoundReading = { next: "again" } | { next: "stop" } | { next: "silent" };

/** One sound check: video decoding with no audio byte after 3 s played or 25 frames. */
export function soundReading(r: {
  audioBytes: number | null;
  frames: number;
  width: number;
  playedMs: number;
  checks: number;
  maxChecks: number;
}): SoundReading {
  if (r.audioBytes === null || r.audioBytes > 0) return { next: "stop" };
  const videoDecoding = r.frames > 0 && r.width > 0;
  if (videoDecoding && (r.playedMs >= 3_000 || r.frames >= 25)) return { next: "silent" };
  return r.checks < r.maxChecks ? { next: "again" } : { next: "stop" };
}

/** Whether the live audio proxy may carry a context's address (not a playlist of segments). */
export function proxyCarries(address: string): boolean {
  const path = address.split("?")[0].toLowerCase();
  return !path.endsWith(".m3u8") && !path.endsWith(".m3u");
}
