// The response cache of the catalogue: a memory layer of at most 64 values over IndexedDB
// "qz_cache". Values are {data, fetchedAt, ttl}; a stale value is served at once and refreshed in
// the background. Storage failures are logged and never thrown; without IndexedDB every read misses.
import { logger } from "../core/logger";
import { getKidsCategories, isKidsProfileActive, isKidsSafe } from "../core/profile";
import { normalizeIfFolded } from "../core/search-text";
import { wire, type CatalogueCache } from "../core/registry";
import { getEntriesSync, loadDocument } from "../accounts/playlist-doc";
import { dispatch } from "./events";
import { prefixRange, transactionDone } from "./idb";
import { INDEX, STORE, adoptLayout, chunkRange, forgetLayout, forgetLayouts, openCacheDatabase, readValue, writeValue } from "./list-store";

export { CACHE_DB_NAME, CACHE_DB_VERSION, CHUNK_ENTRIES, CHUNK_ITEMS } from "./list-store";
import { CACHE_PREFIX, CACHE_REVALIDATED_EVENT, DAY_MS, LIST_KINDS, cacheKey, entryPrefix } from "./kinds";
import { measureSince, now as perfNow } from "./timing";
import { removeStorageKeys } from "../core/storage";

export { CACHE_REVALIDATED_EVENT } from "./kinds";

export const MEMORY_LIMIT = 64;
export const REVALIDATE_PAUSE_MS = 30_000;
export const PRUNE_EVERY_MS = DAY_MS;
export const PRUNE_WALK_AGE_MS = 7 * DAY_MS;
export const PRUNE_MAX_AGE_MS = 30 * DAY_MS;
export const LAST_PRUNED_KEY = "qz_cache_last_pruned_at";
export const LEGACY_CLEANED_KEY = "qz_cache_legacy_cleaned_v1";
export const LEGACY_META_KEY = "qz_cache_meta";

export interface CacheValue<T = unknown> {
  data: T;
  fetchedAt: number;
  ttl: number;
}

export interface CachedView<T = unknown> {
  data: T;
  fetchedAt: number;
  age: number;
  stale: boolean;
}

export interface FetchResult<T> {
  data: T;
  fromCache: boolean;
  age: number;
  stale: boolean;
}

// Clock and idle scheduling, replaceable by tests.
export const cacheTiming = {
  now: (): number => Date.now(),
  idle: (fn: () => void): void => {
    const ric = (globalThis as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => void }).requestIdleCallback;
    if (typeof ric === "function") ric(fn, { timeout: 5_000 });
    else setTimeout(fn, 500);
  },
};

// -- memory layer ---------------------------------------------------------------------------------

const memory = new Map<string, CacheValue>();

function remember(key: string, value: CacheValue): void {
  memory.delete(key);
  memory.set(key, value);
  while (memory.size > MEMORY_LIMIT) memory.delete(memory.keys().next().value as string);
}

function touch(key: string): CacheValue | undefined {
  const v = memory.get(key);
  if (v) {
    memory.delete(key);
    memory.set(key, v);
  }
  return v;
}

// -- database -------------------------------------------------------------------------------------

let dbPromise: Promise<IDBDatabase> | null = null;

function openDb(): Promise<IDBDatabase> {
  if (!dbPromise) {
    dbPromise = openCacheDatabase().then((db) => {
      db.addEventListener("close", () => {
        dbPromise = null;
      });
      const forget = db.onversionchange;
      db.onversionchange = (ev) => {
        dbPromise = null;
        forget?.call(db, ev);
      };
      return db;
    }, (e) => {
      dbPromise = null;
      throw e;
    });
  }
  return dbPromise;
}

/** Writes of one key run one after another. */
const writeQueues = new Map<string, Promise<unknown>>();

async function idbGet(key: string): Promise<CacheValue | undefined> {
  try {
    const db = await openDb();
    return (await readValue(db.transaction(STORE, "readonly").objectStore(STORE), key)) as CacheValue | undefined;
  } catch (e) {
    logger.warn("[qz:cache] IDB read failed for", key, e);
    return undefined;
  }
}

