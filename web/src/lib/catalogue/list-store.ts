// How a cache value sits in the "entries" store. A small value is one record under its key. A long
// list (more than CHUNK_ITEMS items, or a parsed guide of more than CHUNK_ENTRIES channels) is a head
// record {fetchedAt, ttl, chunks, length, patches} under the key, its items in chunk records
// "<key>#0000", "#0001"… and, after small changes, patch records "<key>#p000"… holding the items
// changed or added since the chunks were written ({at: positions, items}, applied in order; a
// position equal to the length so far appends). Chunk and patch records have no fetchedAt, so
// they stay outside the store's index.
//
// Every record is written and read in a task of its own, inside one transaction, so no single
// structured clone of a whole list blocks the page. A rewrite compares the list, item by item
// (by identity), with the list it last read or wrote under the key: a few changed items become one
// patch record, more rewrite only the chunks whose items changed; too many patches are folded back
// into the chunks by the next rewrite.
import { CACHE_DB_NAME } from "../core/catalogue-cache";
import { openDatabase, transactionDone } from "./idb";

export { CACHE_DB_NAME };
export const CACHE_DB_VERSION = 4;
export const STORE = "entries";
export const INDEX = "fetchedAt";
export const CHUNK_ITEMS = 5_000;
/** A parsed guide keeps its programmes in `entries` ([channel, programmes] pairs): chunked by pairs. */
export const CHUNK_ENTRIES = 100;
/** Patches of a list before its next rewrite folds them into the chunks. */
export const MAX_PATCHES = 8;

export interface StoredValue {
  data: unknown;
  fetchedAt: number;
  ttl: number;
}

interface HeadRecord {
  fetchedAt: number;
  ttl: number;
  chunks: number;
  length: number;
  patches?: number;
  /** For an object whose `entries` list is chunked (a parsed guide): its other members. */
  rest?: Record<string, unknown>;
  data?: undefined;
}

interface Patch {
  at: number[];
  items: unknown[];
}

/** What a key holds in the store, as this page last read or wrote it. */
interface Layout {
  /** The items as the chunk records hold them. */
  base: unknown[];
  /** The list with the patches applied (the value's list). */
  list: unknown[];
  patches: number;
  patchItems: number;
}

const chunkKey = (key: string, j: number) => `${key}#${String(j).padStart(4, "0")}`;
const patchKey = (key: string, j: number) => `${key}#p${String(j).padStart(3, "0")}`;
/** Every chunk and patch record of a key from chunk `from` on (patch keys sort after chunk keys). */
export const chunkRange = (key: string, from = 0) => IDBKeyRange.bound(chunkKey(key, from), `${key}#\uffff`);

const layouts = new Map<string, Layout>();

/** Opens the cache's database, creating or upgrading its store (the page's cache and workers). */
export function openCacheDatabase(): Promise<IDBDatabase> {
  return openDatabase(CACHE_DB_NAME, CACHE_DB_VERSION, (db, oldVersion, tx) => {
    let store: IDBObjectStore;
    if (!db.objectStoreNames.contains(STORE)) {
      store = db.createObjectStore(STORE);
    } else {
      store = tx.objectStore(STORE);
      if (oldVersion < 3) store.clear();
    }
    if (!store.indexNames.contains(INDEX)) store.createIndex(INDEX, "fetchedAt");
  });
}

/**
 * A worker's write of a whole value through a connection of its own (every record asked for at
 * once); resolves with the value's `fetchedAt`. The page then takes it with `adoptLayout`.
 */
export async function storeValue(key: string, ttl: number, data: unknown): Promise<number> {
  const db = await openCacheDatabase();
  try {
    const fetchedAt = Date.now();
    await writeValue(db.transaction(STORE, "readwrite"), key, { data, fetchedAt, ttl }, Infinity);
    return fetchedAt;
  } finally {
    db.close();
  }
}

