// The per-profile preferences document: favourites, watchlist, recents, progress, category
// filters, guide mapping and per-item scaling, per playlist. Held in memory; written 400 ms after
// the last change to local storage, a cookie and the shell's key-value store file.
import { isShellApp } from "../shell/bridge";
import { logger } from "../core/logger";
import { profileScopedKey } from "../core/profile";
import { loadStorePlugin, type KeyValueStore } from "../core/shell-plugins";
import { getProgressRetentionDays, normalizeVideoScale, VIDEO_SCALE_MODES } from "./settings";
import { isObj } from "../core/values";
import { readCookie } from "../core/cookies";

export const PREFS_KEY = "qz_prefs";
export const STORE_FILE = ".xtream.creds.json";
export const CHANNEL_EPG_CHANGED_EVENT = "qz:channel-epg-changed";
export const CHANNEL_VIDEO_SCALE_CHANGED_EVENT = "qz:channel-video-scale-changed";

const WRITE_DELAY_MS = 400;
const COOKIE_LIMIT = 3800;
const RECENTS_LIMIT = 30;
const PROGRESS_LIMIT = 200;
const DAY_MS = 86_400_000;

type Kind3 = "Live" | "Vod" | "Series";
type Kind4 = Kind3 | "Epg";
export type PrefsKind = "live" | "vod" | "series";

export interface FavMeta {
  name: string;
  logo: string | null;
}
export interface RecentItem {
  id: unknown;
  name: string;
  logo: string | null;
  ts: number;
  [k: string]: unknown;
}
export interface ProgressRecord {
  position: number;
  duration: number;
  updatedAt: number;
  completed: boolean;
  [k: string]: unknown;
}
export interface WatchEntry {
  ts: number;
  name: string;
  logo: string | null;
}
type ViewSort = { vod: string | null; series: string | null; live: string | null };

interface PlaylistPrefs {
  favLive: Set<number>;
  favVod: Set<number>;
  favSeries: Set<number>;
  favMetaLive: Record<string, FavMeta>;
  favMetaVod: Record<string, FavMeta>;
  favMetaSeries: Record<string, FavMeta>;
  recLive: RecentItem[];
  recVod: RecentItem[];
  recSeries: RecentItem[];
  progVod: Record<string, ProgressRecord>;
  progEpisode: Record<string, ProgressRecord>;
  hiddenLive: Set<string>;
  hiddenVod: Set<string>;
  hiddenSeries: Set<string>;
  hiddenEpg: Set<string>;
  allowedLive: Set<string>;
  allowedVod: Set<string>;
  allowedSeries: Set<string>;
  allowedEpg: Set<string>;
  catModeLive: string;
  catModeVod: string;
  catModeSeries: string;
  catModeEpg: string;
  catSortLive: string;
  catSortVod: string;
  catSortSeries: string;
  catSortEpg: string;
  syncEpgWithLive: boolean;
  channelEpgMap: Record<string, string>;
  favOrderLive: number[];
  favOrderVod: number[];
  favOrderSeries: number[];
  watchVod: Record<string, WatchEntry>;
  watchSeries: Record<string, WatchEntry>;
  viewSort: ViewSort;
  videoScaleLive: Record<string, string>;
  videoScaleVod: Record<string, string>;
  videoScaleSeries: Record<string, string>;
}

const K3: Kind3[] = ["Live", "Vod", "Series"];
const K4: Kind4[] = ["Live", "Vod", "Series", "Epg"];
const VIEW_SORTS: Record<keyof ViewSort, string[]> = {
  vod: ["default", "added", "az"],
  series: ["default", "added", "az"],
  live: ["default", "number", "az", "za", "cataz"],
};

// ---------------------------------------------------------------------------------------------
// Document shape

function numIds(v: unknown): number[] {
  if (!Array.isArray(v)) return [];
  const out: number[] = [];
  for (const x of v) {
    const n = typeof x === "number" ? x : typeof x === "string" && x.trim() !== "" ? Number(x) : NaN;
    if (Number.isFinite(n)) out.push(n);
  }
  return out;
}

function textIds(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x) => typeof x === "string" || typeof x === "number").map(String) : [];
}

function objMap<T>(v: unknown, keep: (x: unknown) => x is T): Record<string, T> {
  const out: Record<string, T> = {};
  if (!isObj(v)) return out;
  for (const [k, x] of Object.entries(v)) if (keep(x)) out[k] = x;
  return out;
}

const anyObj = (x: unknown): x is Record<string, unknown> => isObj(x);
const anyText = (x: unknown): x is string => typeof x === "string";

