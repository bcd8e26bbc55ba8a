// Favourites: the ids per kind, their names and logos, and the order the user gave them.
import { EMPTY, type FavMeta, type PrefsKind, doc, fire, get, getOrCreate, k3, markDirty, mergeMeta, toId } from "./document";

export function getFavorites(playlistId: string, kind: string): Set<number> {
  return new Set((get(playlistId) ?? EMPTY)[`fav${k3(kind)}`]);
}

export function isFavorite(playlistId: string, kind: string, id: unknown): boolean {
  const p = get(playlistId);
  return !!p && p[`fav${k3(kind)}`].has(toId(id));
}

export function toggleFavorite(
  playlistId: string,
  kind: string,
  id: unknown,
  meta?: { name?: string; logo?: string | null },
): boolean {
  if (!playlistId || id === undefined || id === null || id === "") return false;
  const n = toId(id);
  if (!Number.isFinite(n)) return false;
  const p = getOrCreate(playlistId);
  const K = k3(kind);
  const favs = p[`fav${K}`];
  const metas = p[`favMeta${K}`];
  let isFav: boolean;
  if (favs.has(n)) {
    favs.delete(n);
    delete metas[String(n)];
    isFav = false;
  } else {
    favs.add(n);
    if (meta && (meta.name || meta.logo !== undefined)) metas[String(n)] = mergeMeta(metas[String(n)], meta);
    isFav = true;
  }
  markDirty();
  fire("qz:favorites-changed", { playlistId, kind, id: n, isFav });
  return isFav;
}

export function updateFavoriteMeta(playlistId: string, kind: string, id: unknown, meta: { name?: string; logo?: string | null }): void {
  const p = get(playlistId);
  const n = toId(id);
  if (!p || !meta || !p[`fav${k3(kind)}`].has(n)) return;
  const metas = p[`favMeta${k3(kind)}`];
  const old = metas[String(n)];
  const next = mergeMeta(old, meta);
  if (old && old.name === next.name && old.logo === next.logo) return;
  metas[String(n)] = next;
  markDirty();
}

export function getFavoriteMeta(playlistId: string, kind: string, id: unknown): FavMeta | null {
  const m = get(playlistId)?.[`favMeta${k3(kind)}`][String(toId(id))];
  return m ? { ...m } : null;
}

export function getFavoritesOrder(playlistId: string, kind: string): number[] {
  const p = get(playlistId);
  if (!p) return [];
  const K = k3(kind);
  const favs = p[`fav${K}`];
  const seen = new Set<number>();
  const out: number[] = [];
  for (const id of p[`favOrder${K}`]) if (favs.has(id) && !seen.has(id)) (seen.add(id), out.push(id));
  for (const id of favs) if (!seen.has(id)) (seen.add(id), out.push(id));
  return out;
}

export function setFavoritesOrder(playlistId: string, kind: string, ids: unknown[]): void {
  if (!playlistId) return;
  const p = getOrCreate(playlistId);
  const K = k3(kind);
  const favs = p[`fav${K}`];
  const seen = new Set<number>();
  const order: number[] = [];
  for (const raw of ids ?? []) {
    const n = toId(raw);
    if (Number.isFinite(n) && favs.has(n) && !seen.has(n)) (seen.add(n), order.push(n));
  }
  p[`favOrder${K}`] = order;
  markDirty();
  fire("qz:favorites-order-changed", { playlistId, kind });
}

export function moveFavorite(playlistId: string, kind: string, id: unknown, step: number): number[] {
  if ((step !== -1 && step !== 1) || !playlistId || id === undefined || id === null) return [];
  const order = getFavoritesOrder(playlistId, kind);
  const i = order.indexOf(toId(id));
  const j = i + step;
  if (i < 0 || j < 0 || j >= order.length) return order;
  [order[i], order[j]] = [order[j], order[i]];
  setFavoritesOrder(playlistId, kind, order);
  return order;
}

export function listOrderedFavorites(playlistId: string): { kind: PrefsKind; id: number }[] {
  const out: { kind: PrefsKind; id: number }[] = [];
  for (const kind of ["live", "vod", "series"] as PrefsKind[]) {
    for (const id of getFavoritesOrder(playlistId, kind)) out.push({ kind, id });
  }
  return out;
}

export function listAllOrderedFavorites(): { playlistId: string; kind: PrefsKind; id: number }[] {
  const out: { playlistId: string; kind: PrefsKind; id: number }[] = [];
  for (const playlistId of doc.keys()) for (const f of listOrderedFavorites(playlistId)) out.push({ playlistId, ...f });
  return out;
}
