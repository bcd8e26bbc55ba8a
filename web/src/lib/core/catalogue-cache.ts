// The catalogue's response cache as the code below the catalogue reaches it: the cache module once
// it has loaded (it registers itself in the wiring), a small stand-in until then. The stand-in
// keeps values in page memory and, on clearAll, deletes the cache database by name so sign-out
// leaves no catalogue behind even on a page that never loaded the cache.
import { logger } from "./logger";
import { wiring, __resetWiringForTests, type CachedValue, type CatalogueCache } from "./registry";
import { removeStorageKeys } from "./storage";

export type { CachedValue, CatalogueCache } from "./registry";

/** The name of the catalogue's IndexedDB database. */
export const CACHE_DB_NAME = "qz_cache";

// -- the in-memory stand-in ---------------------------------------------------------------------

const memory = new Map<string, { data: unknown; fetchedAt: number; ttl: number }>();
const inflight = new Map<string, Promise<unknown>>();
const cacheKey = (entryId: string, kind: string) => `qz_cache:${entryId}:${kind}`;

function deleteCacheDatabase(): Promise<void> {
  return new Promise((resolve) => {
    try {
      if (typeof indexedDB === "undefined") return resolve();
      const req = indexedDB.deleteDatabase(CACHE_DB_NAME);
      req.onsuccess = () => resolve();
      req.onerror = () => resolve();
      // Another page holds it open: it goes once that page lets go.
      req.onblocked = () => resolve();
    } catch {
      resolve();
    }
  });
}

export const memoryCache: CatalogueCache = {
  async cachedFetch<T>(entryId: string, kind: string, ttl: number, loader: () => Promise<T>, options: { force?: boolean } = {}) {
    const key = cacheKey(entryId, kind);
    const now = Date.now();
    const hit = memory.get(key);
    if (!options.force && hit && now - hit.fetchedAt <= hit.ttl) {
      return { data: hit.data as T, fromCache: true, age: now - hit.fetchedAt, stale: false };
    }
    const flightKey = options.force ? `${key}:force` : key;
    let p = inflight.get(flightKey) as Promise<T> | undefined;
    if (!p) {
      p = loader().then((data) => {
        memory.set(key, { data, fetchedAt: Date.now(), ttl });
        return data;
      });
      inflight.set(flightKey, p);
      const clear = () => inflight.delete(flightKey);
      p.then(clear, clear);
    }
    const data = await p;
    return { data, fromCache: false, age: 0, stale: false };
  },
  getCachedRaw<T>(entryId: string, kind: string): CachedValue<T> | null {
    const v = memory.get(cacheKey(entryId, kind));
    if (!v) return null;
    const age = Date.now() - v.fetchedAt;
    return { data: v.data as T, fetchedAt: v.fetchedAt, age, stale: age > v.ttl };
  },
  invalidateEntry(entryId: string) {
    const prefix = `qz_cache:${entryId}:`;
    for (const k of [...memory.keys()]) if (k.startsWith(prefix)) memory.delete(k);
  },
  async clearAll() {
    const n = memory.size;
    memory.clear();
    await deleteCacheDatabase();
    try {
      removeStorageKeys(typeof localStorage !== "undefined" ? localStorage : undefined, (k) => k.startsWith("qz_cache:") || k === "qz_cache_meta");
      removeStorageKeys(typeof sessionStorage !== "undefined" ? sessionStorage : undefined, (k) => k.startsWith("qz_cache:"));
    } catch (e) {
      logger.warn("[qz:creds] cache key cleanup failed:", e);
    }
    return n;
  },
  getNewestCacheTime(entryId: string) {
    const prefix = `qz_cache:${entryId}:`;
    let newest: number | null = null;
    for (const [k, v] of memory) if (k.startsWith(prefix) && (newest === null || v.fetchedAt > newest)) newest = v.fetchedAt;
    return newest;
  },
};

/** The catalogue cache once its module has loaded, the stand-in until then. */
export function catalogueCache(): CatalogueCache {
  return wiring.catalogueCache ?? memoryCache;
}

/** Test hook. */
export function __resetCatalogueCacheForTests(): void {
  memory.clear();
  inflight.clear();
  __resetWiringForTests();
}