function emptyPrefs(): PlaylistPrefs {
  return buildPrefs({});
}

function buildPrefs(r: Record<string, unknown>): PlaylistPrefs {
  const p = {} as Record<string, unknown>;
  for (const k of K3) p[`fav${k}`] = new Set(numIds(r[`fav${k}`]));
  for (const k of K3) {
    const meta = objMap(r[`favMeta${k}`], anyObj);
    p[`favMeta${k}`] = Object.fromEntries(
      Object.entries(meta).map(([id, m]) => [
        id,
        { name: typeof m.name === "string" ? m.name : "", logo: typeof m.logo === "string" ? m.logo : null },
      ]),
    );
  }
  for (const k of K3) p[`rec${k}`] = (Array.isArray(r[`rec${k}`]) ? (r[`rec${k}`] as unknown[]) : []).filter(isObj).slice(0, RECENTS_LIMIT);
  p.progVod = objMap(r.progVod, anyObj);
  p.progEpisode = objMap(r.progEpisode, anyObj);
  for (const k of K4) p[`hidden${k}`] = new Set(textIds(r[`hidden${k}`]));
  for (const k of K4) p[`allowed${k}`] = new Set(textIds(r[`allowed${k}`]));
  for (const k of K4) p[`catMode${k}`] = r[`catMode${k}`] === "select" ? "select" : "hide";
  for (const k of K4) p[`catSort${k}`] = ["default", "az", "za"].includes(r[`catSort${k}`] as string) ? r[`catSort${k}`] : "default";
  p.syncEpgWithLive = r.syncEpgWithLive !== false;
  p.channelEpgMap = objMap(r.channelEpgMap, anyText);
  for (const k of K3) p[`favOrder${k}`] = numIds(r[`favOrder${k}`]);
  for (const k of ["Vod", "Series"]) p[`watch${k}`] = objMap(r[`watch${k}`], anyObj);
  const vs = isObj(r.viewSort) ? r.viewSort : {};
  p.viewSort = Object.fromEntries(
    (Object.keys(VIEW_SORTS) as (keyof ViewSort)[]).map((k) => [k, VIEW_SORTS[k].includes(vs[k] as string) ? vs[k] : null]),
  );
  for (const k of K3) p[`videoScale${k}`] = objMap(r[`videoScale${k}`], anyText);
  return p as unknown as PlaylistPrefs;
}

function serialisePrefs(p: PlaylistPrefs): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(p)) out[k] = v instanceof Set ? [...v] : v;
  return out;
}

// ---------------------------------------------------------------------------------------------
// State

let doc = new Map<string, PlaylistPrefs>();
let loadPromise: Promise<void> | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let flagBackground = true;
let flagProgressOnly = true;
let persistListener: ((flags: { background: boolean; progressOnly: boolean }) => void) | null = null;
let storePromise: Promise<KeyValueStore | null> | null = null;

function fire(name: string, detail: unknown): void {
  if (typeof document !== "undefined") document.dispatchEvent(new CustomEvent(name, { detail }));
}

function openStore(): Promise<KeyValueStore | null> {
  if (!isShellApp()) return Promise.resolve(null);
  if (!storePromise) {
    storePromise = loadStorePlugin()
      .then((p) => p.load(STORE_FILE))
      .catch((e) => {
        logger.error("[qz:prefs] plugin-store unavailable, falling back to localStorage:", e);
        return null;
      });
  }
  return storePromise;
}

function writeCookie(name: string, json: string | null): void {
  const encoded = json === null ? null : encodeURIComponent(json);
  // The cookie copy only while small: beyond the limit it is deleted, never written.
  if (encoded !== null && encoded.length <= COOKIE_LIMIT) {
    document.cookie = `${name}=${encoded}; path=/; max-age=${365 * 86400}; SameSite=Lax`;
  } else {
    document.cookie = `${name}=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT; SameSite=Lax`;
  }
}

function parseObject(text: string | null): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text);
    return isObj(v) ? v : null;
  } catch {
    return null;
  }
}

function adopt(raw: Record<string, unknown> | null): void {
  doc = new Map();
  if (!raw) return;
  for (const [id, rec] of Object.entries(raw)) if (isObj(rec)) doc.set(id, buildPrefs(rec));
}

async function load(): Promise<void> {
  const key = profileScopedKey(PREFS_KEY);
  let raw: Record<string, unknown> | null = null;
  try {
    raw = parseObject(localStorage.getItem(key));
  } catch {
    raw = null;
  }
  if (!raw) raw = parseObject(readCookie(key));
  if (!raw) {
    const store = await openStore();
    if (store) {
      try {
        const v = await store.get(key);
        if (isObj(v)) raw = v;
      } catch (e) {
        logger.error("[qz:prefs] plugin-store read failed:", e);
      }
    }
  }
  adopt(raw);
}

