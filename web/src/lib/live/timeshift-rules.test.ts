import { describe, expect, it } from "vitest";
import { XTREAM_CATCHUP_PROFILE } from "./catchup/addresses";
import {
  completeMinute,
  isNegligibleSeek,
  keySeekTarget,
  liveEdgeMargin,
  mountAlignment,
  pieceEndDecision,
  resumeDecision,
  seekTarget,
} from "./timeshift-rules";

const MIN = 60_000;
const DAY = 86_400_000;
const NOW = Date.parse("2024-03-01T20:00:30Z");

describe("margins and seeks", () => {
  it.each([
    [null, 45_000],
    [XTREAM_CATCHUP_PROFILE, 115_000],
    [{ granularitySeconds: 1, terminates: true } as const, 55_000],
    [{ granularitySeconds: 1, terminates: false } as const, 10_000],
  ])("margin of %j is %i", (profile, want) => {
    expect(liveEdgeMargin(profile)).toBe(want);
  });

  it("an Xtream channel ignores 60 s back from live and mounts 3 minutes back at the whole minute", () => {
    expect(isNegligibleSeek(NOW - MIN, NOW, true, XTREAM_CATCHUP_PROFILE)).toBe(true);
    const target = NOW - 3 * MIN;
    expect(isNegligibleSeek(target, NOW, true, XTREAM_CATCHUP_PROFILE)).toBe(false);
    const clamped = seekTarget(target, NOW, 7 * DAY, liveEdgeMargin(XTREAM_CATCHUP_PROFILE));
    expect(clamped).toEqual({ kind: "shifted", at: target });
    expect(mountAlignment(target, 60)).toEqual({ mountAt: Date.parse("2024-03-01T19:57:00Z"), insideMs: 30_000 });
    expect(mountAlignment(target + 400, 1)).toEqual({ mountAt: target, insideMs: 400 });
  });

  it("in the archive no seek is negligible; without a profile 10 s are", () => {
    expect(isNegligibleSeek(NOW - 1000, NOW, false, XTREAM_CATCHUP_PROFILE)).toBe(false);
    expect(isNegligibleSeek(NOW - 9_000, NOW, true, null)).toBe(true);
    expect(isNegligibleSeek(NOW - 11_000, NOW, true, null)).toBe(false);
  });

  it("clamps into the window; a window smaller than the margin leaves only live", () => {
    expect(seekTarget(NOW - 30 * DAY, NOW, DAY, 115_000)).toEqual({ kind: "shifted", at: NOW - DAY + MIN });
    expect(seekTarget(NOW, NOW, DAY, 115_000)).toEqual({ kind: "shifted", at: NOW - 115_000 });
    expect(seekTarget(NOW - 5 * MIN, NOW, 2 * MIN, 115_000)).toEqual({ kind: "live" });
  });

  it("a target inside the current minute moves back so the minute asked for is complete", () => {
    const inCurrent = Date.parse("2024-03-01T20:00:10Z");
    expect(completeMinute(inCurrent, NOW)).toBe(inCurrent - (30_000 + 1000));
    const done = Date.parse("2024-03-01T19:58:10Z");
    expect(completeMinute(done, NOW)).toBe(done);
  });

  it("key seeks step 10 s and stay inside the archive", () => {
    expect(keySeekTarget(NOW - 10 * MIN, -1, NOW, 115_000, DAY)).toBe(NOW - 10 * MIN - 10_000);
    expect(keySeekTarget(NOW - 116_000, 1, NOW, 115_000, DAY)).toBe(NOW - 116_000);
    expect(keySeekTarget(NOW - DAY + MIN, -1, NOW, 115_000, DAY)).toBe(NOW - DAY + MIN);
  });
});

describe("resumeDecision", () => {
  const base = { now: NOW, bufferedEnd: null, margin: 115_000 };
  it.each([
    ["short pause", { pausedAt: NOW - 5_000, pausedLive: true, hasArchive: true }, "native"],
    ["live with archive past the margin", { pausedAt: NOW - 120_000, pausedLive: true, hasArchive: true }, "reseek"],
    ["live with archive within the margin", { pausedAt: NOW - 30_000, pausedLive: true, hasArchive: true }, "native"],
    ["live without archive over a minute", { pausedAt: NOW - 61_000, pausedLive: true, hasArchive: false }, "live"],
    ["live without archive under a minute", { pausedAt: NOW - 59_000, pausedLive: true, hasArchive: false }, "native"],
    ["replay inside the buffer", { pausedAt: NOW - 30 * MIN, pausedLive: false, hasArchive: true, bufferedEnd: NOW - 29 * MIN }, "native"],
    ["replay beyond the buffer", { pausedAt: NOW - 30 * MIN, pausedLive: false, hasArchive: true, bufferedEnd: NOW - 30 * MIN }, "reseek"],
  ] as const)("%s", (_n, facts, want) => {
    expect(resumeDecision({ ...base, ...facts })).toBe(want);
  });
});

describe("pieceEndDecision", () => {
  const far = NOW - 2 * 3_600_000;
  it("a short piece far from live outside any programme goes live; a 40 s piece goes on", () => {
    expect(pieceEndDecision({ playedSeconds: 4, position: far, programmeStop: null, strikes: 0, now: NOW, margin: 115_000 })).toEqual({ action: "live", strikes: 1 });
    expect(pieceEndDecision({ playedSeconds: 40, position: far, programmeStop: null, strikes: 2, now: NOW, margin: 115_000 })).toEqual({ action: "remount", until: NOW, strikes: 0 });
  });

  it("inside a programme it remounts up to the programme's stop; the fourth short piece goes live", () => {
    let strikes = 0;
    const seen: string[] = [];
    for (let i = 0; i < 4; i++) {
      const d = pieceEndDecision({ playedSeconds: 8, position: far, programmeStop: far + 30 * MIN, strikes, now: NOW, margin: 115_000 });
      strikes = d.strikes;
      seen.push(d.action === "remount" ? `remount ${d.until === far + 30 * MIN}` : d.action);
    }
    expect(seen).toEqual(["remount true", "remount true", "remount true", "live"]);
  });

  it("an end within the margin of now goes live", () => {
    expect(pieceEndDecision({ playedSeconds: 300, position: NOW - 100_000, programmeStop: NOW + MIN, strikes: 0, now: NOW, margin: 115_000 }).action).toBe("live");
  });
});
