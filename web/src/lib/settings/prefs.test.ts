import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const file = new Map<string, unknown>();
const storeOps: string[] = [];
let storeFails = false;
vi.mock("../core/shell-plugins", () => ({
  loadStorePlugin: async () => ({
    load: async (path: string) => {
      storeOps.push(`load ${path}`);
      return {
        get: async (k: string) => file.get(k),
        set: async (k: string, v: unknown) => {
          if (storeFails) throw new Error("disk full");
          storeOps.push(`set ${k}`);
          file.set(k, JSON.parse(JSON.stringify(v)));
        },
        delete: async (k: string) => file.delete(k),
        save: async () => void storeOps.push("save"),
      };
    },
  }),
}));

import * as p from "./prefs";
import type { ShellBridge } from "../shell/bridge";

const PL = "pl1";
const events: { name: string; detail: unknown }[] = [];
const record = (e: Event) => events.push({ name: e.type, detail: (e as CustomEvent).detail });
const NAMES = ["qz:favorites-changed", "qz:progress-changed", "qz:recents-changed", "qz:channel-epg-changed", "qz:favorites-order-changed", "qz:watchlist-changed"];

function clearCookies() {
  for (const c of document.cookie.split(";")) {
    const name = c.split("=")[0].trim();
    if (name) document.cookie = `${name}=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT`;
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-02-01T00:00:00Z"));
  localStorage.clear();
  clearCookies();
  file.clear();
  storeOps.length = 0;
  storeFails = false;
  events.length = 0;
  NAMES.forEach((n) => document.addEventListener(n, record));
  p.__resetPrefsForTests();
  window.__QZ_SHELL__ = { invoke: vi.fn(async () => null), listen: vi.fn(async () => () => {}) } as ShellBridge;
});

