// The guide page's list rules: rows of a category, the channel list from the player API, the
// live-TV page's address and the mapping dialogs' lists.
import { describe, expect, it } from "vitest";
import type { LiveChannel } from "../live/channel";
import { channelsFromStreams, guideRows, liveAddress, mappingRows, scoreCandidates, type MatchKind } from "./rows";

const ch = (id: number, extra: Partial<LiveChannel> = {}): LiveChannel => ({ id, name: `Channel ${id}`, category: id % 2 ? "News" : "Sport", logo: null, norm: "", tvgId: `c${id}`, ...extra });

describe("guide rows", () => {
  const all = Array.from({ length: 300 }, (_, i) => ch(i + 1, i % 10 === 9 ? { tvgId: null } : {}));
  const base = { all, category: "", favorites: new Set<number>(), recents: [], categoryPasses: () => true, guideId: (c: LiveChannel) => c.tvgId ?? "", sort: "default" };

  it("keeps channels with a guide id, in order, at most 150", () => {
    const rows = guideRows(base);
    expect(rows).toHaveLength(150);
    expect(rows.some((r) => !r.tvgId)).toBe(false);
    expect(rows.slice(0, 3).map((r) => r.id)).toEqual([1, 2, 3]);
  });

  it.each([
    ["favourites", { category: "__favorites__", favorites: new Set([5, 10, 3]) }, [3, 5]],
    ["recents in their order", { category: "__recents__", recents: [7, 2, 20] }, [7, 2]],
    ["hidden categories", { categoryPasses: (k: string) => k !== "News" }, [2, 4, 6]],
  ])("filters by %s", (_, patch, ids) => {
    expect(guideRows({ ...base, ...patch }).map((r) => r.id).slice(0, ids.length)).toEqual(ids);
  });

  it("sorts by the live view's order", () => {
    expect(guideRows({ ...base, sort: "za" })[0].name).toBe("Channel 99");
  });
});

describe("channels from the player API", () => {
  it("maps streams, finds categories by id, drops streams without id or name; wrapped bodies count", () => {
    const cats = { categories: [{ category_id: "7", category_name: "Films" }] };
    const streams = {
      streams: [
        { stream_id: "12", name: "One", category_ids: [9, 7], epg_channel_id: "one.tv", num: "4", tv_archive: "1", tv_archive_duration: "3", stream_icon: "http://x/l.png" },
        { stream_id: 13, name: "Two", category_name: "  Kids ", category_id: "7" },
        { stream_id: "x", name: "Bad" },
        { stream_id: 14 },
      ],
    };
    const out = channelsFromStreams(cats, streams);
    expect(out.map((c) => [c.id, c.name, c.category, c.tvgId, c.chno, c.tvArchive, c.tvArchiveDuration, c.logo])).toEqual([
      [12, "One", "Films", "one.tv", 4, 1, 3, "http://x/l.png"],
      [13, "Two", "Kids", undefined, undefined, 0, 0, null],
    ]);
    expect(channelsFromStreams("not json", null)).toEqual([]);
  });
});

describe("live-TV address", () => {
  it("hands over a channel, or a replay with its times, encoded title and catch-up id", () => {
    expect(liveAddress(42)).toBe("/livetv?channel=42");
    const href = liveAddress(42, { start: 1000, stop: 2000, title: "News & <b>more</b>", catchupId: "a b" });
    expect(href).toBe("/livetv?channel=42&cstart=1000&cstop=2000&ctitle=News%20%26%20%3Cb%3Emore%3C%2Fb%3E&cid=a%20b");
    const q = new URL(href, "http://h").searchParams;
    expect(q.get("ctitle")).toBe("News & <b>more</b>");
    expect(liveAddress(1, { start: 1, stop: 2, title: "" })).not.toContain("cid");
  });
});

describe("mapping lists", () => {
  const kinds: Record<number, MatchKind> = { 1: "override", 2: "tvg-id", 3: "name", 4: "none" };
  const list = [1, 2, 3, 4].map((id) => ch(id));
  it.each([
    ["all", "", [1, 2, 3, 4]],
    ["unmapped", "", [4]],
    ["auto", "", [2]],
    ["overridden", "", [1, 3]],
    ["all", "channel 3", [3]],
  ] as const)("filter %s, search %j", (filter, q, ids) => {
    expect(mappingRows(list, filter, q, (c) => kinds[c.id], (c) => c.name.toLowerCase()).map((c) => c.id)).toEqual(ids);
  });

  it("scores guide channels: equal, prefix, contained, then programme count; drops misses; at most 200", () => {
    const g = [
      { tvgId: "bbcnews.uk", name: "BBC News HD", count: 10 },
      { tvgId: "bbc", name: "BBC", count: 1 },
      { tvgId: "x.bbc", name: "Other", count: 400 },
      { tvgId: "cnn", name: "CNN", count: 300 },
    ];
    expect(scoreCandidates(g, "bbc").map((c) => c.tvgId)).toEqual(["bbc", "bbcnews.uk", "x.bbc"]);
    expect(scoreCandidates(g, "").map((c) => c.tvgId)).toEqual(["x.bbc", "cnn", "bbcnews.uk", "bbc"]);
    const many = Array.from({ length: 250 }, (_, i) => ({ tvgId: `c${i}`, name: `C ${i}`, count: i }));
    expect(scoreCandidates(many, "")).toHaveLength(200);
  });
});