/** Loads the document once per page (the same promise on every call). */
export function ensurePrefsLoaded(): Promise<void> {
  if (!loadPromise) loadPromise = load();
  return loadPromise;
}

export function exportPrefsDoc(): Record<string, Record<string, unknown>> {
  const out: Record<string, Record<string, unknown>> = {};
  for (const [id, p] of doc) out[id] = serialisePrefs(p);
  return out;
}

async function writeDoc(): Promise<void> {
  const key = profileScopedKey(PREFS_KEY);
  const data = exportPrefsDoc();
  // The synchronous copies first: a flush on page hide must land before the page goes away.
  try {
    const json = JSON.stringify(data);
    localStorage.setItem(key, json);
    writeCookie(key, json);
  } catch (e) {
    logger.error("[qz:prefs] localStorage/cookie write failed:", e);
  }
  const store = await openStore();
  if (store) {
    try {
      await store.set(key, data);
      await store.save();
    } catch (e) {
      logger.error("[qz:prefs] plugin-store write failed:", e);
    }
  }
}

function takeFlags(): { background: boolean; progressOnly: boolean } {
  const flags = { background: flagBackground, progressOnly: flagProgressOnly };
  flagBackground = true;
  flagProgressOnly = true;
  return flags;
}

async function persistNow(notify: boolean): Promise<void> {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  const flags = takeFlags();
  try {
    await writeDoc();
  } catch (e) {
    logger.error("[qz:prefs] failed to persist preferences:", e);
  }
  if (notify && persistListener) {
    try {
      persistListener(flags);
    } catch (e) {
      logger.error("[qz:prefs] persist listener failed:", e);
    }
  }
}

function markDirty(opts: { background?: boolean; progress?: boolean } = {}): void {
  if (!opts.background) flagBackground = false;
  if (!opts.progress) flagProgressOnly = false;
  if (timer === null) timer = setTimeout(() => void persistNow(true), WRITE_DELAY_MS);
}

/** Writes a pending change at once (page hide, router swap). */
function flushPending(): void {
  if (timer !== null) void persistNow(true);
}

export async function flushPrefs(): Promise<void> {
  if (timer === null) return;
  clearTimeout(timer);
  timer = null;
  takeFlags();
  await writeDoc();
}

export function setPrefsPersistListener(listener: typeof persistListener): void {
  persistListener = listener;
}

export async function deleteProfilePrefs(profileId: string): Promise<void> {
  const key = profileScopedKey(PREFS_KEY, profileId);
  try {
    localStorage.removeItem(key);
  } catch {
    /* ignored */
  }
  try {
    writeCookie(key, null);
  } catch {
    /* ignored */
  }
  const store = await openStore();
  if (store) {
    try {
      await store.delete(key);
      await store.save();
    } catch (e) {
      logger.warn("[qz:prefs] could not delete profile preferences:", e);
    }
  }
}

export async function importPrefsDoc(raw: unknown): Promise<void> {
  adopt(isObj(raw) ? raw : null);
  if (timer !== null) clearTimeout(timer);
  timer = null;
  takeFlags();
  await writeDoc();
}

if (typeof window !== "undefined") {
  window.addEventListener("pagehide", flushPending);
  document.addEventListener("astro:before-swap", flushPending);
}

// ---------------------------------------------------------------------------------------------
// Helpers

function get(playlistId: string): PlaylistPrefs | null {
  return doc.get(playlistId) ?? null;
}
function getOrCreate(playlistId: string): PlaylistPrefs {
  let p = doc.get(playlistId);
  if (!p) {
    p = emptyPrefs();
    doc.set(playlistId, p);
  }
  return p;
}
function k3(kind: string): Kind3 {
  return kind === "vod" ? "Vod" : kind === "series" ? "Series" : "Live";
}
function k4(kind: string): Kind4 {
  return kind === "epg" ? "Epg" : k3(kind);
}
function wk(kind: string): "Vod" | "Series" | null {
  return kind === "vod" ? "Vod" : kind === "series" ? "Series" : null;
}
function toId(id: unknown): number {
  return typeof id === "number" ? id : typeof id === "string" && id.trim() !== "" ? Number(id) : NaN;
}
const EMPTY = emptyPrefs();

// ---------------------------------------------------------------------------------------------
// Favourites

