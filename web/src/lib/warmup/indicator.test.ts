// The warming strip's model: readouts as a table, then the show and hide rules driven by the
// catalogue events on a hand-run clock.
import { beforeEach, describe, expect, it } from "vitest";
import { dispatchBytes, dispatchProgress, dispatchWarmed, dispatchWarmingStart } from "../catalogue/events";
import { manualClock, type ManualClock } from "../core/manual-clock";
import { COUNT_ANIMATION_MS, HIDE_DELAY_MS, SHOW_DELAY_MS, createIndicatorModel, progressOf, readout, type IndicatorClock, type IndicatorView, type KindView } from "./indicator";

const k = (over: Partial<KindView>): KindView => ({ state: "pending", count: 0, shown: 0, bytes: 0, total: 0, ...over });

describe("readout", () => {
  it.each([
    ["512 KB without a total", k({ bytes: 524_288 }), "512 KB"],
    ["3.0 MB", k({ bytes: 3_145_728 }), "3.0 MB"],
    ["99% just before the end", k({ bytes: 999, total: 1_000 }), "99%"],
    ["never 100% while pending", k({ bytes: 1_000, total: 1_000 }), "99%"],
    ["a finished kind shows its count", k({ state: "done", count: 1234, shown: 1234 }), "1,234"],
    ["an error", k({ state: "error", bytes: 5 }), "!"],
    ["nothing yet", k({}), ""],
  ])("%s", (_n, kind, want) => expect(readout(kind, (n) => new Intl.NumberFormat("en").format(n))).toBe(want));

  it("progress: a third per settled kind, the others by their bytes", () => {
    const v: IndicatorView = { visible: true, kinds: { live: k({ state: "done" }), vod: k({ bytes: 50, total: 100 }), series: k({ bytes: 50 }) } };
    expect(progressOf(v)).toBeCloseTo(0.5);
  });
});

describe("the strip", () => {
  let time: ManualClock;
  let frames: (() => void)[];
  let reduced: boolean;
  let views: IndicatorView[];
  const clock: IndicatorClock = {
    now: () => time.now(),
    setTimeout: (fn, ms) => time.setTimeout(fn, ms),
    clearTimeout: (h) => time.clearTimeout(h),
    frame: (fn) => void frames.push(fn),
    reducedMotion: () => reduced,
  };
  const advance = (ms: number) => time.advance(ms);
  const runFrames = async (step: number) => {
    while (frames.length) {
      await time.advance(step);
      const fs = frames;
      frames = [];
      fs.forEach((f) => f());
    }
  };
  const last = () => views.at(-1)!;

  beforeEach(() => {
    time = manualClock();
    frames = [];
    reduced = false;
    views = [];
  });

  const model = () => createIndicatorModel((v) => views.push(v), clock);

  it("shows 150 ms after a start and hides 420 ms after a warm-up without errors", async () => {
    const m = model();
    dispatchWarmingStart("p");
    await advance(SHOW_DELAY_MS - 1);
    expect(m.view().visible).toBe(false);
    await advance(1);
    expect(m.view().visible).toBe(true);
    for (const kind of ["live", "vod", "series"] as const) dispatchProgress("p", kind, { status: "done", count: 10 });
    dispatchWarmed("p", {});
    await advance(HIDE_DELAY_MS - 1);
    expect(m.view().visible).toBe(true);
    await advance(1);
    expect(m.view().visible).toBe(false);
    m.stop();
  });

  it("a warm-up that ends within 150 ms shows nothing, unless a kind failed", async () => {
    const m = model();
    dispatchWarmingStart("p");
    dispatchWarmed("p", {});
    await advance(1_000);
    expect(views.some((v) => v.visible)).toBe(false);
    dispatchWarmingStart("p");
    dispatchProgress("p", "vod", { status: "error", error: "OTHER:http 500" });
    dispatchWarmed("p", { vod: "OTHER:http 500" });
    expect(m.view().visible).toBe(true);
    m.stop();
  });

  it("progress and bytes alone never show it; a warmed event with an error does, even without a start", async () => {
    const m = model();
    dispatchProgress("p", "live", { status: "done", count: 3 });
    dispatchBytes("p", "vod", 10, 100);
    await advance(1_000);
    expect(m.view().visible).toBe(false);
    expect(m.view().kinds.vod).toMatchObject({ bytes: 10, total: 100 });
    dispatchProgress("p", "series", { status: "error", error: "x" });
    dispatchWarmed("p", { series: "x" });
    expect(m.view().visible).toBe(true);
    m.stop();
  });

  it("keeps a known total when a bytes event has none; ignores events without a kind", async () => {
    const m = model();
    dispatchBytes("p", "live", 10, 100);
    dispatchBytes("p", "live", 20, 0);
    document.dispatchEvent(new CustomEvent("qz:catalog-warming-bytes", { detail: { bytes: 9 } }));
    expect(m.view().kinds.live).toMatchObject({ bytes: 20, total: 100 });
    m.stop();
  });

  it("runs a finished count up over 720 ms, or jumps to it with reduced motion", async () => {
    const m = model();
    dispatchProgress("p", "vod", { status: "done", count: 1000 });
    await runFrames(COUNT_ANIMATION_MS / 4);
    const shown = views.map((v) => v.kinds.vod.shown);
    expect(shown.at(-1)).toBe(1000);
    expect(shown.some((n) => n > 0 && n < 1000)).toBe(true);
    expect([...shown].sort((a, b) => a - b)).toEqual(shown);
    reduced = true;
    dispatchProgress("p", "live", { status: "done", count: 42 });
    expect(m.view().kinds.live.shown).toBe(42);
    m.stop();
  });

  it("Retry: back to pending, an error when the retry settles nothing, hidden once all are done", async () => {
    const m = model();
    dispatchWarmingStart("p");
    dispatchProgress("p", "live", { status: "done", count: 1 });
    dispatchProgress("p", "vod", { status: "done", count: 1 });
    dispatchProgress("p", "series", { status: "error", error: "boom" });
    dispatchWarmed("p", { series: "boom" });
    expect(m.view().visible).toBe(true);

    await m.retry("series", async () => {
      expect(m.view().kinds.series.state).toBe("pending");
    });
    expect(m.view().kinds.series.state).toBe("error");
    await m.retry("series", async () => {
      throw new Error("no");
    });
    expect(m.view().kinds.series.state).toBe("error");

    await m.retry("series", async () => dispatchProgress("p", "series", { status: "done", count: 5 }));
    expect(m.view().visible).toBe(true);
    await advance(HIDE_DELAY_MS);
    expect(m.view().visible).toBe(false);

    dispatchProgress("p", "series", { status: "error", error: "again" });
    dispatchWarmed("p", { series: "again" });
    m.dismiss();
    expect(last().visible).toBe(false);
    m.stop();
  });
});
