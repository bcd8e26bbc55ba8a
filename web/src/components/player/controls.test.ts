import { afterEach, describe, expect, it, vi } from "vitest";
import { letterbox, openVideoScaleDialog } from "./video-scale";
import { createSleepTimer } from "./sleep-timer";
import { createSubtitleDelayControl, formatDelay } from "./subtitle-delay";
import { bindTapSeek } from "./tap-seek";

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("display modes", () => {
  it("letterboxes 16:9 in a square, and the box itself for nonsense", () => {
    expect(letterbox(1000, 1000, 16 / 9)).toEqual({ left: 0, top: 218.75, width: 1000, height: 562.5 });
    expect(letterbox(2000, 1000, 4 / 3)).toEqual({ left: (2000 - 4000 / 3) / 2, top: 0, width: 4000 / 3, height: 1000 });
    expect(letterbox(0, 500, 16 / 9)).toEqual({ left: 0, top: 0, width: 0, height: 500 });
  });

  it("settles a pending dialog with null when it opens again", async () => {
    HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
      this.setAttribute("open", "");
    };
    const first = openVideoScaleDialog({ currentMode: "zoom" });
    const second = openVideoScaleDialog({ currentMode: "zoom" });
    expect(await first).toBeNull();
    document.querySelector<HTMLButtonElement>('#qz-video-scale-dialog [data-mode="16:9"]')!.click();
    expect(await second).toEqual({ mode: "16:9", applyToAll: false });
  });
});

describe("sleep timer", () => {
  it("cycles off → end → 30 → 60 → off, restarting the countdown", () => {
    vi.useFakeTimers();
    const expired = vi.fn();
    const timer = createSleepTimer(expired);
    expect([timer.cycle(), timer.cycle()]).toEqual(["end", 30]);
    vi.advanceTimersByTime(29 * 60_000);
    expect(timer.cycle()).toBe(60);
    vi.advanceTimersByTime(59 * 60_000);
    expect(expired).not.toHaveBeenCalled();
    vi.advanceTimersByTime(60_000);
    expect(expired).toHaveBeenCalledOnce();
    expect(timer.mode).toBe("off");
    timer.cycle();
    expect(timer.stopsAtEnd()).toBe(true);
    expect(timer.stopsAtEnd()).toBe(false);
  });
});

describe("subtitle delay", () => {
  it("shows plus zero with one decimal after a reset and disables reset", () => {
    let delay = 0;
    const nudge = (s: number) => (delay = Math.round((delay + s) * 1000) / 1000);
    HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
      this.setAttribute("open", "");
    };
    const c = createSubtitleDelayControl({ dialogId: "d", nudge });
    expect(c.available()).toBe(true);
    c.open();
    const plus = document.querySelector<HTMLButtonElement>('#d [data-delay="+"]')!;
    plus.click();
    plus.click();
    plus.click();
    expect(document.querySelector("#d .qz-delay-value")!.textContent).toBe("+0.3s");
    const reset = document.querySelector<HTMLButtonElement>("#d [data-delay-reset]")!;
    expect(reset.disabled).toBe(false);
    reset.click();
    expect(document.querySelector("#d .qz-delay-value")!.textContent).toBe("+0.0s");
    expect(reset.disabled).toBe(true);
    expect(formatDelay(-1.26)).toBe("-1.3s");
  });
});

describe("tap to seek", () => {
  function tap(container: HTMLElement, x: number) {
    const e = new Event("touchend", { bubbles: true, cancelable: true }) as Event & { touches: unknown[]; changedTouches: { clientX: number }[] };
    Object.assign(e, { touches: [], changedTouches: [{ clientX: x }] });
    container.dispatchEvent(e);
  }

  it("three fast taps on the right third go 20 s forward; the middle third never seeks", () => {
    let now = 0;
    const container = document.createElement("div");
    container.getBoundingClientRect = () => ({ left: 0, width: 300, top: 0, height: 200 }) as DOMRect;
    const video = document.createElement("video");
    let position = 50;
    Object.defineProperty(video, "currentTime", { get: () => position, set: (v) => (position = v) });
    Object.defineProperty(video, "seekable", { value: { length: 1, start: () => 0, end: () => 120 } });
    document.body.appendChild(container);
    bindTapSeek(container, video, () => now);
    for (const at of [0, 200, 400]) {
      now = at;
      tap(container, 250);
    }
    expect(position).toBe(70);
    expect(container.querySelector(".qz-tap-seek")!.textContent).toBe("+20");
    now = 2000;
    tap(container, 150);
    now = 2100;
    tap(container, 150);
    expect(position).toBe(70);
  });
});
