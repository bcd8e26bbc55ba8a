import { describe, expect, it } from "vitest";
import { NOW_NEXT_RETRY_MS, NOW_NEXT_TTL_MS, PortalNowNext, nowNextOf, slotsUntil } from "./now-next";
import { anchorIndex, decodeMaybeBase64, keepFullListing, playingIndex, readListings, splitListing } from "./listing";

const MIN = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;
const NOW = Date.parse("2024-03-01T20:10:00Z");
const iso = (ms: number) => new Date(ms).toISOString();

function portal(answer: (ids: number[]) => unknown) {
  let now = NOW;
  const calls: number[][] = [];
  const deferred: (() => void)[] = [];
  let batches = 0;
  const cache = new PortalNowNext({
    now: () => now,
    ask: async (ids) => {
      calls.push(ids);
      return answer(ids);
    },
    onBatch: () => batches++,
    defer: (fn) => deferred.push(fn),
  });
  const settle = async () => {
    while (deferred.length) deferred.shift()!();
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  return { cache, calls, settle, batches: () => batches, advance: (ms: number) => (now += ms) };
}

describe("portal now/next", () => {
  it("asks 650 channels in three calls of 300, 300 and 50", async () => {
    const p = portal(() => []);
    for (let id = 1; id <= 650; id++) p.cache.lookup(id);
    await p.settle();
    expect(p.calls.map((c) => c.length)).toEqual([300, 300, 50]);
    expect(p.batches()).toBe(3);
    // Answered (even with nothing): not asked again until the entry goes stale.
    for (let id = 1; id <= 650; id++) p.cache.lookup(id);
    await p.settle();
    expect(p.calls).toHaveLength(3);
    p.advance(NOW_NEXT_TTL_MS);
    p.cache.lookup(5);
    await p.settle();
    expect(p.calls.at(-1)).toEqual([5]);
  });

  it("answers from the slots and goes stale at the next boundary", async () => {
    const p = portal(() => [
      {
        id: 9,
        now: { title: "News", start: iso(NOW - 10 * MIN), end: iso(NOW + 20 * MIN) },
        next: { title: "Film", start: iso(NOW + 20 * MIN), end: iso(NOW + 2 * HOUR) },
      },
      { id: 10, now: { title: "", start: iso(NOW), end: iso(NOW + MIN) }, next: { title: "Late", start: "not a date", end: iso(NOW) } },
    ]);
    expect(p.cache.lookup(9)).toEqual({ current: null, next: null });
    await p.settle();
    const nn = p.cache.lookup(9);
    expect(nn.current?.title).toBe("News");
    expect(nn.next?.title).toBe("Film");
    expect(p.cache.lookup(10)).toEqual({ current: null, next: null });
    p.advance(20 * MIN);
    expect(p.cache.lookup(9).current?.title).toBe("Film");
    await p.settle();
    expect(p.calls.at(-1)).toEqual([9]);
  });

  it("a failed call keeps what it had and asks again after a minute", async () => {
    let fail = false;
    const p = portal(() => {
      if (fail) throw new Error("503");
      return [{ id: 1, now: { title: "A", start: iso(NOW - MIN), end: iso(NOW + MIN) } }];
    });
    p.cache.lookup(1);
    await p.settle();
    fail = true;
    p.advance(2 * MIN);
    p.cache.lookup(1);
    await p.settle();
    expect(p.calls).toHaveLength(2);
    p.advance(NOW_NEXT_RETRY_MS - 1);
    p.cache.lookup(1);
    await p.settle();
    expect(p.calls).toHaveLength(2);
    p.advance(1);
    p.cache.lookup(1);
    await p.settle();
    expect(p.calls).toHaveLength(3);
  });

  it("slotsUntil and nowNextOf", () => {
    const slots = [
      { title: "a", start: NOW - HOUR, stop: NOW - MIN },
      { title: "b", start: NOW + 5 * MIN, stop: NOW + HOUR },
    ];
    expect(slotsUntil(slots, NOW)).toBe(NOW + 5 * MIN);
    expect(slotsUntil([], NOW)).toBe(NOW + NOW_NEXT_TTL_MS);
    expect(nowNextOf(slots, NOW)).toEqual({ current: null, next: slots[1] });
  });
});

describe("listings", () => {
  const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));

  it.each([
    ["Base64 in Arabic", b64("نشرة الأخبار"), "نشرة الأخبار"],
    ["Base64 of blanks stays", b64("   "), b64("   ")],
    ["plain word of four letters", "News", "News"],
    ["not a multiple of four", "Hello", "Hello"],
    ["invalid UTF-8 stays", "ABCD", "ABCD"],
  ])("decodeMaybeBase64: %s", (_n, text, want) => {
    expect(decodeMaybeBase64(text)).toBe(want);
  });

  it("reads entries: times in seconds, untitled, archive flag, sorted, bad ones dropped", () => {
    const s = (ms: number) => String(ms / 1000);
    const entries = readListings(
      {
        epg_listings: [
          { id: "2", start_timestamp: s(NOW), stop_timestamp: s(NOW + HOUR), title: b64("Later"), has_archive: 0 },
          { id: "1", start: s(NOW - HOUR), end: s(NOW), title: "", title_raw: "", description: b64("<b>x</b>"), has_archive: 1 },
          { start_timestamp: s(NOW), stop_timestamp: s(NOW), title: "zero length" },
          { start_timestamp: "soon", stop_timestamp: s(NOW), title: "bad" },
          "junk",
        ],
      },
      "Untitled",
    );
    expect(entries).toEqual([
      { start: NOW - HOUR, stop: NOW, title: "Untitled", desc: "<b>x</b>", hasArchive: true, catchupId: "1" },
      { start: NOW, stop: NOW + HOUR, title: "Later", desc: "", hasArchive: false, catchupId: "2" },
    ]);
    expect(readListings([{ start: s(NOW), end: s(NOW + 1000), title: "t" }], "U")[0].hasArchive).toBeNull();
  });

  it("keeps the archive window and a day and a half ahead", () => {
    const e = (start: number) => ({ start, stop: start + HOUR, title: "", desc: "", hasArchive: null });
    const kept = keepFullListing([e(NOW - 3 * DAY), e(NOW - 2 * DAY + MIN), e(NOW + 36 * HOUR), e(NOW + 37 * HOUR)], NOW, 2);
    expect(kept.map((x) => x.start)).toEqual([NOW - 2 * DAY + MIN, NOW + 36 * HOUR]);
  });

  it("first page shows at most 8 past programmes; later pages the whole window", () => {
    const list = Array.from({ length: 60 }, (_, i) => ({ start: NOW - (48 - i) * HOUR, stop: NOW - (47 - i) * HOUR }));
    const first = splitListing(list, NOW, true, 1);
    expect(first.past).toHaveLength(8);
    expect(first.past.at(-1)!.stop).toBeLessThan(NOW);
    expect(first.upcoming).toHaveLength(10);
    expect(first.upcoming[0].stop).toBe(NOW);
    expect(splitListing(list, NOW, true, 2).past).toHaveLength(47);
    expect(splitListing(list, NOW, false, 3).past).toEqual([]);
  });

  it("marks the playing entry and anchors the list", () => {
    const list = [
      { start: NOW - 2 * HOUR, stop: NOW - HOUR },
      { start: NOW - HOUR, stop: NOW + HOUR },
      { start: NOW + HOUR, stop: NOW + 2 * HOUR },
    ];
    expect(playingIndex(list, NOW, NOW - 90 * MIN, false)).toBe(0);
    expect(playingIndex(list, NOW, null, true)).toBe(1);
    expect(playingIndex(list, NOW, null, false)).toBe(-1);
    expect(anchorIndex(list, NOW, -1)).toBe(1);
    expect(anchorIndex(list.slice(2), NOW, -1)).toBe(0);
  });
});
