// The reels module: captions, the watch tracker, the feed's list, links, and the portal calls
// (feed, likes, watch reports with their outbox, caption files) against the local portal.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { freshCataloguePage, portalCalls, signInToPortal, startTestPortal, type TestPortal } from "../catalogue/test-support";
import { cueTextAt, parseReelCues, pickReelSubtitle, reelCaptionPath } from "./cues";
import { createReelWatchTracker } from "./tracker";
import { emptyFeed, feedEnd, mergePage, removeTitle, showMore, wantsNextPage } from "./feed";
import { reelLayout, reelObjectFit, reelTitleHref } from "./format";
import { fetchReelsFeed, flushReelWatchOutbox, loadReelCues, prefetchReelsStrip, sendReelWatch, setReelLike } from "./api";
import { OUTBOX_KEY, readOutbox, readReelsSnapshot, readReelsStrip, reelsClock, saveReelsSnapshot } from "./store";
import type { ReelClip } from "./types";

const clip = (id: number, titleId = id * 10): ReelClip => ({ id, url: `http://x/${id}.mp4`, title: { id: titleId, kind: "vod" } });

describe("captions", () => {
  const tracks = [
    { lang: "en", label: "English", url: "u" },
    { lang: "ar", label: "العربية", url: "u" },
    { lang: "fr", label: "Français", url: "u" },
  ];
  it.each([
    ["off", "en", null],
    ["fr", "en", "fr"],
    [null, "en", "en"],
    [null, "de", "ar"],
    ["xx", null, "ar"],
  ])("stored %s, user language %s -> %s", (chosen, user, want) => {
    expect(pickReelSubtitle(tracks, chosen, user)?.lang ?? null).toBe(want);
  });
  it("falls back to the first track without Arabic, and to nothing without tracks", () => {
    expect(pickReelSubtitle([tracks[0], tracks[2]], null, "de")?.lang).toBe("en");
    expect(pickReelSubtitle([], "en", "en")).toBeNull();
  });

  it("reads cues: carriage returns, hours or minutes, fractions; drops blocks without text or sane times", () => {
    const cues = parseReelCues(
      "WEBVTT\r\n\r\n00:00:03.000 --> 00:00:05.500 align:start\r\nsecond\r\n\r\n01:00.5 --> 01:02\nlast\nline\n\n00:00:00.500 --> 00:00:02.500\nfirst\n\nx --> 00:01\nbad start\n\n00:04 --> 00:03\nbackwards\n\n00:07 --> 00:08\n   \n",
    );
    expect(cues).toEqual([
      { start: 0.5, end: 2.5, text: "first" },
      { start: 3, end: 5.5, text: "second" },
      { start: 60.5, end: 62, text: "last\nline" },
    ]);
    expect([0.4, 0.5, 2.5, 4, 61].map((t) => cueTextAt(cues, t))).toEqual(["", "first", "", "second", "last\nline"]);
  });

  it.each([
    ["https://h/api/app/reels/7/subtitles/en.vtt", "/reels/7/subtitles/en.vtt"],
    ["https://h/api/app/reels/7/subtitles/en.vtt?v=2", "/reels/7/subtitles/en.vtt?v=2"],
    ["https://h/other/7/en.vtt", null],
    ["https://h/api/app/reels/../admin/secrets", null],
    ["https://h/api/app/reels/%2e%2e/admin", null],
    ["https://h/api/app/reels/7/..%2f..%2fadmin", null],
    ["https://h/api/app/reels/7/%5c..%5cadmin", null],
    ["https://h/api/app/reels/", null],
    [42, null],
  ])("caption address %s -> %s", (url, want) => {
    expect(reelCaptionPath(url)).toBe(want);
  });
});

