// The guide grid's geometry: the window and its bounds, cells, the now line, rows in the document,
// key moves and the cell that takes the focus.
import { describe, expect, it } from "vitest";
import {
  DAY_MS,
  HOUR_MS,
  cellBox,
  clampWindowStart,
  initialWindowStart,
  keyTargetRow,
  moveWindowByDay,
  nearestCell,
  nowLineLeft,
  nowScrollLeft,
  rowRange,
  scrollForRow,
  timeMarks,
  wholeRowsInView,
} from "./geometry";

const at = (h: number, m = 0, day = 15) => new Date(2025, 5, day, h, m, 0, 0).getTime();

describe("window", () => {
  it.each([
    [at(20, 47), at(20, 0)],
    [at(20, 29), at(19, 30)],
    [at(0, 10), at(23, 30, 14)],
  ])("starts at the half hour at or before now − 30 min (%s)", (now, start) => {
    expect(initialWindowStart(now)).toBe(start);
  });

  it("moving back by day eight times stops at the hour at or before now − 7 days", () => {
    const now = at(20, 47);
    let s = initialWindowStart(now);
    const seen = [];
    for (let i = 0; i < 8; i++) seen.push((s = moveWindowByDay(s, -1, now)));
    expect(s).toBe(at(20, 0, 8));
    expect(seen.at(-2)).toBe(seen.at(-1));
    expect(s % (HOUR_MS / 2)).toBe(at(0) % (HOUR_MS / 2));
  });

  it("the next-day bound is now + 12 h floored to the half hour, so starts stay on half hours", () => {
    const now = at(20, 47);
    let s = initialWindowStart(now);
    for (let i = 0; i < 3; i++) s = moveWindowByDay(s, 1, now);
    expect(s).toBe(at(8, 30, 16));
    expect(new Date(s).getMinutes() % 30).toBe(0);
    expect(clampWindowStart(now + 5 * DAY_MS, now)).toBe(at(8, 30, 16));
  });
});

describe("cells and the now line", () => {
  const ws = at(0);
  it.each([
    ["a programme from 23:30 to 01:30 starts at the left edge, 300 px wide", at(23, 30, 14), at(1, 30), { left: 0, width: 300 }],
    ["one ending after the window is cut at 4800 px", at(23, 0), at(2, 0, 16), { left: 4600, width: 200 }],
    ["a 20-second programme is 2 px wide", at(10, 0), at(10, 0) + 20_000, { left: 2000, width: 2 }],
    ["one that ended at the window start is outside", at(22, 0, 14), at(0), null],
    ["one starting at the window end is outside", at(0, 0, 16), at(1, 0, 16), null],
  ])("%s", (_name, start, stop, box) => {
    expect(cellBox(start, stop, ws)).toEqual(box);
  });

  it("places the now line after the channel column, only within the window", () => {
    expect(nowLineLeft(at(1, 30), ws)).toBe(240 + 300);
    expect(nowLineLeft(at(23, 0, 14), ws)).toBeNull();
    expect(nowLineLeft(at(0, 1, 16), ws)).toBeNull();
    expect(nowScrollLeft(at(10, 0), ws, 900)).toBe(2000 - 300);
    expect(nowScrollLeft(at(0, 15), ws, 300)).toBe(0);
  });

  it("labels 49 half hours, the full hours marked", () => {
    const marks = timeMarks(at(19, 30));
    expect(marks).toHaveLength(49);
    expect(marks.slice(0, 3).map((m) => [m.left, m.hour])).toEqual([[0, false], [100, true], [200, false]]);
    expect(marks[48].left).toBe(4800);
  });
});

describe("rows and keys", () => {
  it("keeps the visible rows and four on either side in the document", () => {
    // A 680 px view (40 px header, 640 px of body: ten rows) scrolled to row 20.
    expect(rowRange(20 * 64, 680, 150)).toEqual([16, 33]);
    expect(rowRange(0, 680, 150)).toEqual([0, 13]);
    expect(rowRange(0, 680, 3)).toEqual([0, 2]);
    expect(rowRange(0, 680, 0)).toEqual([0, -1]);
    const [first, last] = rowRange(12345, 700, 150);
    expect(last - first + 1).toBeLessThanOrEqual(Math.ceil((700 - 40) / 64) + 1 + 8);
  });

  it.each([
    ["PageDown", 0, 9],
    ["PageDown", 145, 149],
    ["PageUp", 5, 0],
    ["ArrowDown", 3, 4],
    ["ArrowUp", 0, 0],
    ["Home", 70, 0],
    ["End", 3, 149],
  ] as const)("%s from row %i with ten whole rows in view goes to row %i", (key, from, to) => {
    expect(keyTargetRow(key, from, 150, wholeRowsInView(680))).toBe(to);
  });

  it("scrolls a target row into view with 128 px to spare", () => {
    expect(scrollForRow(9, 0, 680)).toBe(9 * 64 + 64 + 128 - 640);
    expect(scrollForRow(3, 640, 680)).toBe(3 * 64 - 128);
    expect(scrollForRow(5, 0, 680)).toBe(0);
  });

  it("the nearest cell to a position, distance 0 inside one", () => {
    const cells = [
      { left: 0, width: 100 },
      { left: 150, width: 100 },
      { left: 400, width: 50 },
    ];
    expect([nearestCell(cells, 120), nearestCell(cells, 140), nearestCell(cells, 260), nearestCell(cells, 900), nearestCell([], 5)]).toEqual([0, 1, 1, 2, -1]);
  });
});