async function idbPut(key: string, value: CacheValue): Promise<boolean> {
  let db: IDBDatabase;
  try {
    db = await openDb();
  } catch (e) {
    logger.warn("[qz:cache] IDB write failed:", e);
    return false;
  }
  const previous = writeQueues.get(key) ?? Promise.resolve();
  const run = previous.then(async () => {
    try {
      const started = perfNow();
      await writeValue(db.transaction(STORE, "readwrite"), key, value);
      measureSince(`qz:cache:write:${key.slice(key.lastIndexOf(":") + 1)}`, started);
      return true;
    } catch (e) {
      forgetLayout(key);
      const phase = (e as { phase?: string }).phase;
      if (phase === "error") logger.warn("[qz:cache] idbPut tx error for", key, (e as { cause?: unknown }).cause ?? e);
      else if (phase === "abort") logger.warn("[qz:cache] idbPut tx aborted for", key, (e as { cause?: unknown }).cause ?? e);
      else logger.warn("[qz:cache] idbPut threw for", key, e);
      return false;
    }
  });
  writeQueues.set(key, run);
  run.finally(() => {
    if (writeQueues.get(key) === run) writeQueues.delete(key);
  });
  return run;
}

async function idbDelete(key: string): Promise<void> {
  try {
    const db = await openDb();
    forgetLayout(key);
    const tx = db.transaction(STORE, "readwrite");
    tx.objectStore(STORE).delete(key);
    tx.objectStore(STORE).delete(chunkRange(key));
    await transactionDone(tx);
  } catch (e) {
    if ((e as { phase?: string }).phase) logger.warn("[qz:cache] idbDelete tx error for", key, e);
    else logger.warn("[qz:cache] idbDelete threw for", key, e);
  }
}

async function idbDeleteWhere(prefix: string): Promise<void> {
  forgetLayouts(prefix);
  try {
    const db = await openDb();
    const tx = db.transaction(STORE, "readwrite");
    tx.objectStore(STORE).delete(prefixRange(prefix));
    await transactionDone(tx);
  } catch (e) {
    if ((e as { phase?: string }).phase) logger.warn("[qz:cache] idbDeleteWhere tx error for prefix", prefix, e);
    else logger.warn("[qz:cache] idbDeleteWhere threw for prefix", prefix, e);
  }
}

// -- hydrate and prune ----------------------------------------------------------------------------

const hydrating = new Map<string, Promise<void>>();
let pruneScheduled = false;
let legacyScheduled = false;

function refoldNorms(data: unknown): void {
  if (!Array.isArray(data)) return;
  for (const item of data) {
    if (item && typeof item === "object" && typeof (item as { norm?: unknown }).norm === "string") {
      const it = item as { norm: string };
      const next = normalizeIfFolded(it.norm);
      if (next !== it.norm) it.norm = next;
    }
  }
}

/** Loads one value from the database into memory (once; concurrent callers share the read). */
export function hydrate(entryId: string, kind: string): Promise<void> {
  if (!entryId) return Promise.resolve();
  const key = cacheKey(entryId, kind);
  if (memory.has(key)) return Promise.resolve();
  const running = hydrating.get(key);
  if (running) return running;
  schedulePrune();
  scheduleLegacyCleanup();
  const p = (async () => {
    const started = perfNow();
    const v = await idbGet(key);
    measureSince(`qz:cache:read:${kind}`, started);
    if (!v || typeof v !== "object" || !("data" in v)) return;
    if (memory.has(key)) return; // a write came first: it is newer
    if (LIST_KINDS.has(kind)) refoldNorms(v.data);
    remember(key, { data: v.data, fetchedAt: Number(v.fetchedAt) || 0, ttl: Number(v.ttl) || 0 });
  })().finally(() => hydrating.delete(key));
  hydrating.set(key, p);
  return p;
}

