// The response cache over a real (in-memory) IndexedDB with a fake clock: lifetimes and
// stale-while-revalidate, shared loads, the memory bound, upgrades, the prune and the kids view.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  CACHE_DB_NAME,
  LAST_PRUNED_KEY,
  __resetCacheForTests,
  cacheTiming,
  cachedFetch,
  clearAll,
  getCached,
  getCachedRaw,
  getNewestCacheTimeAsync,
  hydrate,
  invalidatePrefix,
  prune,
  setCached,
  CHUNK_ITEMS,
} from "./cache";
import { MAX_PATCHES } from "./list-store";
import { CACHE_REVALIDATED_EVENT, DAY_MS } from "./kinds";

let now = 1_700_000_000_000;
const flush = () => new Promise((r) => setTimeout(r, 0));

/** A new page over the same database: memory gone, storage kept. */
function reloadPage() {
  __resetCacheForTests();
  cacheTiming.now = () => now;
  cacheTiming.idle = () => {};
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  sessionStorage.clear();
  now = 1_700_000_000_000;
  reloadPage();
});

describe("cachedFetch", () => {
  it("serves fresh values, then stale ones at once while one background refresh runs", async () => {
    const loader = vi.fn(async () => ["v1"]);
    expect(await cachedFetch("e", "live", 1000, loader)).toMatchObject({ data: ["v1"], fromCache: false });
    now += 500;
    expect(await cachedFetch("e", "live", 1000, loader)).toMatchObject({ fromCache: true, stale: false, age: 500 });
    expect(loader).toHaveBeenCalledTimes(1);

    now += 1000;
    const revalidated: unknown[] = [];
    document.addEventListener(CACHE_REVALIDATED_EVENT, (e) => revalidated.push((e as CustomEvent).detail));
    loader.mockImplementationOnce(async () => ["v2"]);
    const stale = await cachedFetch("e", "live", 1000, loader);
    expect(stale).toMatchObject({ data: ["v1"], stale: true, fromCache: true });
    await vi.waitFor(() => expect(revalidated).toContainEqual({ entryId: "e", kind: "live" }));
    expect(getCachedRaw("e", "live")?.data).toEqual(["v2"]);
  });

  it("after a failed background refresh starts no new one for 30 seconds", async () => {
    await setCached("e", "vod", ["old"], 10);
    now += 100;
    const failing = vi.fn(async () => {
      throw new Error("down");
    });
    await cachedFetch("e", "vod", 10, failing);
    await vi.waitFor(() => expect(failing).toHaveBeenCalledTimes(1));
    await flush();
    now += 29_000;
    await cachedFetch("e", "vod", 10, failing);
    await flush();
    expect(failing).toHaveBeenCalledTimes(1);
    now += 1_001;
    await cachedFetch("e", "vod", 10, failing);
    await vi.waitFor(() => expect(failing).toHaveBeenCalledTimes(2));
  });

  it("shares one loader run between callers of a missing key; a forced call runs its own", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const loader = vi.fn(async () => {
      await gate;
      return [1];
    });
    const a = cachedFetch("e", "series", 1000, loader);
    const b = cachedFetch("e", "series", 1000, loader);
    const c = cachedFetch("e", "series", 1000, loader, { force: true });
    await vi.waitFor(() => expect(loader).toHaveBeenCalledTimes(2));
    release();
    await Promise.all([a, b, c]);
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it("passes a loader failure on and stores nothing", async () => {
    await expect(cachedFetch("e", "live", 1000, async () => Promise.reject(new Error("boom")))).rejects.toThrow("boom");
    reloadPage();
    await hydrate("e", "live");
    expect(getCachedRaw("e", "live")).toBeNull();
  });
});

describe("memory and database", () => {
  it("evicts the least recently used of 65 values from memory, which the database still holds", async () => {
    for (let i = 0; i < 64; i++) await setCached("e", `k${i}`, i, DAY_MS);
    getCachedRaw("e", "k0"); // read: now the newest
    await setCached("e", "k64", 64, DAY_MS);
    expect(getCachedRaw("e", "k0")?.data).toBe(0);
    expect(getCachedRaw("e", "k1")).toBeNull();
    await hydrate("e", "k1");
    expect(getCachedRaw("e", "k1")?.data).toBe(1);
  });

  it("empties a database of version 2 when opening it at version 4", async () => {
    await new Promise<void>((resolve) => {
      const req = indexedDB.open(CACHE_DB_NAME, 2);
      req.onupgradeneeded = () => req.result.createObjectStore("entries").put({ data: "old", fetchedAt: now, ttl: DAY_MS }, "qz_cache:e:live");
      req.onsuccess = () => {
        req.result.close();
        resolve();
      };
    });
    await hydrate("e", "live");
    expect(getCachedRaw("e", "live")).toBeNull();
    await setCached("e", "live", ["new"], DAY_MS);
    reloadPage();
    await hydrate("e", "live");
    expect(getCachedRaw("e", "live")?.data).toEqual(["new"]);
  });

  it("prunes details and month-old lists once a day, keeping a week-old list", async () => {
    const put = async (kind: string, ageDays: number) => {
      const at = now;
      now = at - ageDays * DAY_MS;
      await setCached("e", kind, [kind], 40 * DAY_MS);
      now = at;
    };
    await put("vod_info_1", 8);
    await put("live", 8);
    await put("vod", 31);
    await put("series_info_2", 1);
    expect(await prune()).toBe(2);
    reloadPage();
    for (const k of ["vod_info_1", "live", "vod", "series_info_2"]) await hydrate("e", k);
    expect(["vod_info_1", "live", "vod", "series_info_2"].map((k) => getCachedRaw("e", k) !== null)).toEqual([false, true, false, true]);
    expect(localStorage.getItem(LAST_PRUNED_KEY)).toBe(String(now));
    await put("vod", 40);
    expect(await prune()).toBe(0); // not a day since the last one
  });

  it("refolds search texts on hydrate, drops a prefix, and finds the newest time in the database", async () => {
    await setCached("e", "live", [{ id: 1, norm: "caf\u2019e" }], DAY_MS);
    now += 10;
    await setCached("e", "epg_parsed:aa", { entries: [] }, DAY_MS);
    await setCached("other", "live", [], DAY_MS);
    reloadPage();
    await hydrate("e", "live");
    expect((getCachedRaw<{ norm: string }[]>("e", "live")!.data)[0].norm).toBe("cafe");
    expect(await getNewestCacheTimeAsync("e")).toBe(now);
    await invalidatePrefix("e", "epg_parsed:");
    reloadPage();
    await hydrate("e", "epg_parsed:aa");
    expect(getCachedRaw("e", "epg_parsed:aa")).toBeNull();
    expect(await clearAll()).toBe(2);
  });
});

describe("large lists", () => {
  const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i, name: `r${i}` }));

  it("are stored in chunks and read back whole; a few changed rows write one patch, more the changed chunks", async () => {
    const list = rows(2 * CHUNK_ITEMS + 1);
    await setCached("e", "vod", list, DAY_MS);
    reloadPage();
    await hydrate("e", "vod");
    const back = getCachedRaw<{ id: number; name: string }[]>("e", "vod")!.data;
    expect(back).toEqual(list);

    const put = vi.spyOn(IDBObjectStore.prototype, "put");
    const written = () => put.mock.calls.splice(0).map((c) => String(c[1]).replace("qz_cache:e:vod", ""));
    // One changed row and one added: a patch record, read back on the next page.
    let next = [...back, { id: -2, name: "added" }];
    next[CHUNK_ITEMS + 3] = { id: -1, name: "changed" };
    await setCached("e", "vod", next, DAY_MS);
    expect(written()).toEqual(["#p000", ""]);
    // Nothing changed: the head alone.
    await setCached("e", "vod", [...next], DAY_MS);
    expect(written()).toEqual([""]);
    reloadPage();
    await hydrate("e", "vod");
    next = [...getCachedRaw<{ id: number; name: string }[]>("e", "vod")!.data];
    expect(next).toHaveLength(2 * CHUNK_ITEMS + 2);
    expect([next[CHUNK_ITEMS + 3].name, next.at(-1)!.name]).toEqual(["changed", "added"]);

    // Patches past MAX_PATCHES fold into the chunks, which then hold every change.
    for (let i = 0; i < MAX_PATCHES - 1; i++) {
      next = [...next];
      next[i] = { id: -10 - i, name: `patched ${i}` };
      await setCached("e", "vod", next, DAY_MS);
    }
    expect(written()).toEqual(Array.from({ length: MAX_PATCHES - 1 }, (_, i) => [`#p00${i + 1}`, ""]).flat());
    next = [...next];
    next[2 * CHUNK_ITEMS] = { id: -3, name: "last chunk" };
    await setCached("e", "vod", next, DAY_MS);
    expect(written()).toEqual(["#0000", "#0001", "#0002", ""]);
    reloadPage();
    await hydrate("e", "vod");
    const read = getCachedRaw<unknown[]>("e", "vod")!.data;
    expect(read).toEqual(next);

    // A shorter list rewrites the chunks that changed.
    await setCached("e", "vod", read.slice(0, CHUNK_ITEMS + 10), DAY_MS);
    expect(written()).toEqual(["#0001", ""]);
    put.mockRestore();
    reloadPage();
    await hydrate("e", "vod");
    expect(getCachedRaw<unknown[]>("e", "vod")!.data).toEqual(next.slice(0, CHUNK_ITEMS + 10));
    expect(await clearAll()).toBe(1);
  });

  it("chunk a parsed guide by its channel entries and read it back whole", async () => {
    const guide = { entries: Array.from({ length: 250 }, (_, i) => [`ch${i}`, [{ start: i, stop: i + 1, title: "t", desc: "" }]]), channelNames: [["ch0", "Zero"]], hasExplicitTimezones: true };
    await setCached("e", "epg_parsed:abcd1234", guide, DAY_MS);
    reloadPage();
    await hydrate("e", "epg_parsed:abcd1234");
    expect(getCachedRaw("e", "epg_parsed:abcd1234")!.data).toEqual(guide);
  });

  it("count as missing when a chunk is gone", async () => {
    await setCached("e", "live", rows(CHUNK_ITEMS + 1), DAY_MS);
    await new Promise<void>((resolve) => {
      const req = indexedDB.open(CACHE_DB_NAME);
      req.onsuccess = () => {
        const tx = req.result.transaction("entries", "readwrite");
        tx.objectStore("entries").delete("qz_cache:e:live#0001");
        tx.oncomplete = () => {
          req.result.close();
          resolve();
        };
      };
    });
    reloadPage();
    await hydrate("e", "live");
    expect(getCachedRaw("e", "live")).toBeNull();
  });
});

describe("kids view", () => {
  it("shows a kids profile only kids-safe items while the stored list stays whole", async () => {
    localStorage.setItem("qz_profiles", JSON.stringify({ profiles: [{ id: "kid", isKids: true }] }));
    localStorage.setItem("qz_active_profile", "kid");
    localStorage.setItem("qz_kids_categories", JSON.stringify(["Cartoons"]));
    reloadPage();
    const list = [
      { id: 1, category: "Cartoons", ageRating: "G" },
      { id: 2, category: "Cartoons", ageRating: "R" },
      { id: 3, category: "News" },
    ];
    await setCached("e", "vod", list, DAY_MS);
    expect(getCached<{ id: number }[]>("e", "vod")!.data.map((x) => x.id)).toEqual([1]);
    expect(getCached("e", "vod")!.data).toBe(getCached("e", "vod")!.data);
    expect(getCachedRaw<unknown[]>("e", "vod")!.data).toHaveLength(3);
    expect((await cachedFetch("e", "vod", DAY_MS, async () => [])).data).toHaveLength(1);
  });
});