afterEach(() => {
  NAMES.forEach((n) => document.removeEventListener(n, record));
  delete window.__QZ_SHELL__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("loading", () => {
  it("takes the first store that holds an object: local storage, cookie, then the store file", async () => {
    file.set("qz_prefs", { [PL]: { favLive: [3] } });
    document.cookie = `qz_prefs=${encodeURIComponent(JSON.stringify({ [PL]: { favLive: [2] } }))}; path=/`;
    localStorage.setItem("qz_prefs", "{not json");
    await p.ensurePrefsLoaded();
    expect([...p.getFavorites(PL, "live")]).toEqual([2]);

    p.__resetPrefsForTests();
    clearCookies();
    await p.ensurePrefsLoaded();
    expect([...p.getFavorites(PL, "live")]).toEqual([3]);
    expect(storeOps).toEqual(["load .xtream.creds.json"]);
  });

  it("reads the active profile's key and repairs malformed members", async () => {
    localStorage.setItem("qz_active_profile", "kid");
    localStorage.setItem(
      "qz_prefs__p_kid",
      JSON.stringify({
        [PL]: { favVod: ["7", "x", 8], catModeLive: "weird", catSortVod: "za", viewSort: { vod: "az", live: "nope" }, syncEpgWithLive: 0, extra: 1, progVod: { a: 1, b: { position: 3 } } },
        broken: 5,
      }),
    );
    await p.ensurePrefsLoaded();
    expect([...p.getFavorites(PL, "vod")]).toEqual([7, 8]);
    expect(p.getCategoryMode(PL, "live")).toBe("hide");
    expect(p.getCategorySort(PL, "vod")).toBe("za");
    expect(p.getViewSort(PL, "vod")).toBe("az");
    expect(p.getViewSort(PL, "live")).toBe("default");
    expect(p.getViewSort(PL, "series")).toBe("added");
    expect(p.isEpgSyncedWithLive(PL)).toBe(true);
    expect(p.getProgress(PL, "vod", "a")).toBeNull();
    expect(p.getProgress(PL, "vod", "b")).toEqual({ position: 3 });
    expect(Object.keys(p.exportPrefsDoc())).toEqual([PL]);
    expect(p.exportPrefsDoc()[PL]).not.toHaveProperty("extra");
  });
});

describe("persistence", () => {
  it("joins changes within 400 ms into one write and reports the flags", async () => {
    await p.ensurePrefsLoaded();
    const listener = vi.fn();
    p.setPrefsPersistListener(listener);
    p.saveProgress(PL, "vod", 1, 10, 100);
    await vi.advanceTimersByTimeAsync(100);
    p.saveProgress(PL, "vod", 1, 20, 100);
    await vi.advanceTimersByTimeAsync(299);
    expect(localStorage.getItem("qz_prefs")).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(listener).toHaveBeenLastCalledWith({ background: true, progressOnly: true });
    expect(storeOps.filter((o) => o.startsWith("set"))).toEqual(["set qz_prefs"]);

    p.saveProgress(PL, "vod", 1, 30, 100);
    await vi.advanceTimersByTimeAsync(100);
    p.toggleFavorite(PL, "live", 5);
    await vi.advanceTimersByTimeAsync(400);
    expect(listener).toHaveBeenLastCalledWith({ background: false, progressOnly: false });
    expect(JSON.parse(localStorage.getItem("qz_prefs")!)[PL].favLive).toEqual([5]);
    expect(file.get("qz_prefs")).toMatchObject({ [PL]: { favLive: [5] } });
  });

  it("writes at once on page hide and on flushPrefs (without the listener)", async () => {
    await p.ensurePrefsLoaded();
    const listener = vi.fn();
    p.setPrefsPersistListener(listener);
    p.toggleFavorite(PL, "vod", 9);
    window.dispatchEvent(new Event("pagehide"));
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.parse(localStorage.getItem("qz_prefs")!)[PL].favVod).toEqual([9]);
    expect(listener).toHaveBeenCalledTimes(1);

    p.toggleFavorite(PL, "vod", 10);
    await p.flushPrefs();
    expect(JSON.parse(localStorage.getItem("qz_prefs")!)[PL].favVod).toEqual([9, 10]);
    expect(listener).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("keeps the cookie only while the encoded document is small", async () => {
    await p.ensurePrefsLoaded();
    p.toggleFavorite(PL, "live", 1, { name: "One" });
    await p.flushPrefs();
    expect(document.cookie).toContain("qz_prefs=");
    // Characters that grow when percent-encoded: the encoded length decides, not the JSON's.
    p.toggleFavorite(PL, "live", 2, { name: "é".repeat(1000) });
    expect(JSON.stringify(p.exportPrefsDoc()).length).toBeLessThan(3800);
    await p.flushPrefs();
    expect(document.cookie).not.toContain("qz_prefs=");
    expect(localStorage.getItem("qz_prefs")).toContain("é");
  });

  it("still writes local storage when the store file fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await p.ensurePrefsLoaded();
    storeFails = true;
    p.toggleFavorite(PL, "live", 1);
    await p.flushPrefs();
    expect(localStorage.getItem("qz_prefs")).toContain("favLive");
    expect(console.error).toHaveBeenCalledWith("[qz:prefs] plugin-store write failed:", expect.stringContaining("disk full"));
  });

  it("imports a document and writes it at once; deletes a profile's copies", async () => {
    await p.importPrefsDoc({ [PL]: { favSeries: [4] } });
    expect(file.get("qz_prefs")).toMatchObject({ [PL]: { favSeries: [4] } });
    await p.importPrefsDoc("nonsense");
    expect(p.exportPrefsDoc()).toEqual({});

    localStorage.setItem("qz_prefs__p_x", "{}");
    file.set("qz_prefs__p_x", {});
    await p.deleteProfilePrefs("x");
    expect(localStorage.getItem("qz_prefs__p_x")).toBeNull();
    expect(file.has("qz_prefs__p_x")).toBe(false);
  });
});

describe("progress", () => {
  it("completes at 95 % and fires only on first save, completion or a move of 5", async () => {
    await p.ensurePrefsLoaded();
    const fired = () => events.filter((e) => e.name === "qz:progress-changed").length;
    p.saveProgress(PL, "episode", 11, 10, 100, { seriesId: 3, season: 1, episodeNum: 2 });
    expect(fired()).toBe(1);
    p.saveProgress(PL, "episode", 11, 12, 100);
    expect(fired()).toBe(1);
    p.saveProgress(PL, "episode", 11, 95, 100);
    expect(fired()).toBe(2);
    expect(p.isCompleted(PL, "episode", 11)).toBe(true);
    p.saveProgress(PL, "episode", 11, 96, 100);
    expect(fired()).toBe(2);
    expect(p.getProgressFraction(PL, "episode", 11)).toBe(1);
    expect(p.getSeriesProgress(PL, 3)).toMatchObject({ watchedCount: 1, lastEpisodeId: "11", lastSeason: 1, lastEpisodeNum: 2 });
  });

  it("prunes by retention age and then down to 200 records", async () => {
    await p.ensurePrefsLoaded();
    localStorage.setItem("qz_progress_retention_days", "30");
    p.saveProgress(PL, "vod", "old", 5, 100);
    vi.setSystemTime(Date.now() + 31 * 86_400_000);
    p.saveProgress(PL, "vod", "new", 5, 100);
    expect(p.getProgress(PL, "vod", "old")).toBeNull();
    for (let i = 0; i < 205; i++) {
      vi.setSystemTime(Date.now() + 1000);
      p.saveProgress(PL, "vod", `n${i}`, 5, 100);
    }
    const ids = p.listContinueWatching(PL, 1000).map((r) => r.id);
    expect(ids).toHaveLength(200);
    expect(ids).not.toContain("new");
    expect(ids).not.toContain("n4");
    expect(ids).toContain("n5");
  });

  it("marks completed from the old duration and lists continue-watching newest first", async () => {
    await p.ensurePrefsLoaded();
    p.saveProgress(PL, "vod", "a", 30, 600);
    vi.setSystemTime(Date.now() + 1000);
    p.saveProgress(PL, "episode", "b", 10, 100);
    expect(p.listContinueWatching(PL).map((r) => r.id)).toEqual(["b", "a"]);
    expect(p.listContinueWatching(PL, -1)).toEqual([]);
    p.markCompleted(PL, "vod", "a");
    expect(p.getProgress(PL, "vod", "a")).toMatchObject({ position: 600, duration: 600, completed: true });
    expect(p.listContinueWatching(PL).map((r) => r.id)).toEqual(["b"]);
  });
});

describe("lists", () => {
  it("keeps recents unique, newest first, at most 30", async () => {
    await p.ensurePrefsLoaded();
    for (let i = 0; i < 31; i++) p.addRecent(PL, "live", i, `c${i}`);
    p.addRecent(PL, "live", 5, "again");
    const r = p.getRecents(PL, "live");
    expect(r).toHaveLength(30);
    expect(r[0]).toMatchObject({ id: 5, name: "again" });
    expect(r.map((x) => x.id)).not.toContain(0);
    expect(r.filter((x) => x.id === 5)).toHaveLength(1);
  });

  it("orders favourites, moves them and refuses moves past the ends", async () => {
    await p.ensurePrefsLoaded();
    [1, 2, 3].forEach((id) => p.toggleFavorite(PL, "vod", id));
    events.length = 0;
    expect(p.moveFavorite(PL, "vod", 1, -1)).toEqual([1, 2, 3]);
    expect(events).toEqual([]);
    expect(p.moveFavorite(PL, "vod", 1, 1)).toEqual([2, 1, 3]);
    p.toggleFavorite(PL, "vod", 2);
    p.toggleFavorite(PL, "vod", 4);
    expect(p.getFavoritesOrder(PL, "vod")).toEqual([1, 3, 4]);
    expect(p.listAllOrderedFavorites()).toEqual([1, 3, 4].map((id) => ({ playlistId: PL, kind: "vod", id })));
    expect(p.moveFavorite(PL, "vod", 1, 2)).toEqual([]);
  });

  it("keeps favourite meta by the merge rule and refuses bad ids", async () => {
    await p.ensurePrefsLoaded();
    expect(p.toggleFavorite(PL, "live", "abc")).toBe(false);
    expect(p.toggleFavorite("", "live", 1)).toBe(false);
    p.toggleFavorite(PL, "live", "12", { name: "News", logo: "l.png" });
    p.updateFavoriteMeta(PL, "live", 12, { logo: null });
    expect(p.getFavoriteMeta(PL, "live", 12)).toEqual({ name: "News", logo: null });
    expect(events[0]).toEqual({ name: "qz:favorites-changed", detail: { playlistId: PL, kind: "live", id: 12, isFav: true } });
  });

  it("keeps the watchlist to films and series", async () => {
    await p.ensurePrefsLoaded();
    expect(p.toggleWatchlist(PL, "live", 1)).toBe(false);
    expect(p.toggleWatchlist(PL, "vod", 1, { name: "A" })).toBe(true);
    vi.setSystemTime(Date.now() + 5);
    p.toggleWatchlist(PL, "series", 2, { name: "B" });
    expect(p.listAllWatchlist().map((w) => w.name)).toEqual(["B", "A"]);
  });

  it("trims guide mappings and clears them on blanks", async () => {
    await p.ensurePrefsLoaded();
    p.setChannelEpgOverride(PL, "7", "  bbc.one ");
    expect(p.getChannelEpgOverride(PL, 7)).toBe("bbc.one");
    p.setChannelEpgOverride(PL, 7, "   ");
    expect(p.getChannelEpgOverride(PL, 7)).toBe("");
    expect(events.filter((e) => e.name === "qz:channel-epg-changed").map((e) => e.detail)).toEqual([
      { playlistId: PL, channelId: 7, tvgId: "bbc.one" },
      { playlistId: PL, channelId: 7, tvgId: "" },
    ]);
  });

  it("reads a playlist with no record without creating one", async () => {
    await p.ensurePrefsLoaded();
    expect(p.getFavorites("none", "live").size).toBe(0);
    expect(p.getCategoryMode("none", "epg")).toBe("hide");
    p.setCategoryHidden("other", "epg", 5, true);
    expect([...p.getHiddenCategories("other", "epg")]).toEqual(["5"]);
    expect(Object.keys(p.exportPrefsDoc())).toEqual(["other"]);
    expect(p.resetStaleCategoryFilters("other", "epg", ["9"])).toBe(true);
    expect(p.getHiddenCategories("other", "epg").size).toBe(0);
  });
});