function schedulePrune(): void {
  if (pruneScheduled) return;
  pruneScheduled = true;
  cacheTiming.idle(() => void prune());
}

/** Deletes details values and lists older than 30 days (at most once a day). */
export async function prune(): Promise<number> {
  const now = cacheTiming.now();
  try {
    const last = Number(localStorage.getItem(LAST_PRUNED_KEY));
    if (Number.isFinite(last) && last > 0 && now - last < PRUNE_EVERY_MS) return 0;
  } catch {
    /* storage unavailable: prune anyway */
  }
  let removed = 0;
  try {
    const db = await openDb();
    const tx = db.transaction(STORE, "readwrite");
    const store = tx.objectStore(STORE);
    const req = store.index(INDEX).openKeyCursor(IDBKeyRange.upperBound(now - PRUNE_WALK_AGE_MS));
    const doomed: string[] = [];
    req.onsuccess = () => {
      const c = req.result;
      if (!c) {
        for (const k of doomed) {
          store.delete(k);
          store.delete(chunkRange(k));
          forgetLayout(k);
        }
        return;
      }
      const key = String(c.primaryKey);
      const details = key.includes(":vod_info_") || key.includes(":series_info_");
      if (key.startsWith(CACHE_PREFIX) && (details || now - Number(c.key) > PRUNE_MAX_AGE_MS)) doomed.push(key);
      c.continue();
    };
    try {
      await transactionDone(tx);
    } catch (e) {
      logger.warn("[qz:cache] idbDeleteStale tx aborted", e);
      return 0;
    }
    for (const k of doomed) memory.delete(k);
    removed = doomed.length;
  } catch (e) {
    logger.warn("[qz:cache] prune sweep failed:", e);
    return 0;
  }
  try {
    localStorage.setItem(LAST_PRUNED_KEY, String(now));
  } catch {
    /* ignored */
  }
  return removed;
}

function scheduleLegacyCleanup(): void {
  if (legacyScheduled) return;
  legacyScheduled = true;
  cacheTiming.idle(() => cleanLegacyKeys());
}

/** Removes the cache entries older versions kept in local storage (once per device). */
export function cleanLegacyKeys(): void {
  try {
    if (sessionStorage.getItem(LEGACY_CLEANED_KEY) === "1" || localStorage.getItem(LEGACY_CLEANED_KEY) === "1") return;
    removeStorageKeys(localStorage, (k) => k.startsWith(CACHE_PREFIX) || k === LEGACY_META_KEY);
    localStorage.setItem(LEGACY_CLEANED_KEY, "1");
    sessionStorage.setItem(LEGACY_CLEANED_KEY, "1");
  } catch {
    /* storage unavailable */
  }
}

// -- kids view ------------------------------------------------------------------------------------

let kidsMode: { active: boolean; set: Set<string> | null } | null = null;
const kidsViews = new WeakMap<object, unknown[]>();

function kids(): { active: boolean; set: Set<string> | null } {
  if (!kidsMode) kidsMode = { active: isKidsProfileActive(), set: getKidsCategories() };
  return kidsMode;
}

function kidsView<T>(kind: string, data: T): T {
  if (!LIST_KINDS.has(kind) || !Array.isArray(data) || !kids().active) return data;
  let v = kidsViews.get(data);
  if (!v) {
    const set = kids().set;
    v = data.filter((item) => isKidsSafe(item, set));
    kidsViews.set(data, v);
  }
  return v as T;
}

// -- reads and writes -----------------------------------------------------------------------------

function view<T>(v: CacheValue, data: T): CachedView<T> {
  const age = cacheTiming.now() - v.fetchedAt;
  return { data, fetchedAt: v.fetchedAt, age, stale: age > v.ttl };
}

/** The value in memory (no kids view), or null. */
export function getCachedRaw<T = unknown>(entryId: string, kind: string): CachedView<T> | null {
  if (!entryId) return null;
  const v = touch(cacheKey(entryId, kind));
  return v ? view(v, v.data as T) : null;
}

