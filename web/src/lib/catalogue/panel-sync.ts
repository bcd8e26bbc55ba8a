// Synchronisation of the operator's catalogue with the portal: the delta feed paged from a stored
// cursor and merged into the cached lists, category renames (with the category preferences),
// the reconcile against the entitled ids, and the adoption of plain Xtream lists.
import { logger } from "../core/logger";
import { setKidsCategories } from "../core/profile";
import { normalizeSearchText } from "../core/search-text";
import { panelApi } from "../portal/api";
import { upgradeBackdropUrl } from "../xtream/normalize";
import { ensurePrefsLoaded, getAllowedCategories, getHiddenCategories, resetStaleCategoryFilters, setAllowedCategories, setCategoryHidden } from "../settings/prefs";
import { getCachedRaw, hydrate, invalidateMany, isStored, setCached } from "./cache";
import { measureSince, now as perfNow, timed } from "./timing";
import { storeArabicCategoryNames } from "./categories";
import { CATALOG_KINDS, DAY_MS, PANEL_CATALOG_TTL_MS, type CatalogKind } from "./kinds";
import { isObj } from "../core/values";

export { PANEL_CATALOG_TTL_MS } from "./kinds";
export { isPanelEntry } from "../portal/endpoints";

export const SYNC_PAGE_SIZE = 500;
export const SYNC_MAX_PAGES = 200;
export const RECONCILE_EVERY_MS = 12 * 3_600_000;
export const DEFAULT_LOOKBACK_MS = DAY_MS;
export const SCHEMA_VERSION = 4;
export const FIRST_CURSOR = "1970-01-01T00:00:00.000Z|0";
export const RESTORE_AGE_MS = 7 * DAY_MS;

export const cursorKey = (id: string) => `qz_panel_cursor:${id}`;
export const reconciledKey = (id: string) => `qz_panel_reconciled:${id}`;
export const schemaKey = (id: string) => `qz_panel_schema:${id}`;
export const categoryNamesKey = (id: string) => `qz_panel_category_names:${id}`;

export const syncTiming = { now: (): number => Date.now() };

type Row = Record<string, unknown>;
type Obj = Record<string, unknown>;
type Lists = Record<CatalogKind, Row[]>;
export type Renames = Map<string, Map<string, string>>;


function readLocal(key: string): string | null {
  return localStorage.getItem(key);
}

function writeLocal(key: string, value: string, failure: string): void {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    logger.warn(failure, e);
  }
}

/** The stored schema marker; a marker that cannot be read counts as current. */
function schemaMarker(entryId: string): number {
  try {
    const v = readLocal(schemaKey(entryId));
    if (v === null) return 0;
    const n = Number(v);
    return Number.isFinite(n) ? n : SCHEMA_VERSION;
  } catch {
    return SCHEMA_VERSION;
  }
}

function setSchemaMarker(entryId: string, on: boolean): void {
  try {
    if (on) localStorage.setItem(schemaKey(entryId), String(SCHEMA_VERSION));
    else localStorage.removeItem(schemaKey(entryId));
  } catch {
    /* ignored */
  }
}

function storedCategoryNames(entryId: string): Record<string, string> {
  try {
    const v = JSON.parse(readLocal(categoryNamesKey(entryId)) ?? "null");
    return isObj(v) ? (v as Record<string, string>) : {};
  } catch {
    return {};
  }
}

