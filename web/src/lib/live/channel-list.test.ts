import { describe, expect, it } from "vitest";
import { normalizeSearchText } from "../core/search-text";
import {
  FAVORITES_CAT,
  RECENTS_CAT,
  filterChannels,
  monogram,
  pushDigit,
  readLiveQuery,
  renderRange,
  resolveNumber,
  rowHeight,
  skeletonCount,
  stepTarget,
  withoutLiveQuery,
} from "./channel-list";
import type { LiveChannel } from "./channel";

const ch = (id: number, name: string, category: string, chno?: number): LiveChannel => ({
  id,
  name,
  category,
  logo: null,
  chno,
  norm: normalizeSearchText(`${name} ${category}`),
});

const ALL = [
  ch(1, "Sport One", "Sport", 7),
  ch(2, "News 24", "News", 12),
  ch(3, "Cinema", "Films", 120),
  ch(12, "Kids", "Kids", 3),
  ch(5, "Sport Two", "Sport", 1200),
];
const base = { all: ALL, category: "", favorites: new Set<number>(), recents: [], categoryPasses: () => true, query: "" };

describe("filterChannels", () => {
  it("an all-digits query ranks the exact number first and numbers starting with it next", () => {
    const r = filterChannels({ ...base, query: "12" });
    const ranked = [...r.channels].sort((a, b) => r.scores.get(b.id)! - r.scores.get(a.id)!);
    expect(ranked.map((c) => c.id)).toEqual([2, 12, 3, 5]);
    expect(r.scores.get(2)).toBeGreaterThanOrEqual(1000);
    expect(r.scores.get(12)).toBeGreaterThanOrEqual(1000);
    expect(r.scores.get(3)).toBeGreaterThanOrEqual(500);
    expect(r.scores.has(1)).toBe(false);
  });

  it("by category, favourites (source order) and recents (recents order, unknown ids dropped)", () => {
    expect(filterChannels({ ...base, category: "Sport" }).channels.map((c) => c.id)).toEqual([1, 5]);
    expect(filterChannels({ ...base, category: FAVORITES_CAT, favorites: new Set([5, 2]) }).channels.map((c) => c.id)).toEqual([2, 5]);
    expect(filterChannels({ ...base, category: RECENTS_CAT, recents: [5, 99, 1] }).channels.map((c) => c.id)).toEqual([5, 1]);
    expect(filterChannels({ ...base, categoryPasses: (k) => k !== "Sport" }).channels.map((c) => c.id)).toEqual([2, 3, 12]);
  });

  it("a text query matches every token, folded", () => {
    expect(filterChannels({ ...base, query: "sport  TWO" }).channels.map((c) => c.id)).toEqual([5]);
    expect(filterChannels({ ...base, query: "nothing" }).channels).toEqual([]);
  });
});

describe("numbers and steps", () => {
  it("keeps only the first four digits", () => {
    let b = "";
    for (const d of "12345") b = pushDigit(b, d);
    expect(b).toBe("1234");
  });

  it("looks numbers up by channel number, else as positions; outside the view it clears the filters", () => {
    const visible = ALL.slice(0, 3);
    expect(resolveNumber("12", visible, ALL)).toEqual({ channel: ALL[1], clearFilters: false });
    expect(resolveNumber("3", visible, ALL)).toEqual({ channel: ALL[3], clearFilters: true });
    expect(resolveNumber("0", visible, ALL)).toBeNull();
    expect(resolveNumber("999", visible, ALL)).toBeNull();
    const unnumbered = [ch(8, "A", "x"), ch(9, "B", "x"), ch(10, "C", "x")];
    expect(resolveNumber("3", unnumbered, unnumbered)?.channel.id).toBe(10);
  });

  it("steps with wrap-around, from before the first row when nothing is tuned", () => {
    expect(stepTarget(ALL, 5, 1)?.id).toBe(1);
    expect(stepTarget(ALL, 1, -1)?.id).toBe(5);
    expect(stepTarget(ALL, null, 1)?.id).toBe(1);
    expect(stepTarget(ALL, null, -1)?.id).toBe(5);
    expect(stepTarget(ALL, 99, 1)?.id).toBe(1);
    expect(stepTarget([], 1, 1)).toBeNull();
  });
});

describe("geometry", () => {
  it.each([
    [16, false, 68],
    [16, true, 62],
    [10, true, 52],
    [NaN, false, 68],
  ])("row height at %ipx compact=%s is %i", (px, compact, want) => {
    expect(rowHeight(px, compact)).toBe(want);
  });

  it("renders the rows in view and the overscan, clamped", () => {
    expect(renderRange(0, 680, 68, 20000, 6)).toEqual([0, 16]);
    expect(renderRange(68 * 100 + 10, 680, 68, 20000, 6)).toEqual([94, 117]);
    expect(renderRange(68 * 19995, 680, 68, 20000, 2)).toEqual([19993, 20000]);
    expect(renderRange(0, 680, 68, 0, 6)).toEqual([0, 0]);
  });

  it("skeletons fill the taller of list and window", () => {
    expect(skeletonCount(300, 400, 68)).toBe(14);
    expect(skeletonCount(2000, 900, 68)).toBe(34);
  });
});

describe("monogram", () => {
  it.each([
    ["  #1 Sports", "1"],
    ["...bbc", "B"],
    ["الجزيرة", "ج"],
    ["ال", "ا"],
    ["!!!", ""],
  ])("%s", (name, want) => {
    expect(monogram(name)).toBe(want);
  });
});

describe("query parameters", () => {
  it.each([
    ["?channel=5", { channel: 5, programme: null }],
    ["?channel=5&cstart=100&cstop=200&ctitle=%3Cb%3EX&cid=a1", { channel: 5, programme: { start: 100, stop: 200, title: "<b>X", catchupId: "a1" } }],
    ["?channel=5&cstart=200&cstop=100", { channel: 5, programme: null }],
    ["?channel=5&cstart=100", { channel: 5, programme: null }],
    ["?channel=abc", null],
    ["?cstart=1&cstop=2", null],
  ])("%s", (search, want) => {
    expect(readLiveQuery(search)).toEqual(want);
  });

  it("removes the five parameters and keeps the rest", () => {
    expect(withoutLiveQuery("plim://localhost/livetv/?channel=1&x=2&cstart=1&cstop=2&ctitle=a&cid=b#h")).toBe("/livetv/?x=2#h");
  });
});
