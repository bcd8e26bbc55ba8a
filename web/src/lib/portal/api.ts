// The operator's portal: sign-in with the activation code, the access token and its renewal, the
// authenticated call every portal feature uses, and the playback token that stands in for the
// account's password in stream addresses.
import { logger } from "../core/logger";
import { providerFetch } from "../core/net";
import { getActiveEntrySync, loadDocument } from "../accounts/playlist-doc";
import { getDeviceId } from "./device";
import { getEndpoint, panelApiBase } from "./endpoints";
import {
  accessTokenExpiry,
  clearSession,
  getStoredPlaybackToken,
  getStoredSession,
  getValidPlaybackToken,
  storePlaybackToken,
  storeSession,
  type PanelSession,
} from "./tokens";
import { isObj } from "../core/values";

export { getEndpoint } from "./endpoints";
export {
  getValidPlaybackToken,
  getStoredPlaybackToken,
  storePlaybackToken,
  clearPlaybackToken,
  clearPanelTokens,
  type PanelSession,
  type PlaybackTokenRecord,
} from "./tokens";

/** "edge" (trailing slashes cut) followed by "api". */
export const PANEL_API_BASE: string = panelApiBase();

export const ACCESS_RENEW_MARGIN_MS = 60_000;
export const PLAYBACK_REFRESH_LEAD_MS = 1_800_000;
export const PLAYBACK_DEFAULT_LIFETIME_MS = 21_600_000;
export const MINT_PAUSE_AFTER_FAILURE_MS = 15_000;
/** The refresh timer never fires sooner than this after it is armed, whatever the token's life. */
export const PLAYBACK_MIN_REARM_MS = 60_000;

/** A portal failure: the HTTP status, the reply's failure code and body, and retry-after. */
export interface PanelError extends Error {
  status?: number;
  code?: string;
  body?: unknown;
  retryAfter?: number;
}

export interface PanelInit {
  method?: string;
  headers?: Record<string, string>;
  body?: BodyInit | null;
  signal?: AbortSignal;
}