/** Old name → new name per kind; null when an old name was shared by two categories of a kind. */
export function categoryRenames(stored: Record<string, string>, fresh: Record<string, string>): Renames | null {
  const shared = new Map<string, Map<string, number>>();
  for (const [key, name] of Object.entries(stored)) {
    const kind = key.slice(0, key.indexOf(":"));
    let counts = shared.get(kind);
    if (!counts) shared.set(kind, (counts = new Map()));
    counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  const out: Renames = new Map();
  for (const [key, name] of Object.entries(fresh)) {
    const old = stored[key];
    if (old === undefined || old === name) continue;
    const kind = key.slice(0, key.indexOf(":"));
    if ((shared.get(kind)?.get(old) ?? 0) > 1) {
      logger.info("[qz:panel] a shared category name was renamed - paging the whole catalog");
      return null;
    }
    let m = out.get(kind);
    if (!m) out.set(kind, (m = new Map()));
    m.set(old, name);
  }
  return out;
}

function liveNorm(row: Row): string {
  const names = [row.name, ...(Array.isArray(row.altNames) ? row.altNames : [])].join(" ");
  return normalizeSearchText(`${names} ${row.category ?? ""}`);
}

function titleNorm(row: Row): string {
  const names = [row.name, ...(Array.isArray(row.altNames) ? row.altNames : [])].join(" ");
  return normalizeSearchText(`${names} ${row.category ?? ""} ${row.year ?? ""}`);
}

/** Relabels the rows of renamed categories (new row objects); true when any row changed. */
export function applyCategoryRenames(lists: Partial<Lists>, renames: Renames): boolean {
  let changed = false;
  for (const kind of CATALOG_KINDS) {
    const map = renames.get(kind);
    const list = lists[kind];
    if (!map?.size || !Array.isArray(list)) continue;
    for (let i = 0; i < list.length; i++) {
      const row = list[i];
      const next = typeof row?.category === "string" ? map.get(row.category) : undefined;
      if (next === undefined) continue;
      const copy: Row = { ...row, category: next };
      copy.norm = kind === "live" ? liveNorm(copy) : titleNorm(copy);
      list[i] = copy;
      changed = true;
    }
  }
  return changed;
}

const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));
const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : []);

/** The cached row of a delta item; `existing` is the row it replaces (for the channel number). */
export function rowFromItem(item: Obj, categories: Record<string, string>, existing?: Row): Row {
  const kind = item.kind as CatalogKind;
  const category = categories[`${kind}:${item.categoryId}`] ?? "";
  const altNames = strings(item.altNames);
  if (kind === "live") {
    const row: Row = { id: item.id, name: text(item.name), category, logo: item.logo ? String(item.logo) : null };
    if (item.epgId) row.tvgId = String(item.epgId);
    if (existing?.chno !== undefined) row.chno = existing.chno;
    row.altNames = altNames;
    row.norm = liveNorm(row);
    const days = Number(item.catchupDays);
    row.tvArchive = item.catchupDays !== undefined && item.catchupDays !== null && item.catchupDays !== "" ? 1 : 0;
    row.tvArchiveDuration = Number.isFinite(days) ? days : 0;
    return row;
  }
  const row: Row = {
    id: item.id,
    name: text(item.name),
    logo: item.logo ? String(item.logo) : null,
    year: text(item.year),
    rating: text(item.rating),
  };
  if (kind === "vod") row.duration = text(item.durationSecs);
  Object.assign(row, {
    category,
    plot: text(item.plot),
    backdrop: upgradeBackdropUrl(item.backdrop ? String(item.backdrop) : null),
    genres: Array.isArray(item.genres) ? item.genres : [],
    popularity: item.popularity ?? null,
    voteCount: item.voteCount ?? null,
    audioLangs: item.audioLangs ?? null,
    subLangs: item.subLangs ?? null,
    ageRating: item.ageRating ?? null,
    language: item.language ?? null,
    added: Number(item.added) || 0,
    altNames,
  });
  if (kind === "series") {
    row.seasonCount = item.seasonCount ?? null;
    row.lastEpisodeAt = item.lastEpisodeAt ?? null;
  }
  row.norm = titleNorm(row);
  return row;
}

function sameRow(a: Row, b: Row): boolean {
  const keys = Object.keys(b);
  if (Object.keys(a).length !== keys.length) return false;
  for (const k of keys) {
    const x = a[k];
    const y = b[k];
    if (x === y) continue;
    if (typeof x !== "object" || typeof y !== "object" || x === null || y === null || JSON.stringify(x) !== JSON.stringify(y)) return false;
  }
  return true;
}