/** Takes `data` as what a key's records hold, written elsewhere without patches (a worker's write). */
export function adoptLayout(key: string, data: unknown): void {
  const parts = chunkable(data);
  if (parts) layouts.set(key, { base: parts.list, list: parts.list, patches: 0, patchItems: 0 });
  else layouts.delete(key);
}

/** Forgets what this page knew of the records of the keys that begin with `prefix` (all: ""). */
export function forgetLayouts(prefix: string): void {
  for (const k of [...layouts.keys()]) if (k.startsWith(prefix)) layouts.delete(k);
}

/** Forgets what this page knew of a key's records (it was deleted, or a write failed). */
export function forgetLayout(key: string): void {
  layouts.delete(key);
}

/** The list to chunk in a value, its chunk size and the members kept beside it; null for none. */
function chunkable(data: unknown): { list: unknown[]; size: number; rest?: Record<string, unknown> } | null {
  if (Array.isArray(data)) return data.length > CHUNK_ITEMS ? { list: data, size: CHUNK_ITEMS } : null;
  if (data && typeof data === "object" && Array.isArray((data as { entries?: unknown }).entries)) {
    const { entries, ...rest } = data as { entries: unknown[] };
    return entries.length > CHUNK_ENTRIES ? { list: entries, size: CHUNK_ENTRIES, rest } : null;
  }
  return null;
}

function onDone(req: IDBRequest, next: () => void, fail: (e: unknown) => void): void {
  req.onsuccess = () => {
    try {
      next();
    } catch (e) {
      fail(e);
    }
  };
  req.onerror = () => fail(req.error);
}

/** Applies patches to a copy of `base`; null when one does not fit (a torn list). */
function patched(base: unknown[], patches: Patch[]): unknown[] | null {
  if (!patches.length) return base;
  const list = base.slice();
  for (const p of patches) {
    if (!Array.isArray(p?.at) || !Array.isArray(p.items) || p.at.length !== p.items.length) return null;
    for (let i = 0; i < p.at.length; i++) {
      const at = p.at[i];
      if (at < list.length) list[at] = p.items[i];
      else if (at === list.length) list.push(p.items[i]);
      else return null;
    }
  }
  return list;
}

/** Reads a value; a list whose records are incomplete counts as none. */
export function readValue(store: IDBObjectStore, key: string): Promise<StoredValue | undefined> {
  return new Promise<StoredValue | undefined>((resolve, reject) => {
    const head = store.get(key);
    onDone(head, () => {
      const v = head.result as (StoredValue & Partial<HeadRecord>) | undefined;
      if (!v || typeof v.chunks !== "number") return resolve(v);
      const n = v.chunks;
      const m = Number(v.patches) || 0;
      // Every record is asked for at once; each arrives (and is cloned) in a task of its own.
      const parts: unknown[][] = new Array(n);
      const patches: Patch[] = new Array(m);
      let pending = n + m;
      let torn = false;
      const finish = () => {
        if (torn) return resolve(undefined);
        const base = n === 1 ? parts[0] : ([] as unknown[]).concat(...parts);
        const list = patched(base, patches);
        if (!list || list.length !== v.length) return resolve(undefined);
        layouts.set(key, { base, list, patches: m, patchItems: patches.reduce((a, p) => a + p.at.length, 0) });
        resolve({ data: v.rest ? { ...v.rest, entries: list } : list, fetchedAt: v.fetchedAt, ttl: v.ttl });
      };
      const arrived = () => {
        if (--pending === 0) finish();
      };
      if (!pending) return finish();
      for (let j = 0; j < n; j++) {
        const r = store.get(chunkKey(key, j));
        onDone(r, () => {
          const items = (r.result as { items?: unknown[] } | undefined)?.items;
          if (Array.isArray(items)) parts[j] = items;
          else torn = true;
          arrived();
        }, reject);
      }
      for (let j = 0; j < m; j++) {
        const r = store.get(patchKey(key, j));
        onDone(r, () => {
          const p = r.result as Patch | undefined;
          if (p && typeof p === "object") patches[j] = p;
          else torn = true;
          arrived();
        }, reject);
      }
    }, reject);
  });
}

