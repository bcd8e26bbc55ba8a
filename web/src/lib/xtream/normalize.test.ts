import { describe, expect, it } from "vitest";
import {
  categoryNameMap,
  mergeByName,
  normalizeLiveStreams,
  normalizeSeriesInfo,
  normalizeSeriesList,
  normalizeVodInfo,
  normalizeVodStreams,
  upgradeBackdropUrl,
} from "./normalize";

describe("channels", () => {
  const names = categoryNameMap([{ category_id: 1, category_name: " News " }, { category_id: "2", category_name: "Kids" }, { category_name: "no id" }]);

  it("maps category ids to trimmed names", () => {
    expect([...names]).toEqual([
      ["1", "News"],
      ["2", "Kids"],
    ]);
    expect(categoryNameMap({ categories: [{ category_id: 3, category_name: "X" }] }).get("3")).toBe("X");
    expect(categoryNameMap("junk").size).toBe(0);
  });

  it("keeps source order, drops items without id or name, and reads optional fields", () => {
    const out = normalizeLiveStreams(
      [
        { stream_id: "5", name: "Al-Jazeera (HD)", category_ids: [9, 2], num: 0, epg_channel_id: "", tv_archive: "1", tv_archive_duration: "3" },
        "not an object",
        { stream_id: 7, name: "" },
        { name: "no id" },
        { stream_id: 3, name: "Beta", category_name: "Own", num: "12", stream_icon: "http://x/logo.png", epg_channel_id: "beta.tv" },
      ],
      names,
    );
    expect(out.map((c) => c.id)).toEqual([5, 3]);
    expect(out[0]).toMatchObject({ category: "Kids", logo: null, tvArchive: 1, tvArchiveDuration: 3, norm: "al jazeera hd kids" });
    expect("chno" in out[0]).toBe(false);
    expect("tvgId" in out[0]).toBe(false);
    expect(out[1]).toMatchObject({ category: "Own", chno: 12, tvgId: "beta.tv", logo: "http://x/logo.png" });
  });
});

describe("films and series", () => {
  it("falls back across field names, sorts by name and adds portal metadata", () => {
    const out = normalizeVodStreams([
      { id: 7, title: "zeta", cover: "c.jpg", releaseDate: " 2001 ", rating_5based: 4, runtime: 90, added: "100" },
      { stream_id: 8, name: "Élan", category_id: "2", voteCount: 10, plot: "p", backdrop: "https://img/t/p/w500/a.jpg", altNames: ["Alt", "", 3] },
      { stream_id: 9, name: "alpha" },
    ], new Map([["2", "Kids"]]));
    expect(out.map((f) => f.name)).toEqual(["alpha", "Élan", "zeta"]);
    const zeta = out[2];
    expect(zeta).toMatchObject({ id: 7, logo: "c.jpg", year: "2001", rating: "4", duration: "90", added: 100, plot: "" });
    const elan = out[1];
    expect(elan).toMatchObject({ category: "Kids", plot: "p", backdrop: "https://img/t/p/w1280/a.jpg", altNames: ["Alt"], genres: [] });
    expect(elan.norm).toBe("elan alt kids");
    expect("voteCount" in out[0]).toBe(false);
  });

  it("dates series by last_modified, added or release date", () => {
    const out = normalizeSeriesList([
      { series_id: 1, name: "a", last_modified: "50" },
      { series_id: 2, name: "b", added: 60 },
      { series_id: 3, name: "c", releaseDate: "1970-01-02" },
      { series_id: 4, name: "d", voteCount: 1, seasonCount: 2 },
    ]);
    expect(out.map((s) => s.added)).toEqual([50, 60, 86400, 0]);
    expect(out[3]).toMatchObject({ seasonCount: 2, lastEpisodeAt: null });
  });

  it("upgrades backdrop sizes once", () => {
    expect(upgradeBackdropUrl("https://i/t/p/w500/x/t/p/w500/y")).toBe("https://i/t/p/w1280/x/t/p/w500/y");
    expect(upgradeBackdropUrl(null)).toBeNull();
  });
});

describe("title details", () => {
  it("reads film details from movie_data, info or the payload itself", () => {
    expect(normalizeVodInfo({ movie_data: { stream_id: 1, container_extension: "MKV" }, info: { plot: "x" } })).toEqual({
      info: { plot: "x" },
      movieData: { stream_id: 1, container_extension: "MKV", stream_url: "" },
    });
    expect(normalizeVodInfo({ info: { container_extension: 5, stream_url: 3 } }).movieData).toEqual({ container_extension: "5", stream_url: "" });
    expect(normalizeVodInfo([1, 2])).toEqual({ info: {}, movieData: { stream_url: "", container_extension: "" } });
  });

  it("groups episodes by season", () => {
    expect(Object.keys(normalizeSeriesInfo({ episodes: [{ id: 1 }, { id: 2, season: 2 }] }).episodesByKey)).toEqual(["1", "2"]);
    const byObject = normalizeSeriesInfo({ info: { name: "s" }, episodes: { "1": { a: { id: 1 }, b: "junk" }, "2": [{ id: 2 }], "3": 7 } });
    expect(byObject).toEqual({ info: { name: "s" }, episodesByKey: { "1": [{ id: 1 }], "2": [{ id: 2 }], "3": [] } });
  });
});

describe("lists normalised in parts", () => {
  it("merge into the order one stable sort of the whole list gives", () => {
    const names = ["b", "A", "a", "é", "c", "B", "e", "á", "b", "C"];
    const items = names.map((name, i) => ({ stream_id: i + 1, name }));
    const whole = normalizeVodStreams(items).map((f) => f.id);
    for (const cuts of [[3], [1, 4, 7], [5, 5], [0, 10]]) {
      const parts: (typeof items)[] = [];
      let from = 0;
      for (const c of [...cuts, items.length]) {
        parts.push(items.slice(from, c));
        from = c;
      }
      expect(mergeByName(parts.map((p) => normalizeVodStreams(p))).map((f) => f.id), String(cuts)).toEqual(whole);
    }
  });
});
