// What the account code needs from modules built beside it: the catalogue's response cache, the
// guide data, the downloads client and the catalogue warm-up. Each module registers itself here
// when it loads; until then small stand-ins keep the account code working (the cache stand-in
// keeps values in page memory and, on clearAll, deletes the cache database by name so sign-out
// leaves no catalogue behind even on a page that never loaded the cache).
import { logger } from "../core/logger";

export interface CachedValue<T> {
  data: T;
  fetchedAt: number;
  age: number;
  stale: boolean;
}

/** The part of the catalogue cache the account code uses (same names as the cache module's). */
export interface CatalogueCache {
  cachedFetch<T>(
    entryId: string,
    kind: string,
    ttl: number,
    loader: () => Promise<T>,
    options?: { force?: boolean },
  ): Promise<{ data: T; fromCache: boolean; age: number; stale: boolean }>;
  getCachedRaw<T = unknown>(entryId: string, kind: string): CachedValue<T> | null;
  invalidateEntry(entryId: string): Promise<unknown> | unknown;
  clearAll(): Promise<number> | number;
  getNewestCacheTime?(entryId: string): number | null;
}

/** The health snapshot of an account (the portal services module makes it). */
export interface PlaylistHealth {
  playlistId: string;
  fetchedAt: number;
  account: {
    status: "active" | "expired" | "inactive" | "unknown";
    activeConnections: number | null;
    maxConnections: number;
    expDateMs: number | null;
    daysUntilExpiry: number | null;
  };
  catalog: Record<"live" | "vod" | "series", { fetchedAt: number | null; ageMs: number | null; itemCount: number | null } | null>;
  epg: { fetchedAt: number | null; ageMs: number | null; channelsWithProgrammes: number } | null;
  provider: { lastSuccessAt: number; lastFailureAt: number; lastError: string; successes: number; failures: number };
}

export interface AccountNeighbours {
  /** Stops unfinished downloads and keeps finished ones before a sign-out. */
  prepareDownloadsForSignOut?: () => Promise<unknown>;
  /** Forgets the guide data of an entry (after a new sign-in). */
  clearEpgCache?: (entryId: string) => Promise<unknown> | unknown;
  /** Fetches the catalogue of the selected entry again. */
  /** Keeps the text of a local playlist file in the device store. */
  setLocalContent?: (entryId: string, text: string) => Promise<unknown>;
  getPlaylistHealth?: (playlistId: string) => Promise<PlaylistHealth> | PlaylistHealth;
  refreshPlaylistHealth?: (playlistId: string, creds: { host: string; user: string; pass: string }) => Promise<PlaylistHealth>;
  /** The stream diagnostic of the player side. */
  runXtreamDiagnostic?: (account: { serverUrl: string; username: string; password: string }, options: { onProgress: (steps: unknown) => void }) => Promise<unknown>;
  runM3UDiagnostic?: (url: string, options: { onProgress: (steps: unknown) => void }) => Promise<unknown>;
  renderDiagnosticInto?: (element: HTMLElement, result: unknown) => void;
  warmupActive?: (entryId?: string, options?: { force?: boolean }) => Promise<{ errors?: Record<string, unknown> } | null | undefined>;
}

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

function removeStorageKeys(storage: Storage | undefined, test: (k: string) => boolean): void {
  if (!storage) return;
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k !== null && test(k)) keys.push(k);
  }
  for (const k of keys) storage.removeItem(k);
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

let cache: CatalogueCache = memoryCache;
const neighbours: AccountNeighbours = {};

/** The catalogue cache module calls this once it is loaded. */
export function setCatalogueCache(impl: CatalogueCache): void {
  cache = impl;
}

export function catalogueCache(): CatalogueCache {
  return cache;
}

/** Neighbouring modules register the functions they offer. */
export function registerAccountNeighbours(fns: AccountNeighbours): void {
  Object.assign(neighbours, fns);
}

export function accountNeighbours(): Readonly<AccountNeighbours> {
  return neighbours;
}

/** Test hook. */
export function __resetSeamsForTests(): void {
  memory.clear();
  inflight.clear();
  cache = memoryCache;
  for (const k of Object.keys(neighbours)) delete (neighbours as Record<string, unknown>)[k];
}
