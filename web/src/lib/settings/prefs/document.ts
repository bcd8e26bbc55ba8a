// The per-profile preferences document: per playlist, one record whose parts (favourites,
// watchlist, recents, progress, category filters, guide mapping and per-item scaling) the modules
// beside this one read and change. Held in memory; written 400 ms after the last change to local
// storage, a cookie and the shell's key-value store file.
import { isShellApp } from "../../shell/bridge";
import { logger } from "../../core/logger";
import { profileScopedKey } from "../../core/profile";
import { loadStorePlugin, type KeyValueStore } from "../../core/shell-plugins";
import { isObj } from "../../core/values";
import { readCookie } from "../../core/cookies";

export const PREFS_KEY = "qz_prefs";
export const STORE_FILE = ".xtream.creds.json";
export const CHANNEL_EPG_CHANGED_EVENT = "qz:channel-epg-changed";
export const CHANNEL_VIDEO_SCALE_CHANGED_EVENT = "qz:channel-video-scale-changed";

const WRITE_DELAY_MS = 400;
const COOKIE_LIMIT = 3800;
export const RECENTS_LIMIT = 30;
export const PROGRESS_LIMIT = 200;
export const DAY_MS = 86_400_000;

type Kind3 = "Live" | "Vod" | "Series";
export type Kind4 = Kind3 | "Epg";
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
export type ViewSort = { vod: string | null; series: string | null; live: string | null };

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
export const VIEW_SORTS: Record<keyof ViewSort, string[]> = {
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

export let doc = new Map<string, PlaylistPrefs>();
let loadPromise: Promise<void> | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let flagBackground = true;
let flagProgressOnly = true;
let persistListener: ((flags: { background: boolean; progressOnly: boolean }) => void) | null = null;
let storePromise: Promise<KeyValueStore | null> | null = null;

export function fire(name: string, detail: unknown): void {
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

export function markDirty(opts: { background?: boolean; progress?: boolean } = {}): void {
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
// Helpers of the parts (prefs/*.ts)

export function get(playlistId: string): PlaylistPrefs | null {
  return doc.get(playlistId) ?? null;
}
export function getOrCreate(playlistId: string): PlaylistPrefs {
  let p = doc.get(playlistId);
  if (!p) {
    p = emptyPrefs();
    doc.set(playlistId, p);
  }
  return p;
}
export function k3(kind: string): Kind3 {
  return kind === "vod" ? "Vod" : kind === "series" ? "Series" : "Live";
}
export function k4(kind: string): Kind4 {
  return kind === "epg" ? "Epg" : k3(kind);
}
export function wk(kind: string): "Vod" | "Series" | null {
  return kind === "vod" ? "Vod" : kind === "series" ? "Series" : null;
}
export function toId(id: unknown): number {
  return typeof id === "number" ? id : typeof id === "string" && id.trim() !== "" ? Number(id) : NaN;
}
export const EMPTY = emptyPrefs();

/** The name and logo of a favourite or a watchlist entry: the given ones over the kept ones. */
export function mergeMeta(old: FavMeta | undefined, meta: { name?: unknown; logo?: unknown }): FavMeta {
  return {
    name: (meta.name ? String(meta.name) : "") || old?.name || "",
    logo: meta.logo !== undefined ? (meta.logo as string | null) : (old?.logo ?? null),
  };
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