/** The entitled ids per kind: per-kind lists when the answer has them, else one set for every kind. */
export function entitledIds(answer: unknown): Partial<Record<CatalogKind, Set<string>>> | null {
  if (Array.isArray(answer)) {
    if (answer.every((x) => isObj(x) && typeof x.kind === "string")) {
      const out: Partial<Record<CatalogKind, Set<string>>> = {};
      if (!answer.length) return Object.fromEntries(CATALOG_KINDS.map((k) => [k, new Set<string>()]));
      for (const x of answer as Obj[]) {
        const k = x.kind as CatalogKind;
        if (!CATALOG_KINDS.includes(k)) continue;
        (out[k] ??= new Set()).add(String(x.id));
      }
      return out;
    }
    const all = new Set(answer.filter((x) => typeof x === "number" || typeof x === "string").map(String));
    return { live: all, vod: all, series: all };
  }
  if (isObj(answer) && CATALOG_KINDS.some((k) => Array.isArray(answer[k]))) {
    const out: Partial<Record<CatalogKind, Set<string>>> = {};
    for (const k of CATALOG_KINDS) if (Array.isArray(answer[k])) out[k] = new Set((answer[k] as unknown[]).map(String));
    return out;
  }
  return null;
}

async function moveCategoryPrefs(entryId: string, renames: Renames): Promise<void> {
  try {
    await ensurePrefsLoaded();
    for (const [kind, map] of renames) {
      const prefKinds = kind === "live" ? ["live", "epg"] : [kind];
      for (const pk of prefKinds) {
        const hidden = getHiddenCategories(entryId, pk);
        for (const [oldName, newName] of map) {
          if (!hidden.has(oldName)) continue;
          setCategoryHidden(entryId, pk, oldName, false);
          setCategoryHidden(entryId, pk, newName, true);
        }
        const allowed = getAllowedCategories(entryId, pk);
        if ([...map.keys()].some((n) => allowed.has(n))) {
          setAllowedCategories(entryId, pk, [...allowed].map((n) => map.get(n) ?? n));
        }
      }
    }
  } catch (e) {
    logger.warn("[qz:panel] category prefs migration failed:", e);
  }
}

interface PortalCategory {
  id: unknown;
  name?: unknown;
  nameAr?: unknown;
  isKids?: unknown;
}

export interface SyncResult {
  live: Row[];
  vod: Row[];
  series: Row[];
  changed: boolean;
}

interface Delta {
  cats: Record<string, PortalCategory[]>;
  names: Record<string, string>;
  renames: Renames | null;
  full: boolean;
  cursor: string;
  items: Obj[];
  /** The entitled ids per kind when the reconcile was due and they came. */
  entitled: Partial<Record<CatalogKind, Set<string>>> | null;
}

/** The portal's side of a delta: categories, then the delta pages from the stored cursor; null when it fails. */
async function fetchDelta(entryId: string): Promise<Delta | null> {
  let cats: Record<string, PortalCategory[]>;
  try {
    const answer = await panelApi<Record<string, unknown>>("/categories");
    if (!isObj(answer)) throw new Error("no categories");
    cats = Object.fromEntries(CATALOG_KINDS.map((k) => [k, Array.isArray(answer[k]) ? (answer[k] as PortalCategory[]).filter(isObj) : []]));
  } catch (e) {
    logger.warn("[qz:panel] categories fetch failed:", e);
    return null;
  }
  const names: Record<string, string> = {};
  for (const k of CATALOG_KINDS) for (const c of cats[k]) names[`${k}:${c.id}`] = String(c.name ?? "").trim();

  const renames = categoryRenames(storedCategoryNames(entryId), names);
  const full = renames === null || schemaMarker(entryId) < SCHEMA_VERSION;
  let stored: string | null = null;
  if (!full) {
    try {
      stored = readLocal(cursorKey(entryId));
    } catch {
      stored = null;
    }
  }
  let cursor: string = full ? FIRST_CURSOR : stored || `${new Date(syncTiming.now() - DEFAULT_LOOKBACK_MS).toISOString()}|0`;

  // The entitled ids at most every 12 hours, asked for beside the delta pages.
  let lastReconcile = 0;
  try {
    lastReconcile = Number(readLocal(reconciledKey(entryId))) || 0;
  } catch {
    /* counts as never */
  }
  const entitled =
    syncTiming.now() - lastReconcile >= RECONCILE_EVERY_MS
      ? panelApi<unknown>("/ids").then(entitledIds, (e) => {
          logger.warn("[qz:panel] reconcile failed:", e);
          return null;
        })
      : Promise.resolve(null);

  const items: Obj[] = [];
  try {
    for (let page = 0; page < SYNC_MAX_PAGES; page++) {
      const answer: Obj | null = await panelApi<Obj>(`/sync?cursor=${encodeURIComponent(cursor)}&limit=${SYNC_PAGE_SIZE}`);
      if (answer === null) return null;
      const got = Array.isArray(answer?.items) ? (answer.items as unknown[]).filter(isObj) : [];
      items.push(...got);
      if (typeof answer?.nextCursor === "string" && answer.nextCursor) cursor = answer.nextCursor;
      if (answer?.done || got.length === 0) break;
    }
  } catch (e) {
    logger.warn("[qz:panel] delta sync failed:", e);
    return null;
  }
  return { cats, names, renames, full, cursor, items, entitled: await entitled };
}

