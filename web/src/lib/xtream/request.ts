// Player-API requests with mirror failover, the live-stream candidate probe, and retry with
// back-off for the loaders.
import { logger } from "../core/logger";
import { providerFetch } from "../core/net";
import { redactSecrets } from "../core/redact";
import { getNetworkTimeoutSeconds } from "../core/net-settings";
import { t } from "../i18n";
import { toast } from "../ui/toast";
import {
  ENTRIES_UPDATED_EVENT,
  findEntrySync,
  getActiveEntrySync,
  loadDocument,
  type PlaylistEntry,
} from "../accounts/playlist-doc";
import { buildApiUrl, getMirrorPin, setMirrorPin, xtreamCandidatesFor, type Credentials } from "./candidates";
import { HttpStatusError } from "./errors";

export { HttpStatusError } from "./errors";

export const ALL_FAILED_QUIET_MS = 15_000;
export const PROBE_VERDICT_MS = 600_000;
export const PROBE_TIMEOUT_MS = 5_000;
export const MIN_REQUEST_LIMIT_MS = 8_000;

// Clock, replaceable by tests.
export const requestTiming = {
  now: (): number => Date.now(),
  sleep: (ms: number, signal?: AbortSignal): Promise<void> =>
    new Promise((resolve, reject) => {
      if (signal?.aborted) return reject(abortReason(signal));
      const h = setTimeout(() => {
        signal?.removeEventListener("abort", onAbort);
        resolve();
      }, ms);
      const onAbort = () => {
        clearTimeout(h);
        reject(abortReason(signal!));
      };
      signal?.addEventListener("abort", onAbort, { once: true });
    }),
  random: (): number => Math.random(),
};

const allFailedAt = new Map<string, number>();
const probeVerdicts = new Map<string, { index: number; at: number }>();
const noticeShown = new Set<string>();

if (typeof document !== "undefined") {
  document.addEventListener(ENTRIES_UPDATED_EVENT, () => {
    allFailedAt.clear();
    probeVerdicts.clear();
    noticeShown.clear();
  });
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("aborted", "AbortError");
}