describe("watch tracker", () => {
  let now = 0;
  let reports: [number | string, unknown][] = [];
  let visible = true;
  const make = () => createReelWatchTracker({ report: (id, s) => reports.push([id, s]), now: () => now, visible: () => visible });
  beforeEach(() => {
    now = 1_000;
    reports = [];
    visible = true;
  });

  it("counts playing time between playing and a stop, and reports the clip when the next begins", () => {
    const t = make();
    t.begin(1);
    t.playing();
    now += 2_000;
    t.stopped();
    now += 5_000;
    t.playing();
    now += 500;
    t.begin(2);
    expect(reports).toEqual([[1, { watchedMs: 2_500, loops: 0, completed: false }]]);
  });

  it("a clip shown under 150 ms is not reported; a failed clip with nothing watched neither", () => {
    const t = make();
    t.begin(1);
    now += 149;
    t.begin(2);
    now += 1_000;
    t.failed();
    t.begin(3);
    expect(reports).toEqual([]);
  });

  it("loops and continuous play make a clip completed; seeking breaks the chain", () => {
    const t = make();
    t.begin(1);
    t.playing();
    for (let p = 0; p <= 9_000; p += 500) t.position(p, 10_000);
    now += 9_000;
    expect((t.flush(), reports.pop()![1])).toMatchObject({ completed: true, durationMs: 10_000, loops: 0 });
    t.position(0, 10_000);
    t.seeking();
    t.position(8_900, 10_000);
    t.position(9_500, 10_000);
    t.position(200, 10_000);
    now += 10_000;
    t.begin(2);
    expect(reports.pop()).toEqual([1, { watchedMs: 10_000, durationMs: 10_000, loops: 1, completed: true }]);
    t.playing();
    t.position(0, 10_000);
    t.seeking();
    t.position(9_200, 10_000);
    now += 300;
    t.begin(3);
    expect(reports.pop()![1]).toMatchObject({ completed: false, loops: 0 });
  });

  it("does not start counting while the page is hidden", () => {
    const t = make();
    t.begin(1);
    visible = false;
    t.playing();
    now += 4_000;
    t.begin(2);
    expect(reports).toEqual([[1, { watchedMs: 0, loops: 0, completed: false }]]);
  });
});

describe("feed list", () => {
  const none = new Set<string>();
  it("a page whose items are all shown already marks the feed caught up", () => {
    let s = mergePage(emptyFeed(), { items: [clip(1), clip(2)], nextCursor: "2" }, { fresh: true, notInterested: none });
    expect([s.caughtUp, s.cursor, wantsNextPage(s)]).toEqual([false, "2", true]);
    s = mergePage(s, { items: [clip(2), clip(1)], nextCursor: "4" }, { fresh: false, notInterested: none });
    expect([s.caughtUp, s.cursor, s.clips.length, feedEnd(s), wantsNextPage(s)]).toEqual([true, null, 2, "caught-up", false]);
  });

  it("skips titles marked not interesting; marking the third clip drops later clips of its title, not earlier ones", () => {
    const items = [clip(1, 7), clip(2, 8), clip(3, 7), clip(4, 9), clip(5, 7), clip(6, 5)];
    let s = mergePage(emptyFeed(), { items, nextCursor: "x" }, { fresh: true, notInterested: new Set(["5"]) });
    expect(s.clips.map((c) => c.id)).toEqual([1, 2, 3, 4, 5]);
    s = { ...s, active: 4 };
    s = removeTitle(s, 7, 2);
    expect(s.clips.map((c) => c.id)).toEqual([1, 2, 3, 4]);
    expect(s.active).toBe(3);
  });

  it("cuts at the render limit, stops asking until Keep watching, then moves the overflow in", () => {
    const items = Array.from({ length: 25 }, (_, i) => clip(i + 1));
    let s = mergePage(emptyFeed(), { items, nextCursor: "25" }, { fresh: true, notInterested: none });
    expect([s.clips.length, s.overflow.length, feedEnd(s), wantsNextPage(s)]).toEqual([20, 5, "stop", false]);
    s = showMore(s);
    expect([s.clips.length, s.overflow.length, s.limit, feedEnd(s), wantsNextPage(s)]).toEqual([25, 0, 40, "more", true]);
  });
});

describe("layout and links", () => {
  it.each([
    [{ width: 1920, height: 1080 }, "contain", "framed"],
    [{ width: 360, height: 640 }, "cover", "full"],
    [{ width: 600, height: 800 }, "cover", "framed"],
    [{ width: null, height: null }, "cover", "full"],
  ])("%o -> %s, %s", (size, fit, layout) => {
    expect([reelObjectFit(size), reelLayout(size)]).toEqual([fit, layout]);
  });
  it.each([
    [{ id: 5, kind: "vod", startSeconds: 75.9 }, "/movies/detail?id=5&autoplay=1&t=75"],
    [{ id: 5, kind: "vod", startSeconds: 0 }, "/movies/detail?id=5&autoplay=1"],
    [{ id: 6, kind: "series", episodeId: 9, startSeconds: 12.2 }, "/series/detail?id=6&autoplay=1&episode=9&t=12"],
    [{ id: 6, kind: "series", episodeId: null, startSeconds: 12.2 }, "/series/detail?id=6"],
  ] as const)("%o -> %s", (title, href) => {
    expect(reelTitleHref(title)).toBe(href);
  });
});

