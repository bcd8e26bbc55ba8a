// Recently opened items per kind.
import { EMPTY, RECENTS_LIMIT, type RecentItem, fire, get, getOrCreate, k3, markDirty } from "./document";

export function getRecents(playlistId: string, kind: string): RecentItem[] {
  return [...((get(playlistId) ?? EMPTY)[`rec${k3(kind)}`])];
}

export function addRecent(playlistId: string, kind: string, id: unknown, name?: string | null, logo: string | null = null): void {
  if (!playlistId) return;
  const p = getOrCreate(playlistId);
  const K = k3(kind);
  const list = p[`rec${K}`];
  const now = Date.now();
  if (list.length && list[0].id === id) {
    list[0].ts = now;
    if (name) list[0].name = name;
    if (logo) list[0].logo = logo;
  } else {
    const rest = list.filter((r) => r.id !== id);
    p[`rec${K}`] = [{ id, name: name || "", logo: logo ?? null, ts: now }, ...rest].slice(0, RECENTS_LIMIT);
  }
  markDirty({ background: true });
  fire("qz:recents-changed", { playlistId, kind });
}

export function removeRecent(playlistId: string, kind: string, id: unknown): void {
  const p = get(playlistId);
  if (!p) return;
  const K = k3(kind);
  const next = p[`rec${K}`].filter((r) => r.id !== id);
  if (next.length === p[`rec${K}`].length) return;
  p[`rec${K}`] = next;
  markDirty();
  fire("qz:recents-changed", { playlistId, kind });
}
