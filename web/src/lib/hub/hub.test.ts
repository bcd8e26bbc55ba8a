// The hub's data over small fixtures: rankings, collections, editorial windows, continue
// watching, next episodes, moods and the featured title's precedence with a fixed clock.
import { beforeEach, describe, expect, it } from "vitest";
import { __resetPrefsForTests, addRecent, saveProgress, toggleFavorite } from "../settings/prefs";
import { buildCollections, sortCollectionsByPopularity } from "./collections";
import { dedupeContinueWatching, nextEpisodeAfter, newEpisodeSeries } from "./continue";
import { buildCuratedRows } from "./curated";
import { heroDay, heroMemoryKey, pickDailyHero, selectHero } from "./hero";
import { listMoods, moodPicks } from "./moods";
import { pickByIds, rankPopular, rankTopRated, recommendByGenres, topRatedScore } from "./rank";
import { activeEditorial, parseEditorialRows } from "./rows";
import type { Match } from "../portal-services/matches";

beforeEach(() => {
  localStorage.clear();
  __resetPrefsForTests();
});

describe("rankings", () => {
  it.each([
    [{ rating: "9.5" }, "vod", null],
    [{ rating: "9.2" }, "vod", 9.2],
    [{ rating: 8, voteCount: 12_000 }, "vod", (12_000 * 8 + 70_000) / 22_000],
    [{ rating: 8, voteCount: 9_999 }, "vod", null],
    [{ rating: 8, voteCount: 2_000 }, "series", (2_000 * 8 + 14_000) / 4_000],
    [{ rating: 6.9, voteCount: 99_999 }, "vod", null],
    [{ rating: "n/a" }, "vod", null],
  ] as const)("top-rated score of %j (%s) is %s", (item, kind, score) => {
    expect(topRatedScore(item, kind)).toBe(score);
  });

  it("keeps kind and catalogue order on equal scores and stops at n", () => {
    const films = [{ id: 1, popularity: 5 }, { id: 2, popularity: 9 }, { id: 3, popularity: 0 }, { id: 4 }];
    const series = [{ id: 10, popularity: 5 }];
    expect(rankPopular([{ kind: "vod", items: films }, { kind: "series", items: series }]).map((p) => p.item.id)).toEqual([2, 1, 10]);
    expect(rankTopRated([{ kind: "vod", items: [{ id: 1, rating: 7 }, { id: 2, rating: 8 }] }], 1).map((p) => p.item.id)).toEqual([2]);
    expect(pickByIds([{ kind: "vod", items: films }, { kind: "series", items: series }], [10, "2", 99, 1], 2).map((p) => `${p.kind}:${p.item.id}`)).toEqual(["series:10", "vod:2"]);
  });

  it("recommends by the weighted genres of the seeds, leaving the seeds out", () => {
    const films = [
      { id: 1, genres: ["Drama", "Crime"] },
      { id: 2, genres: ["drama"], rating: "7" },
      { id: 3, genres: ["Comedy"] },
      { id: 4, genres: ["Crime", "Drama", "War", "History"], rating: "9" },
    ];
    const catalog = [{ kind: "vod" as const, items: films }];
    expect(recommendByGenres(catalog, [])).toEqual([]);
    const picks = recommendByGenres(catalog, [{ kind: "vod", id: 1, weight: 2, exclude: true }]);
    expect(picks.map((p) => p.item.id)).toEqual([4, 2]);
  });
});

describe("collections", () => {
  const films = [
    { id: 1, name: "Saga", year: "2001", popularity: 3, backdrop: "http://x/b1.jpg" },
    { id: 2, name: " saga ", year: "2001", popularity: 50 },
    { id: 3, name: "Saga II", year: "2004", popularity: 9 },
    { id: 4, name: "Other", year: "1999", popularity: 1 },
  ];

  it("resolves films in order, drops a film released twice and too-small sagas, localises the name", () => {
    const raw = [
      { id: 1, name: "Twice", nameAr: "مرتين", items: [1, 2] },
      { id: 2, name: "Real", nameFr: "Vraie", items: [3, 99, 1], poster: "http://x/p.jpg" },
      { id: 3, name: "  ", items: [1, 3] },
      { name: "No id", items: [1, 3] },
      { id: 4, name: "Pair", items: [4, 1] },
    ];
    const built = buildCollections(raw, films, "fr");
    expect(built.map((c) => [c.id, c.name, c.films.map((f) => f.id)])).toEqual([["2", "Vraie", [3, 1]], ["4", "Pair", [4, 1]]]);
    expect(built[0]).toMatchObject({ poster: "http://x/p.jpg", backdrop: "http://x/b1.jpg" });
    expect(sortCollectionsByPopularity(built).map((c) => c.id)).toEqual(["2", "4"]);
  });
});