export function getFavorites(playlistId: string, kind: string): Set<number> {
  return new Set((get(playlistId) ?? EMPTY)[`fav${k3(kind)}`]);
}

export function isFavorite(playlistId: string, kind: string, id: unknown): boolean {
  const p = get(playlistId);
  return !!p && p[`fav${k3(kind)}`].has(toId(id));
}

function mergeMeta(old: FavMeta | undefined, meta: { name?: unknown; logo?: unknown }): FavMeta {
  return {
    name: (meta.name ? String(meta.name) : "") || old?.name || "",
    logo: meta.logo !== undefined ? (meta.logo as string | null) : (old?.logo ?? null),
  };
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

// ---------------------------------------------------------------------------------------------
// Watchlist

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

// ---------------------------------------------------------------------------------------------
// Recents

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

// ---------------------------------------------------------------------------------------------
// Progress

function progKey(kind: string): "progEpisode" | "progVod" {
  return kind === "episode" ? "progEpisode" : "progVod";
}

function prune(map: Record<string, ProgressRecord>): void {
  const days = getProgressRetentionDays();
  const now = Date.now();
  if (days > 0) {
    for (const [id, r] of Object.entries(map)) {
      if (now - (Number(r.updatedAt) || 0) > days * DAY_MS) delete map[id];
    }
  }
  const ids = Object.keys(map);
  if (ids.length > PROGRESS_LIMIT) {
    ids
      .sort((a, b) => (Number(map[a].updatedAt) || 0) - (Number(map[b].updatedAt) || 0))
      .slice(0, ids.length - PROGRESS_LIMIT)
      .forEach((id) => delete map[id]);
  }
}

export function getProgress(playlistId: string, kind: string, id: unknown): ProgressRecord | null {
  const r = get(playlistId)?.[progKey(kind)][String(id)];
  return r ? { ...r } : null;
}

export function isCompleted(playlistId: string, kind: string, id: unknown): boolean {
  return getProgress(playlistId, kind, id)?.completed === true;
}

export function getProgressFraction(playlistId: string, kind: string, id: unknown): number {
  const r = getProgress(playlistId, kind, id);
  if (!r || !(Number(r.duration) > 0)) return 0;
  if (r.completed) return 1;
  return Math.min(1, Math.max(0, Number(r.position) / Number(r.duration)));
}

export function saveProgress(
  playlistId: string,
  kind: string,
  id: unknown,
  position: unknown,
  duration: unknown,
  extras: Record<string, unknown> = {},
): void {
  if (!playlistId || id === undefined || id === null) return;
  const pos = Number(position);
  const dur = Number(duration);
  const p = Number.isFinite(pos) ? pos : 0;
  const d = Number.isFinite(dur) ? dur : 0;
  const map = getOrCreate(playlistId)[progKey(kind)];
  const old = map[String(id)];
  const completed = old?.completed === true || (d > 0 && p / d >= 0.95);
  map[String(id)] = {
    ...(old ?? {}),
    ...(extras ?? {}),
    position: p,
    duration: d || old?.duration || 0,
    updatedAt: Date.now(),
    completed,
  };
  prune(map);
  markDirty({ background: true, progress: true });
  const becameCompleted = completed && !old?.completed;
  if (!old || becameCompleted || Math.abs(p - (Number(old.position) || 0)) >= 5) {
    fire("qz:progress-changed", { playlistId, kind, id, completed, position: p, duration: map[String(id)]?.duration ?? d });
  }
}

export function markCompleted(playlistId: string, kind: string, id: unknown, extras?: Record<string, unknown>): void {
  if (!playlistId || id === undefined || id === null) return;
  const map = getOrCreate(playlistId)[progKey(kind)];
  const old = map[String(id)];
  if (old?.completed && !extras) return;
  const position = Number(old?.duration) || Number(old?.position) || 0;
  const duration = Number(old?.duration) || 0;
  map[String(id)] = { ...(old ?? {}), ...(extras ?? {}), position, duration, updatedAt: Date.now(), completed: true };
  prune(map);
  markDirty();
  fire("qz:progress-changed", { playlistId, kind, id, completed: true, position, duration });
}

export function clearProgress(playlistId: string, kind: string, id: unknown): void {
  const map = get(playlistId)?.[progKey(kind)];
  if (!map || !(String(id) in map)) return;
  delete map[String(id)];
  markDirty();
  fire("qz:progress-changed", { playlistId, kind, id, removed: true });
}

export function listContinueWatching(playlistId: string, limit = 6): ({ kind: "vod" | "episode"; id: string } & ProgressRecord)[] {
  const p = get(playlistId);
  if (!p || limit < 0) return [];
  const out: ({ kind: "vod" | "episode"; id: string } & ProgressRecord)[] = [];
  for (const [kind, map] of [["vod", p.progVod], ["episode", p.progEpisode]] as const) {
    for (const [id, r] of Object.entries(map)) {
      if (!r.completed && Number(r.position) > 0) out.push({ kind, id, ...r });
    }
  }
  return out.sort((a, b) => (Number(b.updatedAt) || 0) - (Number(a.updatedAt) || 0)).slice(0, limit);
}

export function getSeriesProgress(playlistId: string, seriesId: unknown) {
  const sid = Number(seriesId);
  const p = get(playlistId);
  if (!p || !Number.isFinite(sid)) return null;
  let watchedCount = 0;
  let latest: (ProgressRecord & { id: string }) | null = null;
  for (const [id, r] of Object.entries(p.progEpisode)) {
    if (Number(r.seriesId) !== sid) continue;
    if (r.completed || Number(r.position) > 1) watchedCount++;
    if (!latest || (Number(r.updatedAt) || 0) > (Number(latest.updatedAt) || 0)) latest = { ...r, id };
  }
  if (!latest) return null;
  return {
    watchedCount,
    lastWatched: latest,
    lastEpisodeId: latest.id,
    lastSeason: (latest.season as number | undefined) ?? null,
    lastEpisodeNum: (latest.episodeNum as number | undefined) ?? null,
  };
}

export function getSeriesLastWatched(playlistId: string): Map<number, number> {
  const out = new Map<number, number>();
  const p = get(playlistId);
  if (!p) return out;
  for (const r of Object.values(p.progEpisode)) {
    const sid = Number(r.seriesId);
    if (!Number.isFinite(sid)) continue;
    const ts = Number(r.updatedAt) || 0;
    if (!out.has(sid) || ts > out.get(sid)!) out.set(sid, ts);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Category filters and orders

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

// ---------------------------------------------------------------------------------------------
// Guide mapping and per-item scaling

export function getChannelEpgOverride(playlistId: string, channelId: unknown): string {
  return get(playlistId)?.channelEpgMap[String(channelId)] ?? "";
}

export function setChannelEpgOverride(playlistId: string, channelId: unknown, tvgId: unknown): void {
  if (!playlistId) return;
  const id = String(tvgId ?? "").trim();
  const p = id ? getOrCreate(playlistId) : get(playlistId);
  if (!p) return;
  const key = String(channelId);
  if (id) {
    if (p.channelEpgMap[key] === id) return;
    p.channelEpgMap[key] = id;
  } else {
    if (!(key in p.channelEpgMap)) return;
    delete p.channelEpgMap[key];
  }
  markDirty();
  fire(CHANNEL_EPG_CHANGED_EVENT, { playlistId, channelId: Number(channelId), tvgId: id });
}

export function clearChannelEpgOverride(playlistId: string, channelId: unknown): void {
  setChannelEpgOverride(playlistId, channelId, "");
}

export function getItemVideoScale(playlistId: string, kind: string, itemId: unknown): string | null {
  return get(playlistId)?.[`videoScale${k3(kind)}`][String(itemId)] ?? null;
}

export function setItemVideoScale(playlistId: string, kind: string, itemId: unknown, mode: string | null): void {
  if (!playlistId) return;
  const valid = (VIDEO_SCALE_MODES as readonly unknown[]).includes(mode);
  const p = valid ? getOrCreate(playlistId) : get(playlistId);
  if (!p) return;
  const map = p[`videoScale${k3(kind)}`];
  const key = String(itemId);
  if (!valid) {
    if (!(key in map)) return;
    delete map[key];
    markDirty();
    fire(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, { playlistId, kind, itemId: Number(itemId), mode: null });
    return;
  }
  const m = normalizeVideoScale(mode);
  if (map[key] === m) return;
  map[key] = m;
  markDirty();
  fire(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, { playlistId, kind, itemId: Number(itemId), mode: m });
}

export function clearItemVideoScales(playlistId: string, kind: string): void {
  const p = get(playlistId);
  if (!p) return;
  const K = k3(kind);
  if (!Object.keys(p[`videoScale${K}`]).length) return;
  p[`videoScale${K}`] = {};
  markDirty();
  fire(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, { playlistId, kind, itemId: null, mode: null });
}

/** Test hook: forget everything held in memory. */
export function __resetPrefsForTests(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  doc = new Map();
  loadPromise = null;
  storePromise = null;
  persistListener = null;
  flagBackground = true;
  flagProgressOnly = true;
}