/** The list in memory under a kind (no kids view), or an empty list. */
export function cachedRows<T = Record<string, unknown>>(entryId: string, kind: string): T[] {
  const v = getCachedRaw<T[]>(entryId, kind)?.data;
  return Array.isArray(v) ? v : [];
}

/** The value in memory with the kids view applied to lists, or null. */
export function getCached<T = unknown>(entryId: string, kind: string): CachedView<T> | null {
  if (!entryId) return null;
  const v = touch(cacheKey(entryId, kind));
  return v ? view(v, kidsView(kind, v.data as T)) : null;
}

/**
 * A value that a worker has just written to the database itself (see list-store): taken into
 * memory as written, so that later writes of the key compare with it.
 */
export function adoptWritten<T>(entryId: string, kind: string, data: T, fetchedAt: number, ttl: number): void {
  if (!entryId) return;
  const key = cacheKey(entryId, kind);
  remember(key, { data, fetchedAt, ttl });
  adoptLayout(key, data);
}

/** Resolves once the writes of one value started so far have ended. */
export async function whenKeyWritten(entryId: string, kind: string): Promise<void> {
  const key = cacheKey(entryId, kind);
  while (writeQueues.has(key)) await writeQueues.get(key)!.catch(() => undefined);
}

/** Resolves once every database write started so far has ended. */
export async function whenWritten(): Promise<void> {
  while (writeQueues.size) await Promise.allSettled([...writeQueues.values()]);
}

/** Stores a value in memory (at once) and in the database; resolves whether the database took it. */
export function setCached<T>(entryId: string, kind: string, data: T, ttl: number): Promise<boolean> {
  if (!entryId) return Promise.resolve(false);
  const key = cacheKey(entryId, kind);
  const value: CacheValue = { data, fetchedAt: cacheTiming.now(), ttl };
  remember(key, value);
  return idbPut(key, value);
}

const inflight = new Map<string, Promise<unknown>>();
const revalidating = new Set<string>();
const revalidateFailedAt = new Map<string, number>();

export function hasInflightFetch(entryId: string, kind: string): boolean {
  return inflight.has(cacheKey(entryId, kind));
}

function revalidate<T>(entryId: string, kind: string, ttl: number, loader: () => Promise<T>): void {
  const key = cacheKey(entryId, kind);
  if (revalidating.has(key)) return;
  const failed = revalidateFailedAt.get(key);
  if (failed !== undefined && cacheTiming.now() - failed < REVALIDATE_PAUSE_MS) return;
  revalidating.add(key);
  (async () => {
    try {
      const data = await loader();
      await setCached(entryId, kind, data, ttl);
      revalidateFailedAt.delete(key);
      dispatch(CACHE_REVALIDATED_EVENT, { entryId, kind });
    } catch (e) {
      revalidateFailedAt.set(key, cacheTiming.now());
      logger.warn("[qz:cache] revalidate failed:", kind, e instanceof Error ? e.message : String(e));
    } finally {
      revalidating.delete(key);
    }
  })();
}

/**
 * A fresh cached value, else a stale one at once (refreshed in the background), else the loader's
 * result (stored). Concurrent callers of one key share one load; a forced load runs its own.
 */
export async function cachedFetch<T>(
  entryId: string,
  kind: string,
  ttl: number,
  loader: () => Promise<T>,
  options: { force?: boolean } = {},
): Promise<FetchResult<T>> {
  const key = cacheKey(entryId, kind);
  if (!options.force) {
    await hydrate(entryId, kind);
    const v = touch(key);
    if (v) {
      const { age, stale } = view(v, null);
      if (stale) revalidate(entryId, kind, ttl, loader);
      return { data: kidsView(kind, v.data as T), fromCache: true, age, stale };
    }
  }
  const flightKey = options.force ? `${key}:force` : key;
  let p = inflight.get(flightKey) as Promise<T> | undefined;
  if (!p) {
    p = (async () => {
      const data = await loader();
      await setCached(entryId, kind, data, ttl);
      return data;
    })();
    inflight.set(flightKey, p);
    const clear = () => {
      if (inflight.get(flightKey) === p) inflight.delete(flightKey);
    };
    p.then(clear, clear);
  }
  const data = await p;
  return { data: kidsView(kind, data), fromCache: false, age: 0, stale: false };
}

