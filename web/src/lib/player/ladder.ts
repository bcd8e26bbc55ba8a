// What happens when the current source goes wrong: every library error and load exception of the
// current address passes these steps (connection limits, expired play tokens, dead edges, short
// outages, undecodable audio, impossible quality limits) and ends in one visible outcome.
import { logger } from "../core/logger";
import { isSignedPlayUrl } from "../portal-services/play";
import { isHevcCodec } from "./codec-rules";
import { normalizeLanguageCode } from "./languages";
import {
  BAD_HTTP_STATUS,
  CATEGORY_MEDIA,
  CATEGORY_NETWORK,
  CONNECTION_LIMIT_EVENT,
  CONNECTION_LIMIT_REASON,
  CONTENT_UNSUPPORTED_BY_BROWSER,
  PLAY_TOKEN_EXPIRED_EVENT,
  RESTRICTIONS_CANNOT_BE_MET,
  SEVERITY_CRITICAL,
  SEVERITY_RECOVERABLE,
  UNSUPPORTED_AUDIO_REASON,
  UNSUPPORTED_FORMAT_REASON,
  denyReasonOfError,
  libraryErrorText,
  type LibraryError,
} from "./failures";
import type { EngineCore } from "./engine-state";

export const MID_PLAY_RETRY_MS = 5_000;
export const MID_PLAY_BUDGET_MS = 90_000;
export const TOKEN_REFUSED_AGAIN_MS = 300_000;

export const ladderTiming = { now: (): number => Date.now() };

const LIMIT_REASONS = new Set(["max_connections", "ip_limit"]);

function isLibraryError(e: unknown): e is LibraryError {
  const x = e as LibraryError | null;
  return !!x && typeof x === "object" && (typeof x.code === "number" || typeof x.severity === "number" || typeof x.category === "number");
}

function httpStatus(e: LibraryError): number | null {
  if (e.code !== BAD_HTTP_STATUS || !Array.isArray(e.data)) return null;
  const n = Number(e.data[1]);
  return Number.isFinite(n) ? n : null;
}

function isOnline(): boolean {
  return typeof navigator === "undefined" || navigator.onLine !== false;
}

// ---- mid-play retry -----------------------------------------------------------------------------

export function stopMidPlayRetry(E: EngineCore): void {
  if (E.timers.midRetry) clearInterval(E.timers.midRetry);
  E.timers.midRetry = null;
  E.s.outageStartedAt = null;
}

function startMidPlayRetry(E: EngineCore): void {
  if (E.timers.midRetry) return;
  E.s.outageStartedAt = ladderTiming.now();
  logger.warn(`[qz:player] stream unreachable mid-play (online=${isOnline()}) - playing the buffer and retrying`);
  E.timers.midRetry = setInterval(() => {
    if (!isOnline()) {
      E.s.outageStartedAt = ladderTiming.now();
      return;
    }
    try {
      E.player.retryStreaming();
    } catch {
      /* the next tick tries again */
    }
  }, MID_PLAY_RETRY_MS);
}

/** Any appended segment ends an outage. */
export function noteSegmentAppended(E: EngineCore): void {
  if (E.timers.midRetry) stopMidPlayRetry(E);
}

// ---- token refresh and connection limit -------------------------------------------------------

function tokenRefresh(E: EngineCore, error: unknown): void {
  const s = E.s;
  if (s.tokenRefreshedThisLoad) return;
  s.tokenRefreshedThisLoad = true;
  const now = ladderTiming.now();
  if (s.tokenRefreshAt && now - s.tokenRefreshAt < TOKEN_REFUSED_AGAIN_MS) {
    logger.warn("[qz:player] a fresh play token was refused too - giving up");
    E.fail(libraryErrorText(error as LibraryError), error);
    return;
  }
  s.tokenRefreshAt = now;
  const signed = isSignedPlayUrl(s.url ?? "");
  logger.warn(`[qz:player] ${signed ? "play" : "playback"} token refused (401) - asking for a new one`);
  E.dispatch(PLAY_TOKEN_EXPIRED_EVENT, { signed });
}

function connectionLimit(E: EngineCore): void {
  if (E.s.connLimitEventSent) return;
  E.s.connLimitEventSent = true;
  E.dispatch(CONNECTION_LIMIT_EVENT);
}

// ---- audio failover ---------------------------------------------------------------------------

function activeVariant(E: EngineCore): { videoCodec?: string; audioCodec?: string; language?: string } | null {
  try {
    return (E.player.getVariantTracks() as { active: boolean }[]).find((t) => t.active) ?? null;
  } catch {
    return null;
  }
}

function audioFailover(E: EngineCore, error: LibraryError): void {
  if (error.category !== CATEGORY_MEDIA) return;
  if (E.video.currentTime > 0.5) {
    E.s.codecErrors = 0;
    return;
  }
  const v = activeVariant(E);
  if (v?.videoCodec && isHevcCodec(v.videoCodec)) {
    logger.warn(`[qz:player] ${v.videoCodec} video won't start on this device - giving up`);
    E.fail(UNSUPPORTED_FORMAT_REASON, error);
    return;
  }
  E.s.codecErrors += 1;
  if (E.s.codecErrors < 2) return;
  const current = normalizeLanguageCode(v?.language ?? "");
  E.s.triedAudio.add(current);
  let languages: string[] = [];
  try {
    languages = (E.player.getAudioTracks() as { language: string }[]).map((t) => t.language);
  } catch {
    /* none */
  }
  const next = languages.find((l) => !E.s.triedAudio.has(normalizeLanguageCode(l)));
  if (!next) {
    logger.warn("[qz:player] audio codec unsupported and no alternative track - giving up");
    E.fail(UNSUPPORTED_AUDIO_REASON, error);
    return;
  }
  E.s.triedAudio.add(normalizeLanguageCode(next));
  E.s.codecErrors = 0;
  logger.warn(`[qz:player] audio "${current || "?"}" will not decode here - switching to "${next}"`);
  try {
    const track = (E.player.getAudioTracks() as { language: string }[]).find((t) => t.language === next);
    if (track) E.player.selectAudioTrack(track);
  } catch (e) {
    logger.warn("[qz:player] audio switch failed:", e);
  }
}

