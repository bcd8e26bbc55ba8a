// The watchlist of films and series.
import { type WatchEntry, doc, fire, get, getOrCreate, markDirty, mergeMeta, wk } from "./document";

export function getWatchlist(playlistId: string, kind: string): Record<string, WatchEntry> {
  const K = wk(kind);
  const p = get(playlistId);
  return K && p ? { ...p[`watch${K}`] } : {};
}

export function isInWatchlist(playlistId: string, kind: string, id: unknown): boolean {
  const K = wk(kind);
  const p = get(playlistId);
  return !!K && !!p && Object.prototype.hasOwnProperty.call(p[`watch${K}`], String(id));
}

export function toggleWatchlist(playlistId: string, kind: string, id: unknown, meta?: { name?: string; logo?: string | null }): boolean {
  const K = wk(kind);
  if (!K || !playlistId || id === undefined || id === null || id === "") return false;
  const list = getOrCreate(playlistId)[`watch${K}`];
  const key = String(id);
  let onWatchlist: boolean;
  if (Object.prototype.hasOwnProperty.call(list, key)) {
    delete list[key];
    onWatchlist = false;
  } else {
    list[key] = { ts: Date.now(), name: meta?.name ?? "", logo: meta?.logo !== undefined ? meta.logo : null };
    onWatchlist = true;
  }
  markDirty();
  fire("qz:watchlist-changed", { playlistId, kind, id, onWatchlist });
  return onWatchlist;
}

export function updateWatchlistMeta(playlistId: string, kind: string, id: unknown, meta: { name?: string; logo?: string | null }): void {
  const K = wk(kind);
  const p = get(playlistId);
  if (!K || !p || !meta) return;
  const old = p[`watch${K}`][String(id)];
  if (!old) return;
  const next = mergeMeta(old, meta);
  if (next.name === old.name && next.logo === old.logo) return;
  p[`watch${K}`][String(id)] = { ts: old.ts, ...next };
  markDirty();
}

export function listAllWatchlist(): { playlistId: string; kind: "vod" | "series"; id: number; ts: number; name: string; logo: string | null }[] {
  const out: { playlistId: string; kind: "vod" | "series"; id: number; ts: number; name: string; logo: string | null }[] = [];
  for (const [playlistId, p] of doc) {
    for (const kind of ["vod", "series"] as const) {
      for (const [id, e] of Object.entries(p[`watch${wk(kind)!}`])) {
        out.push({ playlistId, kind, id: Number(id), ts: typeof e.ts === "number" ? e.ts : 0, name: e.name ?? "", logo: e.logo ?? null });
      }
    }
  }
  return out.sort((a, b) => b.ts - a.ts);
}