// -- invalidation ---------------------------------------------------------------------------------

export async function invalidate(entryId: string, kind: string): Promise<void> {
  const key = cacheKey(entryId, kind);
  memory.delete(key);
  await idbDelete(key);
}

/** Drops several values of an entry in one database transaction. */
export async function invalidateMany(entryId: string, kinds: readonly string[]): Promise<void> {
  if (!kinds.length) return;
  const keys = kinds.map((k) => cacheKey(entryId, k));
  for (const key of keys) memory.delete(key);
  try {
    const db = await openDb();
    const tx = db.transaction(STORE, "readwrite");
    const store = tx.objectStore(STORE);
    for (const key of keys) {
      forgetLayout(key);
      store.delete(key);
      store.delete(chunkRange(key));
    }
    await transactionDone(tx);
  } catch (e) {
    if ((e as { phase?: string }).phase) logger.warn("[qz:cache] idbDelete tx error for", keys[0], e);
    else logger.warn("[qz:cache] idbDelete threw for", keys[0], e);
  }
}

/** Whether a value is in memory or in the database (its head only is read). */
export async function isStored(entryId: string, kind: string): Promise<boolean> {
  const key = cacheKey(entryId, kind);
  if (memory.has(key)) return true;
  try {
    const db = await openDb();
    const count = db.transaction(STORE, "readonly").objectStore(STORE).count(key);
    return await new Promise<boolean>((resolve, reject) => {
      count.onsuccess = () => resolve(count.result > 0);
      count.onerror = () => reject(count.error);
    });
  } catch (e) {
    logger.warn("[qz:cache] IDB read failed for", key, e);
    return false;
  }
}

export async function invalidatePrefix(entryId: string, prefix: string): Promise<void> {
  const full = entryPrefix(entryId) + prefix;
  for (const k of [...memory.keys()]) if (k.startsWith(full)) memory.delete(k);
  await idbDeleteWhere(full);
}

export async function invalidateEntry(entryId: string): Promise<void> {
  if (!entryId) return;
  await invalidatePrefix(entryId, "");
  await invalidateCustomDependents(entryId);
}

let customListing: Promise<{ entryId: string; sourceEntryIds: string[] }[]> | null = null;

async function listCustoms(): Promise<{ entryId: string; sourceEntryIds: string[] }[]> {
  if (!customListing) {
    customListing = (async () => {
      await loadDocument();
      const customs = getEntriesSync().filter((e) => e.type === "custom");
      if (!customs.length) return [];
      const { loadCustomDoc, collectSourceEntryIds } = await import("../playlists/custom");
      const out: { entryId: string; sourceEntryIds: string[] }[] = [];
      for (const e of customs) {
        try {
          out.push({ entryId: e._id, sourceEntryIds: collectSourceEntryIds(await loadCustomDoc(e._id)) });
        } catch (err) {
          logger.warn("[qz:cache] custom doc read failed for", e._id, err);
        }
      }
      return out;
    })().finally(() => {
      customListing = null;
    });
  }
  return customListing;
}

/** Drops the channel lists of the custom playlists that draw on the entry; answers their ids. */
export async function invalidateCustomDependents(entryId: string): Promise<string[]> {
  if (!entryId) return [];
  const { collectDependentCustomEntryIds } = await import("../playlists/custom");
  const ids = collectDependentCustomEntryIds(entryId, await listCustoms());
  for (const id of ids) {
    await invalidate(id, "m3u");
    dispatch(CACHE_REVALIDATED_EVENT, { entryId: id, kind: "m3u" });
  }
  return ids;
}