describe("editorial rows", () => {
  const answer = [
    { key: "trending", v: 2, items: [1] },
    { kind: "editorial", key: "pick", title: "Old", items: [{ id: 1 }], from: 100, to: 200 },
    { kind: "editorial", key: "pick", title: "A", items: [{ id: 2 }], from: 300, to: 1_000 },
    { kind: "editorial", key: "pick", title: "B", note: "n", items: [{ id: 3 }, { id: null }], from: 400, to: 1_000 },
    { kind: "editorial", key: "shelf:w", items: [{ id: 4 }], from: 0, to: 1_000 },
    { kind: "editorial", key: "shelf:empty", items: [], from: 0, to: 1_000 },
    { kind: "editorial", key: 5, items: [] },
  ];

  it("ignores expired picks, prefers the latest start, keeps live shelves in order", () => {
    const rows = parseEditorialRows(answer);
    expect(rows).toHaveLength(5);
    expect(rows[2].ids).toEqual([3]);
    const at500 = activeEditorial(rows, 500);
    expect(at500.pick?.title).toBe("B");
    expect(at500.shelves.map((s) => s.key)).toEqual(["shelf:w"]);
    expect(activeEditorial(rows, 150).pick?.title).toBe("Old");
    expect(activeEditorial(rows, 1_000).pick).toBeNull();
  });
});

describe("continue watching and next episodes", () => {
  it("keeps the newest record per series unless the series was finished later", () => {
    const records = [
      { kind: "episode", id: "e1", seriesId: 7, updatedAt: 10 },
      { kind: "episode", id: "e2", seriesId: 7, updatedAt: 30 },
      { kind: "vod", id: "f1", updatedAt: 20 },
      { kind: "episode", id: "e3", seriesId: 8, updatedAt: 25 },
    ];
    const done = new Map([["8", 26]]);
    expect(dedupeContinueWatching(records, (sid) => done.get(sid) ?? 0).map((r) => r.id)).toEqual(["e2", "f1"]);
    expect(dedupeContinueWatching(records, () => 0, 1).map((r) => r.id)).toEqual(["e2"]);
  });

  it("finds the next episode across seasons in numeric order; none after the last", () => {
    const seasons = { "10": [{ id: 100 }], "2": [{ id: 20 }, { id: 21 }], "1": [{ id: 10 }], "3": [] };
    expect(nextEpisodeAfter(seasons, "20")?.episode.id).toBe(21);
    expect(nextEpisodeAfter(seasons, 21)).toMatchObject({ season: "10", episode: { id: 100 } });
    expect(nextEpisodeAfter(seasons, 100)).toBeNull();
    expect(nextEpisodeAfter(seasons, 999)).toBeNull();
  });

  it("lists watched series with an episode newer than the last watch, within 60 days", () => {
    saveProgress("pl", "episode", "e1", 10, 100, { seriesId: 1 });
    saveProgress("pl", "episode", "e2", 10, 100, { seriesId: 2 });
    const watched = Date.now();
    const series = [
      { id: 1, lastEpisodeAt: new Date(watched + 86_400_000).toISOString() },
      { id: 2, lastEpisodeAt: Math.floor((watched - 1000) / 1000) },
      { id: 3, lastEpisodeAt: new Date(watched + 86_400_000).toISOString() },
    ];
    expect(newEpisodeSeries("pl", series, watched).map((s) => s.id)).toEqual([1]);
    expect(newEpisodeSeries("pl", series, watched + 61 * 86_400_000)).toEqual([]);
  });
});

describe("moods", () => {
  const film = (id: number, extra: Record<string, unknown>) => ({ id, logo: `http://x/${id}.jpg`, ...extra });

  it("a mood with five titles has a page but no tile; posters are required", () => {
    const films = [
      ...[1, 2, 3, 4, 5].map((i) => film(i, { genres: ["Documentary"], rating: String(i) })),
      film(6, { genres: ["Documentary"], logo: "" }),
      ...[7, 8, 9, 10, 11, 12].map((i) => film(i, { language: " TR ", voteCount: i * 100, rating: "8" })),
    ];
    const catalog = [{ kind: "vod" as const, items: films }, { kind: "series" as const, items: [] }];
    expect(moodPicks(catalog, "trueStories").map((p) => p.item.id)).toEqual([5, 4, 3, 2, 1]);
    expect(listMoods(catalog).map((m) => m.id)).toEqual(["turkish"]);
    expect(moodPicks(catalog, "turkish")[0].item.id).toBe(12);
    expect(moodPicks(catalog, "trueStories")).toBe(moodPicks(catalog, "trueStories"));
  });

  it.each([
    [{ genres: ["Comedy"], ageRating: "PG" }, "laugh", true],
    [{ genres: ["Comedy"], ageRating: "R" }, "laugh", false],
    [{ genres: ["Kids"] }, "family", true],
    [{ duration: "5700" }, "short", true],
    [{ duration: "5760" }, "short", false],
    [{ language: "ar", year: "1999" }, "arabicClassics", true],
    [{ language: "ar", year: "2000" }, "arabicClassics", false],
  ])("%j is in %s: %s", (extra, mood, inMood) => {
    const catalog = [{ kind: "vod" as const, items: [film(1, extra)] }];
    expect(moodPicks(catalog, mood).length).toBe(inMood ? 1 : 0);
  });
});

