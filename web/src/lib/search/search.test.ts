// The search index and its matching: hidden categories, the guide's 36-hour window, score order
// and the cap, the portal's answer merged after the local matches, recent searches.
import { beforeEach, describe, expect, it } from "vitest";
import {
  EPG_SEARCH_HORIZON_MS, RECENT_SEARCHES_PREFIX, SEARCH_LOCAL_CAP, buildIndex, matchIndex, mergeResults, portalItems, readRecentSearches,
  rememberSearch,
} from "./index";

const HOUR = 3_600_000;
const now = new Date(2026, 5, 10, 20, 0).getTime();
const none = { live: new Set<string>(), vod: new Set<string>(), series: new Set<string>() };

const channels = [
  { id: 1, name: "News One", category: "News", tvgId: "News.one", logo: null, chno: 1 },
  { id: 2, name: "Kids Zone", category: "Kids", tvgId: "kids.zone", logo: null },
];
const films = [
  { id: 10, name: "The Long Night", category: "Drama", year: "2019" },
  { id: 11, name: "Night Shift", category: "Horror", year: "2021" },
];
const series = [{ id: 20, name: "Night Court", category: "Comedy", year: "2001", seasonCount: 3 }];
const programmes = new Map([
  [
    "news.one",
    [
      { start: now - 2 * HOUR, stop: now - HOUR, title: "Night report (ended)", desc: "" },
      { start: now - HOUR / 2, stop: now + HOUR / 2, title: "Night report", desc: "" },
      { start: now + 2 * HOUR, stop: now + 3 * HOUR, title: "", desc: "" },
      { start: now + EPG_SEARCH_HORIZON_MS + HOUR, stop: now + EPG_SEARCH_HORIZON_MS + 2 * HOUR, title: "Night far away", desc: "" },
    ],
  ],
]);

describe("the index", () => {
  it("takes every kind, leaves hidden categories out and remembers them, and the guide's next 36 hours", () => {
    const idx = buildIndex({ channels, films, series, programmes, now, hidden: { ...none, vod: new Set(["Horror"]) } });
    expect(idx.items.map((i) => `${i.kind}:${i.id}`)).toEqual(["live:1", "live:2", "vod:10", "series:20", `epg:1:${now - HOUR / 2}`, `epg:1:${now + 2 * HOUR}`]);
    expect([...idx.hidden]).toEqual(["vod:11"]);
    const [onAir, later] = idx.items.filter((i) => i.kind === "epg");
    expect(onAir.subtitle).toBe("News One · Live now");
    expect(onAir.href).toBe("/livetv?channel=1");
    expect(later.name).toBe("Untitled");
    expect(later.subtitle).toMatch(/^News One · Today \d\d:\d\d/);
    expect(idx.items.find((i) => i.kind === "vod")!.href).toBe("/movies/detail?id=10");
  });

  it("matches every token, best score first, equal scores in index order; counts per kind", () => {
    const idx = buildIndex({ channels, films, series, programmes, now, hidden: none });
    const m = matchIndex(idx, "  NIGHT ");
    expect(m.items.map((i) => i.name)).toEqual(["Night Shift", "Night Court", "Night report", "The Long Night"]);
    expect(m.counts).toEqual({ all: 4, live: 0, vod: 2, series: 1, epg: 1 });
    expect(matchIndex(idx, "night court").items.map((i) => i.name)).toEqual(["Night Court"]);
    expect(matchIndex(idx, "   ").items).toEqual([]);
  });

  it("keeps only the first matches past the cap, counting them all", () => {
    const many = Array.from({ length: SEARCH_LOCAL_CAP + 20 }, (_, i) => ({ id: i + 1, name: `Film ${i}`, category: "X" }));
    const m = matchIndex(buildIndex({ channels: [], films: many, series: [], now, hidden: none }), "film");
    expect(m.items.length).toBe(SEARCH_LOCAL_CAP);
    expect(m.counts.all).toBe(SEARCH_LOCAL_CAP + 20);
    expect(m.capped).toBe(true);
  });
});

describe("the portal's answer", () => {
  const idx = buildIndex({ channels, films, series, now, hidden: { ...none, vod: new Set(["Horror"]) } });
  const answer = {
    items: [
      { kind: "vod", id: 10, name: "The Long Night (portal)" },
      { kind: "vod", id: 11, name: "Night Shift" },
      { kind: "series", id: 99, name: "Night Watch", year: 2024 },
      { kind: "person", id: 5, name: "Someone" },
    ],
  };

  it("lists a title once at its local place, drops hidden ones and unknown kinds, adds the portal's own", () => {
    const merged = mergeResults(matchIndex(idx, "night"), portalItems(answer, idx, false));
    expect(merged.items.map((i) => `${i.kind}:${i.id}:${i.name}`)).toEqual(["series:20:Night Court", "vod:10:The Long Night", "series:99:Night Watch"]);
    expect(merged.items[2].subtitle).toBe("Series · 2024");
    expect(merged.counts).toEqual({ all: 3, live: 0, vod: 1, series: 2, epg: 0 });
  });

  it("on a kids profile only the local titles stay; a bare array is read too", () => {
    expect(portalItems(answer.items, idx, true).map((i) => i.id)).toEqual([10]);
  });
});

describe("recent searches", () => {
  beforeEach(() => localStorage.clear());

  it("keeps one entry per query ignoring case and blanks, newest first, at most eight", () => {
    rememberSearch("night  court");
    rememberSearch("x");
    rememberSearch(" Night Court ");
    expect(readRecentSearches()).toEqual(["Night Court"]);
    for (let i = 0; i < 10; i++) rememberSearch(`query ${i}`);
    expect(readRecentSearches()).toHaveLength(8);
    expect(readRecentSearches()[0]).toBe("query 9");
  });

  it("reads broken storage as empty and skips what is not a query", () => {
    localStorage.setItem(`${RECENT_SEARCHES_PREFIX}main`, "{oops");
    expect(readRecentSearches()).toEqual([]);
    localStorage.setItem(`${RECENT_SEARCHES_PREFIX}main`, JSON.stringify(["ok", 3, " ", null]));
    expect(readRecentSearches()).toEqual(["ok"]);
  });
});