/** One delta synchronisation; null when it cannot run (the caller then loads the catalogue whole). */
export async function syncPanelCatalog(entryId: string): Promise<SyncResult | null> {
  // Nothing is asked of the portal unless all three lists are stored; the lists are then read
  // while the portal answers.
  const stored = await Promise.all(CATALOG_KINDS.map((k) => isStored(entryId, k)));
  if (stored.includes(false)) return null;
  const read = timed("qz:panel:read", () => Promise.all(CATALOG_KINDS.map((k) => hydrate(entryId, k))));
  const delta = await timed("qz:panel:fetch", () => fetchDelta(entryId));
  await read;
  const cached = CATALOG_KINDS.map((k) => getCachedRaw<Row[]>(entryId, k));
  if (!delta || cached.some((c) => !c || !Array.isArray(c.data))) return null;
  const started = perfNow();
  const lists = Object.fromEntries(CATALOG_KINDS.map((k, i) => [k, [...cached[i]!.data]])) as Lists;
  const changedKinds = new Set<CatalogKind>();
  const { cats, names, renames, full, items } = delta;
  const { cursor } = delta;
  const allCats = CATALOG_KINDS.flatMap((k) => cats[k]);
  storeArabicCategoryNames(allCats);
  if (allCats.some((c) => typeof c.isKids === "boolean")) {
    setKidsCategories(allCats.filter((c) => c.isKids === true).map((c) => String(c.name ?? "").trim()));
  }

  if (renames && renames.size && applyCategoryRenames(lists, renames)) {
    for (const k of CATALOG_KINDS) changedKinds.add(k);
    logger.info("[qz:panel] category renamed - relabelled its titles");
  }

  // Merge
  let merged = 0;
  const positions = new Map<CatalogKind, Map<string, number>>();
  const positionsOf = (k: CatalogKind) => {
    let m = positions.get(k);
    if (!m) {
      m = new Map();
      lists[k].forEach((r, i) => m!.set(String(r.id), i));
      positions.set(k, m);
    }
    return m;
  };
  const seriesDetails: string[] = [];
  for (const item of items) {
    const kind = item.kind as CatalogKind;
    if (!CATALOG_KINDS.includes(kind)) continue;
    const pos = positionsOf(kind);
    const at = pos.get(String(item.id));
    const row = rowFromItem(item, names, at !== undefined ? lists[kind][at] : undefined);
    if (kind === "series") seriesDetails.push(`series_info_${item.id}`);
    // A row that reads the same is kept as it is: its list (and its stored chunk) stays unchanged.
    if (at !== undefined && sameRow(lists[kind][at], row)) continue;
    if (at !== undefined) lists[kind][at] = row;
    else {
      pos.set(String(item.id), lists[kind].length);
      lists[kind].push(row);
    }
    changedKinds.add(kind);
    merged++;
  }
  if (merged) logger.info(`[qz:panel] delta sync merged ${merged} changed items`);
  // The details of every series the delta names are stale now (one transaction for all).
  await invalidateMany(entryId, seriesDetails);

  // Reconcile
  if (delta.entitled) {
    let dropped = 0;
    for (const k of CATALOG_KINDS) {
      const allowed = delta.entitled[k];
      if (!allowed) continue;
      const before = lists[k].length;
      lists[k] = lists[k].filter((r) => allowed.has(String(r.id)));
      dropped += before - lists[k].length;
    }
    writeLocal(reconciledKey(entryId), String(syncTiming.now()), "[qz:panel] reconcile stamp write failed:");
    if (dropped) {
      logger.info(`[qz:panel] reconcile dropped ${dropped} rows no longer entitled`);
      for (const k of CATALOG_KINDS) changedKinds.add(k);
    }
  }

  if (renames && renames.size) await moveCategoryPrefs(entryId, renames);
  for (const k of CATALOG_KINDS) {
    if (!cats[k].length) continue;
    const current = cats[k].map((c) => String(c.name ?? "").trim());
    if (resetStaleCategoryFilters(entryId, k, current)) {
      logger.info(`[qz:panel] category filter for ${k} no longer matched anything - cleared`);
    }
  }
  if (Object.keys(names).length) writeLocal(categoryNamesKey(entryId), JSON.stringify(names), "[qz:panel] category names write failed:");
  if (full) setSchemaMarker(entryId, true);

  measureSince("qz:panel:merge", started);
  // Written before the answer (a few changed rows are one patch record of a large list).
  const changed = changedKinds.size > 0;
  const writing = perfNow();
  for (const [i, k] of CATALOG_KINDS.entries()) {
    if (changedKinds.has(k)) await setCached(entryId, k, lists[k], PANEL_CATALOG_TTL_MS);
    else if (changed && syncTiming.now() - cached[i]!.fetchedAt > RESTORE_AGE_MS) await setCached(entryId, k, cached[i]!.data, PANEL_CATALOG_TTL_MS);
  }
  measureSince("qz:panel:write", writing);
  // The cursor moves only once the lists it covers are stored: a page closed earlier asks again.
  writeLocal(cursorKey(entryId), cursor, "[qz:panel] delta cursor write failed:");
  return {
    live: changedKinds.has("live") ? lists.live : cached[0]!.data,
    vod: changedKinds.has("vod") ? lists.vod : cached[1]!.data,
    series: changedKinds.has("series") ? lists.series : cached[2]!.data,
    changed,
  };
}