/** The time limit of one player-API request: the network setting, never below 8 s. */
export function requestLimitMs(): number {
  return Math.max(MIN_REQUEST_LIMIT_MS, getNetworkTimeoutSeconds() * 1000);
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

function showFailoverNotice(entryId: string, candidate: Credentials): void {
  if (noticeShown.has(entryId)) return;
  noticeShown.add(entryId);
  try {
    const server = hostOf(candidate.host);
    toast({ title: t("backup.failoverNoticeTitle"), description: t("backup.failoverNoticeBody", { server }), variant: "default" });
  } catch (e) {
    logger.warn("[qz:api] failover notice failed to display:", e);
  }
}

/** A signal that fires at the limit or when the caller's signal fires; `done` drops the timer. */
function limitedSignal(limitMs: number, caller?: AbortSignal | null): { signal: AbortSignal; done: () => void } {
  const c = new AbortController();
  if (caller?.aborted) {
    c.abort(abortReason(caller));
    return { signal: c.signal, done: () => {} };
  }
  const h = setTimeout(() => c.abort(new DOMException("The operation timed out.", "TimeoutError")), limitMs);
  const onAbort = () => c.abort(abortReason(caller!));
  caller?.addEventListener("abort", onAbort, { once: true });
  return {
    signal: c.signal,
    done: () => {
      clearTimeout(h);
      caller?.removeEventListener("abort", onAbort);
    },
  };
}

async function send(creds: Credentials, action: string, params: Record<string, unknown>, init: RequestInit): Promise<Response> {
  const { signal, done } = limitedSignal(requestLimitMs(), init.signal);
  try {
    return await providerFetch(buildApiUrl(creds, action || undefined, params), { ...init, signal });
  } finally {
    done();
  }
}

export interface XtreamFetchOptions extends RequestInit {
  entryId?: string;
}

/**
 * A player-API request for an entry (default: the selected one), trying its candidates from the
 * pinned one on. An ok answer pins its candidate. When every candidate failed and one answered
 * with an HTTP error, that answer is returned and for 15 s only the pinned candidate is asked.
 */
export async function xtreamApiFetch(action: string, params: Record<string, unknown> = {}, options: XtreamFetchOptions = {}): Promise<Response> {
  await loadDocument();
  const { entryId, ...init } = options;
  const entry: PlaylistEntry | null = entryId ? findEntrySync(entryId) : getActiveEntrySync();
  const candidates = xtreamCandidatesFor(entry);
  if (!entry || candidates.length === 0) throw new Error("xtreamApiFetch: no active Xtream playlist");
  const id = entry._id;
  const pinned = Math.min(getMirrorPin(id), candidates.length - 1);
  const label = action;

  const failedAt = allFailedAt.get(id);
  if (failedAt !== undefined && requestTiming.now() - failedAt < ALL_FAILED_QUIET_MS) {
    const res = await send(candidates[pinned], action, params, init);
    if (res.ok) allFailedAt.delete(id);
    return res;
  }

  let lastResponse: Response | null = null;
  let lastError: unknown = null;
  for (let step = 0; step < candidates.length; step++) {
    const index = (pinned + step) % candidates.length;
    try {
      const res = await send(candidates[index], action, params, init);
      if (res.ok) {
        if (index !== pinned) {
          logger.warn(`[qz:api] ${label}: pinned candidate ${pinned} failed, switching to ${index}`);
          showFailoverNotice(id, candidates[index]);
        }
        setMirrorPin(id, index);
        allFailedAt.delete(id);
        return res;
      }
      lastResponse = res;
      logger.warn(`[qz:api] ${label}: candidate ${index} returned HTTP ${res.status}`);
    } catch (e) {
      if (init.signal?.aborted) throw e;
      lastError = e;
      logger.warn(`[qz:api] ${label}: candidate ${index} threw ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  if (lastResponse) {
    allFailedAt.set(id, requestTiming.now());
    return lastResponse;
  }
  throw lastError ?? new Error(`xtreamApiFetch: ${label} - all candidates failed`);
}

/** GET with "Range: bytes=0-0"; alive on 200 or 206. The connection is let go at the status. */
export async function probeStream(url: string): Promise<boolean> {
  const c = new AbortController();
  const h = setTimeout(() => c.abort(new DOMException("The operation timed out.", "TimeoutError")), PROBE_TIMEOUT_MS);
  try {
    const res = await providerFetch(url, { method: "GET", headers: { Range: "bytes=0-0" }, signal: c.signal });
    const alive = res.ok || res.status === 206;
    // A live stream counts against the account's connections while it is open.
    try {
      await res.body?.cancel();
    } catch {
      /* already closed */
    }
    return alive;
  } catch {
    return false;
  } finally {
    clearTimeout(h);
    c.abort();
  }
}

/**
 * The address of a live stream from a candidate that answers: the pinned one while its verdict
 * is fresh, else the first live one from the pinned one on, else the pinned one's.
 */
export async function withLiveStreamCandidate(buildUrl: (c: Credentials) => string): Promise<string> {
  await loadDocument();
  const entry = getActiveEntrySync();
  const candidates = xtreamCandidatesFor(entry);
  if (!entry || candidates.length < 2) {
    return buildUrl(candidates[0] ?? { host: "", port: "", user: "", pass: "", liveContainer: "m3u8", playbackHost: "" });
  }
  const id = entry._id;
  const pinned = Math.min(getMirrorPin(id), candidates.length - 1);
  const verdict = probeVerdicts.get(id);
  if (verdict && verdict.index === pinned && requestTiming.now() - verdict.at < PROBE_VERDICT_MS) {
    return buildUrl(candidates[pinned]);
  }
  for (let index = pinned; index < candidates.length; index++) {
    const url = buildUrl(candidates[index]);
    if (!url || !(await probeStream(url))) continue;
    if (index !== pinned) {
      logger.warn(`[qz:api] stream probe: candidate ${pinned} dead, switching to ${index}`);
      showFailoverNotice(id, candidates[index]);
    }
    setMirrorPin(id, index);
    probeVerdicts.set(id, { index, at: requestTiming.now() });
    return url;
  }
  return buildUrl(candidates[pinned]);
}

function notWorthRetrying(e: unknown): boolean {
  if (e instanceof DOMException && e.name === "AbortError") return true;
  if (e && typeof e === "object" && (e as { name?: unknown }).name === "AbortError") return true;
  if (e instanceof HttpStatusError && e.status >= 400 && e.status <= 499) return true;
  if (e instanceof SyntaxError) return true;
  return false;
}

export interface RetryOptions {
  tries?: number;
  baseMs?: number;
  maxMs?: number;
  signal?: AbortSignal;
}

/** Runs an operation up to `tries` times with doubling waits (network errors and 5xx only). */
export async function retryWithBackoff<T>(operation: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const tries = Math.max(1, options.tries ?? 3);
  const base = Math.max(1, options.baseMs ?? 500);
  const cap = Math.max(base, options.maxMs ?? 4000);
  const signal = options.signal;
  for (let n = 1; ; n++) {
    if (signal?.aborted) throw signal.reason ?? new Error("aborted");
    try {
      return await operation();
    } catch (e) {
      if (notWorthRetrying(e) || n >= tries) throw e;
      logger.warn(`[qz:retry] attempt ${n}/${tries} failed, retrying:`, redactSecrets(e instanceof Error ? e.message : String(e)));
      const delay = Math.min(cap, base * 2 ** (n - 1));
      const jitter = Math.floor(requestTiming.random() * Math.min(250, delay / 2));
      try {
        await requestTiming.sleep(delay + jitter, signal);
      } catch {
        throw signal?.reason ?? new Error("aborted");
      }
    }
  }
}

/** Test hook. */
export function __resetXtreamRequestForTests(): void {
  allFailedAt.clear();
  probeVerdicts.clear();
  noticeShown.clear();
}