// -- statistics and sign-out ----------------------------------------------------------------------

export function getNewestCacheTime(entryId: string): number | null {
  const prefix = entryPrefix(entryId);
  let newest: number | null = null;
  for (const [k, v] of memory) if (k.startsWith(prefix) && (newest === null || v.fetchedAt > newest)) newest = v.fetchedAt;
  return newest;
}

export async function getNewestCacheTimeAsync(entryId: string): Promise<number | null> {
  const prefix = entryPrefix(entryId);
  try {
    const db = await openDb();
    const req = db.transaction(STORE, "readonly").objectStore(STORE).index(INDEX).openKeyCursor(null, "prev");
    return await new Promise<number | null>((resolve, reject) => {
      req.onerror = () => reject(req.error);
      req.onsuccess = () => {
        const c = req.result;
        if (!c) return resolve(null);
        if (String(c.primaryKey).startsWith(prefix)) return resolve(Number(c.key));
        c.continue();
      };
    });
  } catch (e) {
    logger.warn("[qz:cache] newest time read failed:", e);
    return null;
  }
}

export async function getCacheSizeAsync(): Promise<number> {
  try {
    const est = await navigator.storage?.estimate?.();
    if (est && typeof est.usage === "number") return est.usage;
  } catch {
    /* fall through to counting */
  }
  try {
    const db = await openDb();
    const req = db.transaction(STORE, "readonly").objectStore(STORE).openCursor();
    return await new Promise<number>((resolve, reject) => {
      let total = 0;
      req.onerror = () => reject(req.error);
      req.onsuccess = () => {
        const c = req.result;
        if (!c) return resolve(total);
        const key = String(c.primaryKey);
        if (key.startsWith(CACHE_PREFIX)) {
          try {
            total += key.length + JSON.stringify(c.value).length;
          } catch {
            /* a value that cannot be written as JSON counts its key */
            total += key.length;
          }
        }
        c.continue();
      };
    });
  } catch (e) {
    logger.warn("[qz:cache] size read failed:", e);
    return 0;
  }
}

/** Empties the cache (memory, database, storage keys); answers how many database values went. */
export async function clearAll(): Promise<number> {
  let count = 0;
  memory.clear();
  inflight.clear();
  forgetLayouts("");
  try {
    const db = await openDb();
    const tx = db.transaction(STORE, "readwrite");
    const store = tx.objectStore(STORE);
    const countReq = store.index(INDEX).count();
    countReq.onsuccess = () => {
      count = countReq.result;
      store.clear();
    };
    try {
      await transactionDone(tx);
    } catch (e) {
      logger.warn("[qz:cache] idbClearAll tx error", e);
    }
  } catch (e) {
    logger.warn("[qz:cache] idbClearAll threw", e);
  }
  try {
    removeStorageKeys(localStorage, (k) => k.startsWith(CACHE_PREFIX) || k === LEGACY_META_KEY);
    removeStorageKeys(sessionStorage, (k) => k.startsWith(CACHE_PREFIX));
  } catch {
    /* storage unavailable */
  }
  return count;
}

/** The cache as the account code sees it. */
export const catalogueCacheImpl: CatalogueCache = {
  cachedFetch,
  getCachedRaw,
  invalidateEntry,
  clearAll,
  getNewestCacheTime,
};
wire({ catalogueCache: catalogueCacheImpl });

/** Test hook: empty memory and forget the database handle and page-level flags. */
export function __resetCacheForTests(): void {
  memory.clear();
  hydrating.clear();
  inflight.clear();
  revalidating.clear();
  revalidateFailedAt.clear();
  pruneScheduled = false;
  legacyScheduled = false;
  kidsMode = null;
  forgetLayouts("");
  writeQueues.clear();
  dbPromise?.then((db) => db.close(), () => {});
  dbPromise = null;
  wire({ catalogueCache: catalogueCacheImpl });
}
