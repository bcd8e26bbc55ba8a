// The health snapshot of a playlist, from what is cached: account, catalogue lists, guide, requests.
import { logger } from "../core/logger";
import { getProviderStats } from "../core/net";
import { ensureUserInfo, getCachedUserInfoSync } from "../portal/account-info";
import type { PlaylistHealth } from "../core/registry";
import { getCached } from "../catalogue/cache";
import { getLoadedEpg } from "../guide/guide";

export const healthTiming = { now: (): number => Date.now() };

function accountPart(playlistId: string, now: number): PlaylistHealth["account"] {
  const info = getCachedUserInfoSync(playlistId);
  const ui = (info?.user_info ?? null) as Record<string, unknown> | null;
  if (!ui) return { status: "unknown", activeConnections: null, maxConnections: 0, expDateMs: null, daysUntilExpiry: null };
  const exp = Number(ui.exp_date);
  const expDateMs = Number.isFinite(exp) && ui.exp_date !== null && ui.exp_date !== "" ? exp * 1000 : null;
  const statusText = typeof ui.status === "string" ? ui.status.trim() : "";
  let status: PlaylistHealth["account"]["status"] = "unknown";
  if (expDateMs !== null && expDateMs < now) status = "expired";
  else if (statusText.toLowerCase() === "active") status = "active";
  else if (statusText) status = "inactive";
  const active = Number(ui.active_cons);
  const max = Number(ui.max_connections);
  return {
    status,
    activeConnections: ui.active_cons !== undefined && ui.active_cons !== null && Number.isFinite(active) ? active : null,
    maxConnections: Number.isFinite(max) && max > 0 ? max : 0,
    expDateMs,
    daysUntilExpiry: expDateMs === null ? null : Math.floor((expDateMs - now) / 86_400_000),
  };
}

function catalogPart(playlistId: string, kind: string, now: number) {
  const v = getCached<unknown>(playlistId, kind);
  if (!v) return { fetchedAt: null, ageMs: null, itemCount: null };
  return { fetchedAt: v.fetchedAt, ageMs: typeof v.age === "number" ? v.age : now - v.fetchedAt, itemCount: Array.isArray(v.data) ? v.data.length : null };
}

export function getPlaylistHealth(playlistId: string): PlaylistHealth {
  const now = healthTiming.now();
  const live = getCached(playlistId, "live") ? catalogPart(playlistId, "live", now) : catalogPart(playlistId, "m3u", now);
  const guide = getLoadedEpg(playlistId);
  let withProgrammes = 0;
  if (guide) for (const l of guide.programmes.values()) if (l.length) withProgrammes++;
  const stats = getProviderStats();
  return {
    playlistId,
    fetchedAt: now,
    account: accountPart(playlistId, now),
    catalog: { live, vod: catalogPart(playlistId, "vod", now), series: catalogPart(playlistId, "series", now) },
    epg: guide ? { fetchedAt: guide.fetchedAt, ageMs: now - guide.fetchedAt, channelsWithProgrammes: withProgrammes } : { fetchedAt: null, ageMs: null, channelsWithProgrammes: 0 },
    provider: { lastSuccessAt: stats.lastSuccessAt, lastFailureAt: stats.lastFailureAt, lastError: stats.lastError, successes: stats.successes, failures: stats.failures },
  };
}

export async function refreshPlaylistHealth(playlistId: string, creds: { host?: string; user?: string; pass?: string }): Promise<PlaylistHealth> {
  if (creds?.host && creds.user && creds.pass) {
    try {
      await ensureUserInfo(creds, playlistId, { force: true });
    } catch (e) {
      logger.warn("[qz:playlist-health] account info refresh failed:", e);
    }
  }
  return getPlaylistHealth(playlistId);
}
