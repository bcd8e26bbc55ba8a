// The account information of an Xtream source (the player API without an action): connections,
// expiry and the server the portal assigns for playback. Cached for an hour per entry, without
// the user name and password the reply repeats.
import { logger } from "../core/logger";
import { catalogueCache } from "../core/catalogue-cache";
import { serverInfoPlaybackUrl } from "../accounts/urls";
import { setPlaybackUrl } from "../accounts/playlists";
import { retryWithBackoff, xtreamApiFetch } from "../xtream/request";
import { HttpStatusError } from "../xtream/errors";
import { isObj } from "../core/values";

export { serverInfoPlaybackUrl } from "../accounts/urls";

export const USER_INFO_LOADED_EVENT = "qz:user-info-loaded";
export const USER_INFO_KIND = "user_info";
export const USER_INFO_TTL_MS = 3_600_000;

type Obj = Record<string, unknown>;

export interface AccountInfo {
  user_info?: Obj;
  server_info?: Obj;
  [k: string]: unknown;
}

/** The reply without the account's user name and password, so the cache never holds them. */
export function withoutCredentials(reply: unknown): unknown {
  if (!isObj(reply) || !isObj(reply.user_info)) return reply;
  const { username: _u, password: _p, ...userInfo } = reply.user_info;
  return { ...reply, user_info: userInfo };
}

export async function ensureUserInfo(
  creds: { host?: string; user?: string; pass?: string } | null | undefined,
  entryId: string | null | undefined,
  options: { force?: boolean } = {},
): Promise<AccountInfo | null> {
  if (!creds?.host || !creds.user || !creds.pass || !entryId) return null;
  try {
    const loader = () =>
      retryWithBackoff(async () => {
        const res = await xtreamApiFetch("", {}, { entryId });
        if (!res.ok) throw new HttpStatusError(res.status, `HTTP ${res.status} ${res.statusText}`);
        return withoutCredentials(await res.json());
      });
    const { data } = await catalogueCache().cachedFetch(entryId, USER_INFO_KIND, USER_INFO_TTL_MS, loader, options);
    const info = isObj(data) ? (data as AccountInfo) : null;
    const host = serverInfoPlaybackUrl(info?.server_info);
    if (host) {
      try {
        await setPlaybackUrl(entryId, host);
      } catch (e) {
        logger.warn("[qz:account-info] playback host update failed:", e);
      }
    }
    if (typeof document !== "undefined") {
      document.dispatchEvent(new CustomEvent(USER_INFO_LOADED_EVENT, { detail: { playlistId: entryId } }));
    }
    return info && Object.keys(info).length ? info : null;
  } catch (e) {
    logger.warn("[qz:account-info] fetch failed:", e instanceof Error ? e.message : String(e));
    return null;
  }
}

export function getCachedUserInfoSync(entryId: string | null | undefined): AccountInfo | null {
  if (!entryId) return null;
  const v = catalogueCache().getCachedRaw<AccountInfo>(entryId, USER_INFO_KIND);
  return v && isObj(v.data) ? v.data : null;
}

function userInfoField(entryId: string | null | undefined, field: string): unknown {
  const ui = getCachedUserInfoSync(entryId)?.user_info;
  return isObj(ui) ? ui[field] : undefined;
}

function decimal(v: unknown): number {
  if (typeof v === "number") return Number.isInteger(v) ? v : Math.trunc(v);
  if (typeof v === "string") return parseInt(v, 10);
  return NaN;
}

export function getMaxConnectionsSync(entryId: string | null | undefined): number {
  const n = decimal(userInfoField(entryId, "max_connections"));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function getActiveConnectionsSync(entryId: string | null | undefined): number {
  const n = decimal(userInfoField(entryId, "active_cons"));
  return Number.isFinite(n) && n >= 0 ? n : 0;
}

export function getExpirationMsSync(entryId: string | null | undefined): number | null {
  const n = decimal(userInfoField(entryId, "exp_date"));
  return Number.isFinite(n) ? n * 1000 : null;
}

export function getServerInfoSync(entryId: string | null | undefined): Obj | null {
  const si = getCachedUserInfoSync(entryId)?.server_info;
  return isObj(si) ? si : null;
}
