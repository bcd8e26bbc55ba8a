// The portal session and the playback token, kept as secrets (never in plain storage).
import { logger } from "../core/logger";
import { deleteSecret, getSecretJson, setSecretJson } from "../accounts/secret-store";
import { isObj } from "../core/values";

export const PANEL_SESSION_KEY = "qz_panel_session";
export const PANEL_PLAYBACK_KEY = "qz_panel_playback";

export interface PanelSession {
  accessToken: string;
  refreshToken: string;
}

export interface PlaybackTokenRecord {
  token: string;
  /** Milliseconds since the epoch. */
  expiresAt: number;
  /** The device id the token was minted for. */
  device: string;
  /** When this page's code minted it (ms); lets a fresh token be reused instead of minted again. */
  mintedAt?: number;
}

export function getStoredSession(): Partial<PanelSession> | null {
  const v = getSecretJson<Record<string, unknown>>(PANEL_SESSION_KEY);
  if (!isObj(v)) return null;
  const out: Partial<PanelSession> = {};
  if (typeof v.accessToken === "string") out.accessToken = v.accessToken;
  if (typeof v.refreshToken === "string") out.refreshToken = v.refreshToken;
  return out;
}

export async function storeSession(session: Partial<PanelSession>): Promise<void> {
  if (!(await setSecretJson(PANEL_SESSION_KEY, session))) logger.warn("[qz:panel-token] panel session write failed:", "credential store refused");
}

export async function clearSession(): Promise<void> {
  if (!(await deleteSecret(PANEL_SESSION_KEY))) logger.warn("[qz:panel-token] panel session clear failed:", "credential store refused");
}

/** The stored record whenever it has a token, expired or not. */
export function getStoredPlaybackToken(): PlaybackTokenRecord | null {
  const v = getSecretJson<Record<string, unknown>>(PANEL_PLAYBACK_KEY);
  if (!isObj(v) || typeof v.token !== "string" || !v.token) return null;
  return {
    token: v.token,
    expiresAt: typeof v.expiresAt === "number" && Number.isFinite(v.expiresAt) ? v.expiresAt : 0,
    device: typeof v.device === "string" ? v.device : "",
    ...(typeof v.mintedAt === "number" ? { mintedAt: v.mintedAt } : {}),
  };
}

/** The stored record when it has a token that has not expired. */
export function getValidPlaybackToken(now: number = Date.now()): PlaybackTokenRecord | null {
  const r = getStoredPlaybackToken();
  return r && r.expiresAt > now ? r : null;
}

export async function storePlaybackToken(record: PlaybackTokenRecord): Promise<void> {
  try {
    if (!(await setSecretJson(PANEL_PLAYBACK_KEY, record))) throw new Error("credential store refused");
  } catch (e) {
    logger.warn("[qz:panel-token] playback token write failed:", e);
  }
}

export async function clearPlaybackToken(): Promise<void> {
  try {
    if (!(await deleteSecret(PANEL_PLAYBACK_KEY))) throw new Error("credential store refused");
  } catch (e) {
    logger.warn("[qz:panel-token] playback token clear failed:", e);
  }
}

/** Forgets both the portal session and the playback token (before another account is added). */
export async function clearPanelTokens(): Promise<void> {
  await clearPlaybackToken();
  try {
    if (!(await deleteSecret(PANEL_SESSION_KEY))) throw new Error("credential store refused");
  } catch (e) {
    logger.warn("[qz:panel-token] panel session clear failed:", e);
  }
}

/** Expiry of a three-part access token: its `exp` claim × 1000; 0 when it cannot be read. */
export function accessTokenExpiry(token: unknown): number {
  if (typeof token !== "string") return 0;
  const parts = token.split(".");
  if (parts.length !== 3) return 0;
  try {
    let b64 = parts[1].replace(/-/g, "+").replace(/_/g, "/");
    while (b64.length % 4) b64 += "=";
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder().decode(bytes));
    const exp = Number(claims?.exp);
    return Number.isFinite(exp) ? exp * 1000 : 0;
  } catch {
    return 0;
  }
}