// Clock and timers, replaceable by tests.
export const timing = {
  now: (): number => Date.now(),
  setTimeout: (fn: () => void, ms: number): unknown => setTimeout(fn, ms),
  clearTimeout: (h: unknown): void => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** "retry-after" as a number of seconds; absent when missing, 0, or not a plain number. */
export function parseRetryAfter(value: string | null | undefined): number | undefined {
  if (value === null || value === undefined) return undefined;
  const text = value.trim();
  if (!/^\d+(\.\d+)?$/.test(text)) return undefined;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

function failureCode(body: unknown): string | undefined {
  if (!isObj(body)) return undefined;
  const err = body.error;
  const candidates = [body.code, body.message, isObj(err) ? err.code : undefined, err];
  for (const c of candidates) if (typeof c === "string" && c) return c;
  return undefined;
}

/** One portal request at PANEL_API_BASE + path; failures are thrown as PanelErrors. */
export async function panelFetch(path: string, init: PanelInit = {}): Promise<unknown> {
  const res = await providerFetch(panelApiBase() + path, init as RequestInit);
  if (!res.ok) {
    const err = new Error(`panel ${path}: HTTP ${res.status}`) as PanelError;
    err.status = res.status;
    const retryAfter = parseRetryAfter(res.headers.get("retry-after"));
    if (retryAfter !== undefined) err.retryAfter = retryAfter;
    try {
      const text = await res.text();
      if (text) {
        err.body = JSON.parse(text);
        const code = failureCode(err.body);
        if (code !== undefined) err.code = code;
      }
    } catch {
      /* a body that is not JSON stays absent */
    }
    throw err;
  }
  if (res.status === 204) return null;
  const doc = await res.json();
  return isObj(doc) && doc.data !== undefined && doc.data !== null ? doc.data : doc;
}

function jsonInit(method: string, body: unknown, headers: Record<string, string> = {}): PanelInit {
  return { method, headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify(body) };
}

async function panelLogin(username: string, password: string): Promise<PanelSession | null> {
  const r = await panelFetch("/auth/client/login", jsonInit("POST", { username, password }));
  if (!isObj(r) || typeof r.accessToken !== "string" || !r.accessToken || typeof r.refreshToken !== "string" || !r.refreshToken) {
    return null;
  }
  return { accessToken: r.accessToken, refreshToken: r.refreshToken };
}

/** Signs in with the activation code as both user name and password. */
export async function tryActivationCode(code: string): Promise<PanelSession> {
  const session = await panelLogin(code, code);
  if (!session) {
    const err = new Error("panel login: no session") as PanelError;
    err.status = 502;
    throw err;
  }
  return session;
}

export async function keepPanelSession(session: PanelSession): Promise<void> {
  await storeSession({ accessToken: session.accessToken, refreshToken: session.refreshToken });
}

// ---------------------------------------------------------------------------------------------
// Access token

let renewal: Promise<string | null> | null = null;
let loginMemo: { password: string; until: number; error: unknown } | null = null;

async function refresh(refreshToken: string): Promise<string | null> {
  const r = await panelFetch("/auth/client/refresh", jsonInit("POST", { refreshToken }));
  if (!isObj(r) || typeof r.accessToken !== "string" || !r.accessToken) return null;
  const old = getStoredSession() ?? {};
  await storeSession({ ...old, accessToken: r.accessToken });
  return r.accessToken;
}

function memoDelay(err: PanelError): number {
  const s = err.status;
  if (s === 429) return err.retryAfter !== undefined ? err.retryAfter * 1000 : 60_000;
  if (s === 401 || s === 403) return 300_000;
  return 30_000;
}

/** Signs in again with the selected account's code; held back after a recent refusal. */
async function loginAgain(): Promise<PanelSession | null> {
  await loadDocument();
  const entry = getActiveEntrySync();
  const username = entry?.username;
  const password = entry?.password;
  if (!username || !password) return null;
  if (loginMemo && loginMemo.password === password && loginMemo.until > timing.now()) throw loginMemo.error;
  let session: PanelSession | null;
  try {
    session = await panelLogin(username, password);
  } catch (e) {
    const status = (e as PanelError)?.status;
    if (typeof status === "number") loginMemo = { password, until: timing.now() + memoDelay(e as PanelError), error: e };
    throw e;
  }
  loginMemo = null;
  if (session) await storeSession(session);
  return session;
}

async function renewAccessToken(): Promise<string | null> {
  const stored = getStoredSession();
  if (stored?.refreshToken) {
    try {
      const token = await refresh(stored.refreshToken);
      if (token) return token;
    } catch (e) {
      if ((e as PanelError)?.status !== 401) throw e;
      logger.warn("[qz:panel] refresh token refused, logging in again");
    }
  }
  // Nothing stored: the credential store is left alone (waking it may ask the user to unlock it).
  if (stored) await clearSession();
  const session = await loginAgain();
  return session?.accessToken ?? null;
}

/** A usable access token: the stored one while it has more than a minute left, else renewed. */
async function getAccessToken(): Promise<string | null> {
  await loadDocument();
  const stored = getStoredSession();
  if (stored?.accessToken && accessTokenExpiry(stored.accessToken) - timing.now() > ACCESS_RENEW_MARGIN_MS) {
    return stored.accessToken;
  }
  if (!renewal) {
    renewal = renewAccessToken().finally(() => {
      renewal = null;
    });
  }
  return renewal;
}

function withBearer(init: PanelInit, token: string): PanelInit {
  return { ...init, headers: { ...(init.headers ?? {}), Authorization: `Bearer ${token}` } };
}

// One authenticated portal call with one retry after a 401; without a session, null or (when the
// caller must not take silence for success) a failure.
async function callPanel<T>(path: string, init: PanelInit, sessionRequired: boolean): Promise<T | null> {
  for (let attempt = 1; ; attempt++) {
    const token = await getAccessToken();
    if (!token) {
      if (sessionRequired) throw Object.assign(new Error("not signed in to the portal"), { name: "PanelError" });
      return null;
    }
    try {
      return (await panelFetch(getEndpoint("app") + path, withBearer(init, token))) as T;
    } catch (e) {
      if ((e as PanelError)?.status !== 401 || attempt >= 2) throw e;
      if (getStoredSession()?.accessToken === token) await clearSession();
    }
  }
}

/** An authenticated portal call; null when no session can be had. One retry after a 401. */
export function panelApi<T = unknown>(path: string, init: PanelInit = {}): Promise<T | null> {
  return callPanel<T>(path, init, false);
}

/**
 * As `panelApi` for a call whose outcome the user is told: without a session (also once a 401 lost
 * it) it fails instead of answering null, so nothing unsent reads as sent.
 */
export function panelSend<T = unknown>(path: string, init: PanelInit = {}): Promise<T | null> {
  return callPanel<T>(path, init, true);
}

/** An authenticated GET of a text body; null on failure (renewal failures still reach the caller). */
export async function panelText(path: string): Promise<string | null> {
  for (let attempt = 1; ; attempt++) {
    const token = await getAccessToken();
    if (!token) return null;
    let res: Response;
    try {
      res = await providerFetch(panelApiBase() + getEndpoint("app") + path, {
        method: "GET",
        headers: { Authorization: `Bearer ${token}` },
      });
    } catch {
      return null;
    }
    if (res.ok) {
      try {
        return await res.text();
      } catch {
        return null;
      }
    }
    if (res.status !== 401 || attempt >= 2) return null;
    if (getStoredSession()?.accessToken === token) await clearSession();
  }
}

// ---------------------------------------------------------------------------------------------
// Playback token

let mintInFlight: Promise<string> | null = null;
let lastMintFailureAt = 0;
let refreshTimer: unknown = null;
let refreshTimerArmed = false;

/**
 * The expiry of a /token answer in milliseconds. A plain number small enough to be seconds is
 * taken as seconds; anything that is not a date gives now + 6 hours.
 */
export function parseExpiresAt(value: unknown, now: number): number {
  let ms = NaN;
  if (typeof value === "number" || (typeof value === "string" && /^\d+(\.\d+)?$/.test(value.trim()))) {
    const n = Number(value);
    ms = n < 1e11 ? n * 1000 : n;
  } else if (typeof value === "string" && value.trim()) {
    ms = Date.parse(value);
  }
  return Number.isFinite(ms) ? ms : now + PLAYBACK_DEFAULT_LIFETIME_MS;
}

function armRefreshTimer(expiresAt: number): void {
  if (refreshTimer !== null) timing.clearTimeout(refreshTimer);
  const delay = Math.max(PLAYBACK_MIN_REARM_MS, expiresAt - PLAYBACK_REFRESH_LEAD_MS - timing.now());
  refreshTimerArmed = true;
  const handle = timing.setTimeout(() => void onRefreshTimer(handle), delay);
  refreshTimer = handle;
}

async function onRefreshTimer(handle: unknown): Promise<void> {
  if (refreshTimer !== handle) return;
  refreshTimer = null;
  refreshTimerArmed = false;
  const before = getValidPlaybackToken(timing.now())?.token ?? null;
  await ensurePlaybackToken();
  if (refreshTimerArmed) return;
  const after = getValidPlaybackToken(timing.now());
  if (after && after.token === before) {
    refreshTimerArmed = true;
    const h = timing.setTimeout(() => void onRefreshTimer(h), PLAYBACK_MIN_REARM_MS);
    refreshTimer = h;
  }
}

async function mintPlaybackToken(fallback: string): Promise<string> {
  if (mintInFlight) return mintInFlight;
  if (lastMintFailureAt && timing.now() - lastMintFailureAt < MINT_PAUSE_AFTER_FAILURE_MS) return fallback;
  mintInFlight = (async () => {
    try {
      const device = getDeviceId();
      const r = await panelApi<Record<string, unknown>>("/token", jsonInit("POST", { deviceId: device }));
      if (!isObj(r) || typeof r.token !== "string" || !r.token) throw new Error("no token in the answer");
      const now = timing.now();
      const expiresAt = parseExpiresAt(r.expiresAt, now);
      await storePlaybackToken({ token: r.token, expiresAt, device, mintedAt: now });
      armRefreshTimer(expiresAt);
      logger.info("[qz:panel] playback token minted, valid until", new Date(expiresAt).toISOString());
      return r.token;
    } catch (e) {
      lastMintFailureAt = timing.now();
      logger.warn("[qz:panel] playback token failed:", e instanceof Error ? e.message : String(e));
      return fallback;
    }
  })().finally(() => {
    mintInFlight = null;
  });
  return mintInFlight;
}

/**
 * The playback token: the stored one while it was minted for this device and has more than 30
 * minutes left (or was minted within the last minute, so a short-lived token is not minted again
 * and again); otherwise a new one. Never throws: a failed mint gives the old token or "".
 */
export async function ensurePlaybackToken(): Promise<string> {
  try {
    await loadDocument();
  } catch {
    /* the stored records may still be readable */
  }
  const now = timing.now();
  const valid = getValidPlaybackToken(now);
  if (valid && valid.device === getDeviceId()) {
    const fresh = valid.expiresAt - now > PLAYBACK_REFRESH_LEAD_MS;
    const justMinted = typeof valid.mintedAt === "number" && now - valid.mintedAt >= 0 && now - valid.mintedAt < PLAYBACK_MIN_REARM_MS;
    if (fresh || justMinted) {
      if (!refreshTimerArmed) armRefreshTimer(valid.expiresAt);
      return valid.token;
    }
  }
  return mintPlaybackToken(getStoredPlaybackToken()?.token ?? "");
}

/** Mints a new playback token whatever the stored one. */
export async function forceRenewPlaybackToken(): Promise<string> {
  try {
    await loadDocument();
  } catch {
    /* ignored */
  }
  return mintPlaybackToken(getStoredPlaybackToken()?.token ?? "");
}

/** Stops the refresh timer and forgets renewals and memos (after sign-out). */
export function resetPanelSessionState(): void {
  if (refreshTimer !== null) timing.clearTimeout(refreshTimer);
  refreshTimer = null;
  refreshTimerArmed = false;
  renewal = null;
  loginMemo = null;
  mintInFlight = null;
  lastMintFailureAt = 0;
}

export const __resetPanelApiForTests = resetPanelSessionState;