// ---- the ladder -------------------------------------------------------------------------------

/** One library error (or load exception, `load` true) of the current address. */
export function onPlayerError(E: EngineCore, error: unknown, load: boolean): void {
  const s = E.s;
  s.lastError = error;
  const lib = isLibraryError(error) ? error : null;

  if (!load && s.started && !lib) {
    logger.warn("[qz:player] ignored an internal player exception while playing:", error);
    return;
  }
  if (E.p2p && lib?.code === undefined) {
    E.p2p.abandon("the P2P loader failed a request without an error code");
    return;
  }
  if (lib?.code === CONTENT_UNSUPPORTED_BY_BROWSER) {
    let variants: { videoCodec?: string; audioCodec?: string }[] = [];
    try {
      variants = E.player.getVariantTracks();
    } catch {
      /* none */
    }
    const offered = variants.map((v) => `${v.videoCodec ?? "?"}/${v.audioCodec ?? "?"}`).join(", ") || "(none)";
    logger.warn("[qz:player] no playable variant; offered:", offered);
    E.fail(UNSUPPORTED_FORMAT_REASON, error);
    return;
  }
  if (lib?.code === RESTRICTIONS_CANNOT_BE_MET) {
    logger.warn("[qz:player] the quality ceiling left nothing playable - lifting it");
    s.ceilingLifted = true;
    s.maxHeight = Infinity;
    try {
      E.player.configure({ restrictions: { maxHeight: Infinity } });
    } catch {
      /* player gone */
    }
    return;
  }
  const reason = lib ? denyReasonOfError(lib) : null;
  if (reason === "token_expired" || reason === "unauthorized") {
    tokenRefresh(E, error);
    return;
  }
  if (reason && LIMIT_REASONS.has(reason)) {
    if (s.started && !isSignedPlayUrl(s.url ?? "") && lib?.severity !== SEVERITY_CRITICAL) return;
    connectionLimit(E);
    E.fail(CONNECTION_LIMIT_REASON, error);
    return;
  }
  if (reason && reason !== "forbidden") {
    E.fail(libraryErrorText(lib), error);
    return;
  }
  if (s.connLimitMark && !s.started) {
    connectionLimit(E);
    E.fail(CONNECTION_LIMIT_REASON, error);
    return;
  }
  if (lib?.severity === SEVERITY_RECOVERABLE) {
    logger.warn("[qz:player] recoverable error (continuing):", error);
    audioFailover(E, lib);
    return;
  }
  const status = lib ? httpStatus(lib) : null;
  const network = lib?.category === CATEGORY_NETWORK;
  const serverSide = status === null || status >= 500;
  if (!load && s.started && network && serverSide && !(status !== null && s.fallback)) {
    const since = s.outageStartedAt;
    if (since === null || ladderTiming.now() - since < MID_PLAY_BUDGET_MS || !isOnline()) {
      startMidPlayRetry(E);
      return;
    }
    logger.warn("[qz:player] the stream stayed unreachable with the network up - giving up on this edge");
    stopMidPlayRetry(E);
  }
  if (s.fallback && network && serverSide) {
    const fallback = s.fallback;
    s.fallback = null;
    const at = E.video.currentTime > 0 ? E.video.currentTime : s.resumePoint ?? 0;
    s.resumePoint = at > 0 ? at : null;
    logger.warn(`[qz:player] edge failed - continuing on the fallback edge at t=${Math.round(at)}s`);
    s.url = fallback;
    E.report?.noteSource(fallback);
    void E.loadLibrary(fallback, "application/x-mpegURL");
    return;
  }
  E.fail(libraryErrorText(lib ?? (error as LibraryError)), error);
}

/**
 * The library announces each retry of a recoverable request error. A refusal cancels the retry
 * (for a signed address any refusal; otherwise any but the connection limits and a plain 403).
 */
export function onRequestRetry(E: EngineCore, event: Event & { error?: LibraryError; preventDefault(): void }): void {
  const error = event.error ?? (event as unknown as { detail?: { error?: LibraryError } }).detail?.error;
  const reason = error ? denyReasonOfError(error) : null;
  if (!reason) return;
  const s = E.s;
  s.lastError = error;
  const signed = isSignedPlayUrl(s.url ?? "");
  if (signed || (!LIMIT_REASONS.has(reason) && reason !== "forbidden")) event.preventDefault();
  if (LIMIT_REASONS.has(reason) && !s.started) {
    logger.warn("[qz:player] the account has no free connection yet - retrying");
    s.connLimitMark = true;
    s.codecInfo.errorDetail = CONNECTION_LIMIT_REASON;
    s.connLimitRetries += 1;
    if (s.connLimitRetries >= 2) connectionLimit(E);
  }
}
