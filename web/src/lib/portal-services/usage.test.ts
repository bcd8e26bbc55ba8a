// Usage events: property filter, kids and off switches, and batching of 50 with the send timing.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { freshCataloguePage, portalCalls, signInToPortal, startTestPortal, type TestPortal } from "../catalogue/test-support";
import { EVENTS_KEY, EVENTS_SENT_KEY, __resetUsageForTests, filterProps, recordUsageEvent, sendUsageEvents, setUsageEventsEnabled, usageTiming } from "./usage";

let portal: TestPortal;
let now = 0;
let timers: { fn: () => void; at: number }[] = [];
const queued = () => JSON.parse(localStorage.getItem(EVENTS_KEY) ?? "[]") as unknown[];

beforeAll(async () => {
  portal = await startTestPortal();
});
afterAll(async () => portal.close());
beforeEach(async () => {
  freshCataloguePage(portal.endpoints);
  __resetUsageForTests();
  now = 1_700_000_000_000;
  timers = [];
  usageTiming.now = () => now;
  usageTiming.setTimeout = (fn, ms) => timers.push({ fn, at: now + ms });
  await signInToPortal(portal);
});

it.each([
  [{ title: "has space" }, undefined],
  [{ n: 3 }, { n: 3 }],
  [{ a: "ok:1", b: NaN, c: "x".repeat(41), d: {} }, { a: "ok:1" }],
])("props %j → %j", (p, want) => expect(filterProps(p)).toEqual(want));

describe("sending", () => {
  it("posts the first 50 of 120, the rest 300 s after the last attempt", async () => {
    for (let i = 0; i < 120; i++) recordUsageEvent("row_open", { row: `r${i}` });
    expect(timers).toHaveLength(1);
    expect(timers[0].at - now).toBe(10_000);
    now = timers[0].at;
    timers.shift()!.fn();
    await vi.waitFor(() => expect(queued()).toHaveLength(70));
    expect(portalCalls(portal)).toEqual(["POST /events"]);
    expect(Number(localStorage.getItem(EVENTS_SENT_KEY))).toBe(now);
    const next = timers[timers.length - 1];
    expect(next.at - now).toBe(300_000);
  });

  it("keeps events on a failure, drops them on a 400, holds back while a video plays", async () => {
    recordUsageEvent("play_start", { source: "hub" });
    portal.control.addFault({ method: "POST", path: "/api/app/events", status: 503, times: 1 });
    await sendUsageEvents();
    expect(queued()).toHaveLength(1);
    portal.control.addFault({ method: "POST", path: "/api/app/events", status: 400, times: 1 });
    await sendUsageEvents();
    expect(queued()).toHaveLength(0);

    recordUsageEvent("play_start");
    const video = document.createElement("video");
    Object.defineProperty(video, "paused", { value: false });
    document.body.appendChild(video);
    portal.control.clearLog();
    await sendUsageEvents();
    expect(portalCalls(portal)).toEqual([]);
    video.remove();
  });

  it("records nothing when switched off or on a kids profile", () => {
    setUsageEventsEnabled(false);
    recordUsageEvent("x");
    setUsageEventsEnabled(true);
    localStorage.setItem("qz_profiles", JSON.stringify({ profiles: [{ id: "k", isKids: true }] }));
    localStorage.setItem("qz_active_profile", "k");
    recordUsageEvent("x");
    expect(queued()).toEqual([]);
  });
});
