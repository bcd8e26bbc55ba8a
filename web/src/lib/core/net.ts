// Requests to outside servers: through the shell's HTTP plugin (not bound by CORS) inside the
// shell, the browser's fetch elsewhere or as a fallback. Keeps per-page request statistics.
import { isShellApp } from "../shell/bridge";
import { logger } from "./logger";
import { DEFAULT_BROWSER_UA, getNetworkTimeoutSeconds, getUserAgent } from "./net-settings";
import { redactSecrets } from "./redact";
import { loadHttpPlugin, type HttpPlugin } from "./shell-plugins";
import type { StagedResponse } from "../shell/http";
import { splitUrlCredentials } from "./url-credentials";

export { DEFAULT_BROWSER_UA } from "./net-settings";

export interface ProviderStats {
  lastSuccessAt: number;
  lastFailureAt: number;
  lastError: string;
  successes: number;
  failures: number;
  lastStatus: number;
}

const stats: ProviderStats = { lastSuccessAt: 0, lastFailureAt: 0, lastError: "", successes: 0, failures: 0, lastStatus: 0 };

export function getProviderStats(): ProviderStats {
  return { ...stats };
}

function countSuccess(res: { status: number }): void {
  stats.lastSuccessAt = Date.now();
  stats.lastStatus = typeof res?.status === "number" ? res.status : 0;
  stats.successes += 1;
}

function errorMessage(e: unknown): string {
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") return (e as Error).message;
  return String(e);
}

function countFailure(e: unknown): void {
  stats.lastFailureAt = Date.now();
  // The error text may carry the address it failed on: keep it redacted.
  stats.lastError = redactSecrets(errorMessage(e)).slice(0, 200);
  stats.failures += 1;
}

/** A failed POST may be sent again only when the shell itself refused it (it never left). */
export function postSafeToRepeat(method: string | undefined, error: unknown): boolean {
  if ((method || "GET").toUpperCase() !== "POST") return true;
  return /scope|not allowed|plugin|invoke|ipc/i.test(errorMessage(error));
}

let httpPlugin: Promise<HttpPlugin | null> | null = null;

function pluginFetch(): Promise<HttpPlugin | null> {
  if (!httpPlugin) {
    httpPlugin = loadHttpPlugin().catch((e) => {
      logger.error("[qz:net] plugin-http unavailable:", e);
      return null;
    });
  }
  return httpPlugin;
}

function hasHeader(headers: HeadersInit | undefined, name: string): boolean {
  if (!headers) return false;
  return new Headers(headers).has(name);
}

function timeLimitSignal(ms: number): AbortSignal {
  if (typeof AbortSignal !== "undefined" && typeof AbortSignal.timeout === "function") return AbortSignal.timeout(ms);
  const c = new AbortController();
  setTimeout(() => c.abort(new DOMException("The operation timed out.", "TimeoutError")), ms);
  return c.signal;
}

async function browserFetch(url: string, init: RequestInit, callerSignal: AbortSignal | null | undefined): Promise<Response> {
  try {
    const res = await fetch(url, init);
    countSuccess(res);
    return res;
  } catch (e) {
    if (!callerSignal?.aborted) {
      logger.error("[qz:net] native fetch failed", { url: redactSecrets(url).slice(0, 200), error: errorMessage(e) });
      countFailure(e);
    }
    throw e;
  }
}

/** The address without its credentials, and the request with them as an Authorization header. */
function prepared(input: string, options: RequestInit): { url: string; init: RequestInit } {
  const { url, authorization } = splitUrlCredentials(String(input));
  const init: RequestInit = { ...options };
  if (authorization && !hasHeader(options.headers, "Authorization")) {
    const h = new Headers(options.headers);
    h.set("Authorization", authorization);
    init.headers = h;
  }
  if (!options.signal) init.signal = timeLimitSignal(getNetworkTimeoutSeconds() * 1000);
  return { url, init };
}

function withUserAgent(init: RequestInit): RequestInit {
  const h = new Headers(init.headers);
  h.set("User-Agent", getUserAgent() || DEFAULT_BROWSER_UA);
  return { ...init, headers: h };
}

export async function providerFetch(input: string, options: RequestInit = {}): Promise<Response> {
  const { url, init } = prepared(input, options);
  const callerSignal = options.signal;
  if (!isShellApp()) return browserFetch(url, init, callerSignal);
  const plugin = await pluginFetch();
  if (!plugin) return browserFetch(url, init, callerSignal);

  try {
    const res = await plugin.fetch(url, withUserAgent(init));
    countSuccess(res);
    return res;
  } catch (e) {
    if (callerSignal?.aborted) throw e;
    if (!postSafeToRepeat(init.method, e)) {
      countFailure(e);
      throw e;
    }
    logger.warn("[qz:net] shell fetch failed, trying the browser fetch:", errorMessage(e));
    return browserFetch(url, init, callerSignal);
  }
}

/**
 * A provider GET whose body the shell writes to a file (at most `maxBytes`) that this window's
 * pages and workers read from the app's scheme: large bodies never cross the command channel.
 * Null outside the shell; the caller then uses providerFetch.
 */
export async function providerFetchToFile(input: string, options: RequestInit & { maxBytes: number }): Promise<StagedResponse | null> {
  if (!isShellApp()) return null;
  const plugin = await pluginFetch();
  if (!plugin) return null;
  const { url, init } = prepared(input, options);
  try {
    const res = await plugin.fetchToFile(url, { ...withUserAgent(init), maxBytes: options.maxBytes });
    countSuccess(res);
    return res;
  } catch (e) {
    if (!options.signal?.aborted) countFailure(e);
    throw e;
  }
}

/** Reads a body as text, reporting (bytes so far, content length) after each chunk. */
export async function streamingText(
  response: Response,
  onProgress?: (loaded: number, total: number) => void,
): Promise<string> {
  const total = Number(response.headers?.get("content-length")) || 0;
  const report = (loaded: number) => {
    try {
      onProgress?.(loaded, total);
    } catch {
      /* ignored */
    }
  };
  const reader = response.body && typeof response.body.getReader === "function" ? response.body.getReader() : null;
  if (!reader) {
    const text = await response.text();
    report(text.length);
    return text;
  }
  const decoder = new TextDecoder("utf-8");
  let loaded = 0;
  let out = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (!value || value.byteLength === 0) continue;
      loaded += value.byteLength;
      out += decoder.decode(value, { stream: true });
      report(loaded);
    }
    out += decoder.decode();
    return out;
  } finally {
    try {
      reader.releaseLock();
    } catch {
      /* already released */
    }
  }
}

/** Test hook: fresh statistics and plugin handle. */
export function __resetNetForTests(): void {
  Object.assign(stats, { lastSuccessAt: 0, lastFailureAt: 0, lastError: "", successes: 0, failures: 0, lastStatus: 0 });
  httpPlugin = null;
}