describe("featured title", () => {
  const DAY = 86_400_000;
  const odd = 20_001 * DAY + 3_600_000;
  const even = 20_000 * DAY + 3_600_000;
  const films = Array.from({ length: 8 }, (_, i) => ({ id: 100 + i, name: `F${i}`, added: 1_000 + i, rating: String(7 + i / 10), backdrop: i === 2 ? "http://x/b.jpg" : null }));
  const series = [{ id: 300, name: "S", added: 5, rating: "8" }];
  const base = { playlistId: "pl", locale: "en", followed: new Set<string>(), hideScores: false, editorial: [], films, series, matches: [] as Match[] };
  const match = (kickoff: number, status: string, channels = [{ id: 1, name: "One" }]): Match => ({ id: "m", status, kickoff, home: { id: "a", name: "Cairo" }, away: { id: "b", name: "Nile" }, channels, score: { home: 1, away: 0 } });

  it("a live match with a channel outranks the editors' pick; one starting in 61 minutes does not", () => {
    const nowSec = even / 1000;
    const editorial = [{ key: "pick", title: "P", note: "Chosen", ids: [103], from: nowSec - 10, to: nowSec + 10 }];
    expect(selectHero({ ...base, nowMs: even, editorial, matches: [match(nowSec - 600, "live")] })).toMatchObject({ kind: "match", name: "Cairo – Nile", meta: ["Live", "1 – 0"], liveHref: "/livetv?channel=1" });
    expect(selectHero({ ...base, nowMs: even, editorial, matches: [match(nowSec + 3_660, "upcoming")] })).toMatchObject({ kind: "vod", id: "103", pick: true, note: "Chosen" });
    expect(selectHero({ ...base, nowMs: even, editorial, matches: [match(nowSec - 600, "live", [])] })?.pick).toBe(true);
  });

  it("the day's pick: a series on an odd day, kept all day, and never a film in progress", () => {
    expect(selectHero({ ...base, nowMs: odd })).toMatchObject({ kind: "series", id: "300" });
    const evenPick = selectHero({ ...base, nowMs: even })!;
    expect(evenPick.kind).toBe("vod");
    expect(JSON.parse(localStorage.getItem(heroMemoryKey("pl"))!)).toEqual({ day: heroDay(even), kind: "vod", id: Number(evenPick.id) });
    expect(selectHero({ ...base, nowMs: even + 3_600_000, films: [...films].reverse() })!.id).toBe(evenPick.id);
    saveProgress("pl", "vod", Number(evenPick.id), 10, 100);
    const next = selectHero({ ...base, nowMs: even + 7_200_000 })!;
    expect(next.id).not.toBe(evenPick.id);
    expect(next.kind).toBe("vod");
  });

  it("scores the newest well-rated titles with a backdrop point and rotates through the best five", () => {
    const picks = [0, 1, 2, 3, 4, 5].map((day) => pickDailyHero(films, () => false, day)?.id);
    expect(picks).toEqual([102, 107, 106, 105, 104, 102]);
    expect(pickDailyHero([{ id: 1, added: 1, rating: "5" }, { id: 2, added: 2 }], () => false, 0)?.id).toBe(2);
    addRecent("pl", "series", 300);
    expect(selectHero({ ...base, nowMs: odd })?.kind).toBe("vod");
  });
});

describe("curated rows", () => {
  it("drops thin rows, keeps an editorial shelf of one and uses the portal's orders when cached", () => {
    const films = Array.from({ length: 6 }, (_, i) => ({ id: i + 1, genres: ["Drama"], popularity: i + 1, rating: "8", voteCount: 50_000 }));
    toggleFavorite("pl", "vod", 1);
    const rows = buildCuratedRows({
      playlistId: "pl",
      films,
      series: [],
      nowSec: 50,
      rows: { at: 0, order: { trending: [3, 2, 1, 9] }, editorial: [{ key: "shelf:x", title: "X", note: null, ids: [6], from: 0, to: 100 }] },
    });
    expect(rows.map((r) => [r.key, r.items.map((p) => p.item.id)])).toEqual([
      ["curated:for-you", [2, 3, 4, 5, 6]],
      ["editorial:shelf:x", [6]],
      ["curated:top-rated", [1, 2, 3, 4, 5, 6]],
    ]);
  });
});