const REFILL_FIELDS = ["backdrop", "genres", "plot", "popularity", "voteCount", "seasonCount", "lastEpisodeAt", "audioLangs", "subLangs", "ageRating", "language"];

function emptyValue(field: string, v: unknown): boolean {
  if (field === "genres") return !Array.isArray(v) || v.length === 0;
  return v === null || v === undefined || v === "";
}

/**
 * Keeps the portal metadata of cached rows when a plain Xtream list without it replaces them;
 * marks the entry's schema current for a complete list and clears it otherwise.
 */
/** Whether every title of a list carries the portal's metadata (then nothing is taken from the cache). */
export function isCompleteTitleList(rows: unknown): boolean {
  return Array.isArray(rows) && rows.length > 0 && rows.every((r) => isObj(r) && "voteCount" in r && r.language !== undefined);
}

export function adoptXtreamRefill<T>(entryId: string, kind: string, rows: T): T {
  if (!Array.isArray(rows)) return rows;
  const complete = isCompleteTitleList(rows);
  setSchemaMarker(entryId, complete);
  if (complete || rows.length === 0) return rows;
  const cached = getCachedRaw<Row[]>(entryId, kind)?.data;
  if (!Array.isArray(cached) || !cached.length) return rows;
  const byId = new Map<string, Row>();
  for (const r of cached) if (isObj(r)) byId.set(String(r.id), r);
  for (const r of rows as Row[]) {
    if (!isObj(r)) continue;
    const old = byId.get(String(r.id));
    if (!old) continue;
    for (const f of REFILL_FIELDS) {
      if (old[f] !== undefined && emptyValue(f, r[f])) r[f] = old[f];
    }
  }
  return rows;
}