describe("session keeping", () => {
  beforeEach(() => {
    sessionStorage.clear();
    reelsClock.now = () => Date.now();
  });
  it("a snapshot holds for the same profile within its lifetimes, with the active index clamped", () => {
    saveReelsSnapshot({ reels: [clip(1), clip(2)], cursor: "2", active: 7, caughtUp: false, loadedAt: Date.now() - 1_000 });
    expect(readReelsSnapshot()?.active).toBe(1);
    const t0 = Date.now();
    reelsClock.now = () => t0 + 1_500_000;
    expect(readReelsSnapshot()).toBeNull();
    localStorage.setItem("qz_active_profile", "kid");
    reelsClock.now = () => Date.now();
    expect(readReelsSnapshot()).toBeNull();
    localStorage.removeItem("qz_active_profile");
  });
});

describe("portal calls", () => {
  let portal: TestPortal;
  beforeAll(async () => {
    portal = await startTestPortal();
  });
  afterAll(async () => portal.close());
  beforeEach(async () => {
    freshCataloguePage(portal.endpoints);
    portal.control.clearFaults();
    await signInToPortal(portal);
  });

  it("pages the feed with its cursor and keeps clips with an id and an http(s) address", async () => {
    const first = await fetchReelsFeed();
    expect(first.items).toHaveLength(10);
    expect(first.nextCursor).toBe("10");
    const second = await fetchReelsFeed(first.nextCursor);
    expect(second.items[0].id).toBe(11);
    expect(portalCalls(portal).filter((c) => c.startsWith("GET /reels"))).toEqual(["GET /reels/feed", "GET /reels/feed"]);
    expect(portal.control.log({ path: "/api/app/reels/feed", method: "GET" }).map((e) => e.query.cursor ?? null)).toEqual([null, "10"]);
  });

  it("a like answers the portal's state; a failed like throws", async () => {
    expect(await setReelLike(3, true)).toMatchObject({ liked: true });
    expect(await setReelLike(3, false)).toMatchObject({ liked: false });
    portal.control.addFault({ path: "/api/app/reels/*/like", status: 500 });
    await expect(setReelLike(3, true)).rejects.toMatchObject({ status: 500 });
  });

  it("watch reports that fail for now wait in the outbox and go with the next feed; refused ones are dropped", async () => {
    portal.control.addFault({ path: "/api/app/reels/*/watch", method: "POST", status: 503, times: 2 });
    await sendReelWatch(1, { watchedMs: 1200, loops: 0, completed: false });
    await sendReelWatch(2, { watchedMs: 800, loops: 1, completed: true });
    expect(readOutbox().map((e) => e.id)).toEqual([1, 2]);
    portal.control.clearLog();
    await fetchReelsFeed();
    await flushReelWatchOutbox();
    expect(localStorage.getItem(OUTBOX_KEY)).toBeNull();
    expect(portalCalls(portal).filter((c) => c.includes("/watch"))).toEqual(["POST /reels/1/watch", "POST /reels/2/watch"]);
    portal.control.addFault({ path: "/api/app/reels/*/watch", method: "POST", status: 400, times: 1 });
    await sendReelWatch(3, { watchedMs: 1, loops: 0, completed: false });
    expect(readOutbox()).toEqual([]);
  });

  it("loads caption files from the reels route only", async () => {
    const [withSubs] = (await fetchReelsFeed()).items.filter((c) => c.subtitles?.length);
    const cues = await loadReelCues(withSubs.subtitles![0].url);
    expect(cues?.[0]).toMatchObject({ start: 0.5, end: 2.5 });
    portal.control.clearLog();
    expect(await loadReelCues(`${portal.urls.https}/api/app/reels/../token`)).toEqual([]);
    expect(portal.control.log()).toEqual([]);
  });

  it("the hub's prefetch keeps the first page once for the session", async () => {
    await Promise.all([prefetchReelsStrip(), prefetchReelsStrip()]);
    await prefetchReelsStrip();
    expect(readReelsStrip()?.reels).toHaveLength(10);
    expect(portalCalls(portal).filter((c) => c === "GET /reels/feed")).toHaveLength(1);
  });
});
