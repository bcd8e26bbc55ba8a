// Category filters (hidden or allowed), their modes and orders, the guide's filter and the view sorts.
import { EMPTY, type Kind4, VIEW_SORTS, type ViewSort, fire, get, getOrCreate, k4, markDirty } from "./document";

export function getHiddenCategories(playlistId: string, kind: string): Set<string> {
  return new Set((get(playlistId) ?? EMPTY)[`hidden${k4(kind)}`]);
}

export function setCategoryHidden(playlistId: string, kind: string, categoryId: unknown, hidden: boolean): void {
  if (!playlistId) return;
  const set = getOrCreate(playlistId)[`hidden${k4(kind)}`];
  const id = String(categoryId);
  if (hidden === set.has(id)) return;
  if (hidden) set.add(id);
  else set.delete(id);
  markDirty();
  fire("qz:hidden-categories-changed", { playlistId, kind, categoryId: id, hidden });
}

export function getAllowedCategories(playlistId: string, kind: string): Set<string> {
  return new Set((get(playlistId) ?? EMPTY)[`allowed${k4(kind)}`]);
}

export function setCategoryAllowed(playlistId: string, kind: string, categoryId: unknown, allowed: boolean): void {
  if (!playlistId) return;
  const set = getOrCreate(playlistId)[`allowed${k4(kind)}`];
  const id = String(categoryId);
  if (allowed === set.has(id)) return;
  if (allowed) set.add(id);
  else set.delete(id);
  markDirty();
  fire("qz:allowed-categories-changed", { playlistId, kind, categoryId: id, allowed });
}

export function setAllowedCategories(playlistId: string, kind: string, ids: unknown[]): void {
  if (!playlistId) return;
  getOrCreate(playlistId)[`allowed${k4(kind)}`] = new Set(
    (ids ?? []).filter((x) => x !== undefined && x !== null).map(String),
  );
  markDirty();
  fire("qz:allowed-categories-changed", { playlistId, kind });
}

export function resetStaleCategoryFilters(playlistId: string, kind: string, currentIds: unknown[]): boolean {
  const p = get(playlistId);
  if (!p || !currentIds || !currentIds.length) return false;
  const current = new Set(currentIds.map(String));
  const K = k4(kind);
  let changed = false;
  for (const field of [`allowed${K}`, `hidden${K}`] as const) {
    const set = p[field as `allowed${Kind4}`];
    if (set.size && ![...set].some((id) => current.has(id))) {
      set.clear();
      changed = true;
    }
  }
  if (!changed) return false;
  markDirty();
  fire("qz:allowed-categories-changed", { playlistId, kind });
  fire("qz:hidden-categories-changed", { playlistId, kind });
  return true;
}

export function getCategoryMode(playlistId: string, kind: string): "hide" | "select" {
  return (get(playlistId) ?? EMPTY)[`catMode${k4(kind)}`] === "select" ? "select" : "hide";
}

export function setCategoryMode(playlistId: string, kind: string, mode: string): void {
  if (!playlistId) return;
  const m = mode === "select" ? "select" : "hide";
  const p = getOrCreate(playlistId);
  if (p[`catMode${k4(kind)}`] === m) return;
  p[`catMode${k4(kind)}`] = m;
  markDirty();
  fire("qz:category-mode-changed", { playlistId, kind, mode: m });
}

export function getCategorySort(playlistId: string, kind: string): "default" | "az" | "za" {
  return (get(playlistId) ?? EMPTY)[`catSort${k4(kind)}`] as "default" | "az" | "za";
}

export function setCategorySort(playlistId: string, kind: string, order: string): void {
  if (!playlistId) return;
  const m = ["default", "az", "za"].includes(order) ? order : "default";
  const p = getOrCreate(playlistId);
  if (p[`catSort${k4(kind)}`] === m) return;
  p[`catSort${k4(kind)}`] = m;
  markDirty();
  fire("qz:category-sort-changed", { playlistId, kind, mode: m });
}

export function isEpgSyncedWithLive(playlistId: string): boolean {
  return (get(playlistId) ?? EMPTY).syncEpgWithLive;
}

export function setEpgSyncWithLive(playlistId: string, on: unknown): void {
  if (!playlistId) return;
  const v = on !== false;
  const p = getOrCreate(playlistId);
  if (p.syncEpgWithLive === v) return;
  p.syncEpgWithLive = v;
  markDirty();
  fire("qz:epg-sync-changed", { playlistId, on: v });
}

export function epgFilterKind(playlistId: string): "live" | "epg" {
  return isEpgSyncedWithLive(playlistId) ? "live" : "epg";
}

export function getViewSort(playlistId: string, kind: string): string {
  const k = (["vod", "series", "live"].includes(kind) ? kind : null) as keyof ViewSort | null;
  const stored = k ? (get(playlistId) ?? EMPTY).viewSort[k] : null;
  if (k && stored && VIEW_SORTS[k].includes(stored)) return stored;
  return kind === "vod" || kind === "series" ? "added" : "default";
}

export function setViewSort(playlistId: string, kind: string, order: string): void {
  if (!playlistId || !["vod", "series", "live"].includes(kind)) return;
  const k = kind as keyof ViewSort;
  const m = VIEW_SORTS[k].includes(order) ? order : "default";
  const p = getOrCreate(playlistId);
  if (p.viewSort[k] === m) return;
  p.viewSort[k] = m;
  markDirty();
  fire("qz:view-prefs-changed", { playlistId, kind, mode: m });
}