/** Positions where `list` differs from `before` (identity), or null when it is shorter. */
function changedPositions(list: unknown[], before: unknown[]): number[] | null {
  if (list.length < before.length) return null;
  const at: number[] = [];
  for (let i = 0; i < before.length; i++) if (list[i] !== before[i]) at.push(i);
  for (let i = before.length; i < list.length; i++) at.push(i);
  return at;
}

function sameItems(a: unknown[], b: unknown[] | undefined, from: number, to: number): boolean {
  if (!b || b.length < to) return false;
  for (let i = from; i < to; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * Writes a value in `tx` (a read-write transaction on the store); resolves when it has committed.
 * At most `ahead` chunk records are asked for at once (each is cloned when it is asked for): the
 * page keeps each clone in a task of its own, a worker may ask for all at once.
 */
export function writeValue(tx: IDBTransaction, key: string, value: StoredValue, ahead = 2): Promise<void> {
  const store = tx.objectStore(STORE);
  const done = transactionDone(tx);
  const parts = chunkable(value.data);
  if (!parts) {
    store.put(value, key);
    store.delete(chunkRange(key));
    layouts.delete(key);
    return done;
  }
  const { list, size, rest } = parts;
  const before = layouts.get(key);
  const head = (h: Partial<HeadRecord>): HeadRecord => {
    const out: HeadRecord = { fetchedAt: value.fetchedAt, ttl: value.ttl, chunks: 0, length: list.length, ...h };
    if (rest) out.rest = rest;
    return out;
  };

  // A few changes since the last read or write: one patch record.
  const at = before ? changedPositions(list, before.list) : null;
  if (before && at && at.length <= size && before.patches < MAX_PATCHES && before.patchItems + at.length <= list.length / 10) {
    const chunks = Math.ceil(before.base.length / size);
    if (at.length) store.put({ at, items: at.map((i) => list[i]) }, patchKey(key, before.patches));
    const patches = before.patches + (at.length ? 1 : 0);
    store.put(head({ chunks, patches }), key);
    return done.then(() => {
      layouts.set(key, { base: before.base, list, patches, patchItems: before.patchItems + at.length });
    });
  }

  // Otherwise the chunks whose items changed (patches are dropped with the records past the chunks).
  const n = Math.ceil(list.length / size);
  const base = before?.base;
  return new Promise<void>((resolve, reject) => {
    done.then(() => {
      layouts.set(key, { base: list, list, patches: 0, patchItems: 0 });
      resolve();
    }, reject);
    const fail = (e: unknown) => {
      try {
        tx.abort();
      } catch {
        /* already over */
      }
      reject(e);
    };
    // The chunks to write, then the head once the last of them is written.
    const todo: number[] = [];
    for (let j = 0; j < n; j++) {
      const from = j * size;
      const to = Math.min(list.length, from + size);
      const unchanged = !!base && to - from === Math.min(base.length, from + size) - from && sameItems(list, base, from, to);
      if (!unchanged) todo.push(j);
    }
    let next = 0;
    let pending = 0;
    const putNext = () => {
      if (next >= todo.length) {
        if (pending === 0) {
          store.delete(chunkRange(key, n));
          store.put(head({ chunks: n }), key);
        }
        return;
      }
      const j = todo[next++];
      pending++;
      const r = store.put({ items: list.slice(j * size, (j + 1) * size) }, chunkKey(key, j));
      onDone(r, () => {
        pending--;
        putNext();
      }, fail);
    };
    for (let k = 0; k < Math.max(1, ahead) && next < todo.length; k++) putNext();
    if (!todo.length) putNext();
  });
}
