// Signing in with an activation code: cleaning the code, the portal's answer turned into a status
// line, and keeping the account once the portal said yes.
import { logger } from "../core/logger";
import { getActiveLocale } from "../i18n";
import { ensurePlaybackToken, keepPanelSession, tryActivationCode, type PanelError, type PanelSession } from "../portal/api";
import { addEntry, getEntries, PANEL_SERVER_URL, signOut, updateEntry, type PlaylistEntry } from "./playlists";
import { panelServerUrl } from "./playlist-doc";
import { wiring } from "../core/registry";
import { withLimit } from "../core/async";

export const WELCOME_FLAG = "qz_welcome";
export const ACCOUNT_TITLE = "Plim TV";
export const CODE_MAX_LENGTH = 64;
export const TOKEN_WAIT_MS = 5_000;

export type StatusKind = "info" | "active" | "expired" | "unavailable";

export interface LoginStatus {
  kind: StatusKind;
  key: string;
  params?: Record<string, string | number>;
}

// White space, zero-width characters, direction marks and embeddings, isolates, byte-order mark.
const INVISIBLE = /[\s\u200B-\u200F\u202A-\u202E\u2066-\u2069\uFEFF]/g;

export function cleanActivationCode(raw: unknown): string {
  return String(raw ?? "").replace(INVISIBLE, "");
}

function formatDate(iso: string): string {
  const [y, m, d] = iso.split("-").map(Number);
  const date = new Date(y, m - 1, d);
  if (Number.isNaN(date.getTime())) return iso;
  try {
    return new Intl.DateTimeFormat(getActiveLocale(), { dateStyle: "long" }).format(date);
  } catch {
    return iso;
  }
}

/** The status line for a failed sign-in (first matching row wins). */
export function loginErrorStatus(error: unknown): LoginStatus {
  const e = (error ?? {}) as PanelError;
  const body = e.body && typeof e.body === "object" ? (e.body as Record<string, unknown>) : {};
  const code = typeof body.code === "string" ? body.code : "";
  const message = typeof body.message === "string" ? body.message.toLowerCase() : "";
  const status = typeof e.status === "number" ? e.status : undefined;
  const is = (c: string, m: string) => code === c || message.startsWith(m);

  if (is("subscription_expired", "subscription expired")) {
    const date = /(\d{4}-\d{2}-\d{2})/.exec(typeof body.message === "string" ? body.message : "")?.[1];
    return date
      ? { kind: "expired", key: "login.status.expiredOn", params: { date: formatDate(date) } }
      : { kind: "expired", key: "login.status.expired" };
  }
  if (is("subscription_disabled", "subscription disabled")) return { kind: "expired", key: "login.status.disabled" };
  if (is("subscription_banned", "subscription banned")) return { kind: "expired", key: "login.status.banned" };
  if (code === "account_inactive") return { kind: "expired", key: "login.status.inactive" };
  if (code === "rate_limited" || status === 429) {
    return { kind: "unavailable", key: "login.status.rateLimitedIn", params: { n: e.retryAfter ?? 60 } };
  }
  if (code === "invalid_credentials" || status === 401 || status === 400) return { kind: "unavailable", key: "login.status.invalidCode" };
  if (status === undefined || status === 502 || status === 503 || status === 504) return { kind: "unavailable", key: "login.status.unavailable" };
  return { kind: "unavailable", key: "login.status.httpError", params: { status } };
}

/**
 * Keeps the account the portal accepted: the same code updates its entry in place, another one
 * signs the device out first. Then the session is kept and a playback token asked for.
 */
export async function keepAccount(code: string, session: PanelSession): Promise<PlaylistEntry | null> {
  const server = PANEL_SERVER_URL || panelServerUrl();
  const account = { type: "xtream", title: ACCOUNT_TITLE, serverUrl: server, username: code, password: code };
  const entries = await getEntries();
  let entry: PlaylistEntry | null;
  if (entries[0] && entries[0].password === code) {
    entry = await updateEntry(entries[0]._id, account);
  } else {
    if (entries.length) {
      const failed = await signOut();
      if (failed.length) throw new Error(`sign-out incomplete: ${failed.join(", ")}`);
    }
    entry = await addEntry(account);
  }
  const { clearEpgCache } = wiring;
  if (entry && clearEpgCache) {
    try {
      await clearEpgCache(entry._id);
    } catch (e) {
      logger.warn("[activation] guide cache clear failed", e);
    }
  }
  await keepPanelSession(session);
  await withLimit(ensurePlaybackToken(), TOKEN_WAIT_MS);
  try {
    sessionStorage.setItem(WELCOME_FLAG, "1");
  } catch {
    /* the profile gate then opens only when it must */
  }
  return entry;
}

export type ActivationResult = { ok: true } | { ok: false; status: LoginStatus };

/** Checks the code with the portal and keeps the account; never throws. */
export async function activate(code: string): Promise<ActivationResult> {
  let session: PanelSession;
  try {
    session = await tryActivationCode(code);
  } catch (e) {
    return { ok: false, status: loginErrorStatus(e) };
  }
  try {
    await keepAccount(code, session);
    return { ok: true };
  } catch (e) {
    logger.error("[activation] submit failed", e);
    return { ok: false, status: { kind: "unavailable", key: "login.status.unavailable" } };
  }
}
