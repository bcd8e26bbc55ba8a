import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LiveTuner } from "../tuning/tuner";
import { FakePlayer, FakeView, channel, fakeServices, flush } from "../tuning/test-fakes";
import { Replayer, type ProgrammeSpan, type ReplayServices, type ReplayView } from "./replayer";
import type { ArchiveSource } from "../catchup/resolve";

const MIN = 60_000;
const NOW = Date.parse("2024-03-01T20:00:30Z");
const archive = channel(9, { tvArchive: 1, tvArchiveDuration: 3 });

let player: FakePlayer;
let tuner: LiveTuner;
let replayer: Replayer;
let resolved: { start: number; stop: number }[];
let answer: (start: number) => ArchiveSource | null;
let programmes: ProgrammeSpan[];
let rv: { chip: string[] | null; edge: number | null; replay: string | null; toasts: string[] };
let f: ReturnType<typeof fakeServices>;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  player = new FakePlayer();
  const view = new FakeView();
  f = fakeServices(player);
  tuner = new LiveTuner(f.services, view);
  await tuner.start();
  resolved = [];
  programmes = [
    { start: NOW - 90 * MIN, stop: NOW - 30 * MIN, title: "Earlier" },
    { start: NOW - 30 * MIN, stop: NOW + 30 * MIN, title: "Now" },
  ];
  answer = (start) => ({ src: `http://h/timeshift/${start}.ts`, kindHint: "ts", effectiveStartUtcMs: Math.floor(start / MIN) * MIN, profile: { granularitySeconds: 60, terminates: true } });
  rv = { chip: null, edge: null, replay: null, toasts: [] };
  const services: ReplayServices = {
    now: () => Date.now(),
    resolve: async (_c, start, stop) => {
      resolved.push({ start, stop });
      return answer(start);
    },
    programmeAt: (_c, at) => programmes.find((p) => p.start <= at && at < p.stop) ?? null,
    ensurePlaybackToken: async () => "t",
    addRecent: () => {},
    holdDownloads: () => {},
    loadProgrammeList: () => {},
    applyDisplayMode: () => {},
    t: (k, p) => (p ? `${k} ${JSON.stringify(p)}` : k),
    log: () => {},
    formatClock: (ms) => new Date(ms).toISOString().slice(11, 16),
    formatBehindLive: (ms) => `${Math.round(ms / MIN)}m`,
  };
  const replayView: ReplayView = {
    tuning: () => {},
    hideOverlay: () => {},
    showVideo: () => {},
    markTuned: () => {},
    nowBarReplay: (st) => (rv.replay = st ? `${st.kind}:${st.title}` : null),
    chip: (lines) => (rv.chip = lines),
    liveEdge: (x) => (rv.edge = x),
    toast: (t) => rv.toasts.push(t.title),
    radioOff: () => {},
  };
  replayer = new Replayer(tuner, services, replayView);
  tuner.replay = replayer;
});

afterEach(async () => {
  await tuner.dispose();
  vi.useRealTimers();
});

const tunes = () => f.logs.filter((l) => l === "[qz:livetv] tune").length;

describe("play replay", () => {
  it("mounts a programme from the archive on its own timeline", async () => {
    const p = programmes[0];
    expect(await replayer.play(archive, { startUtcMs: p.start, stopUtcMs: p.stop, title: p.title })).toBe(true);
    expect(resolved).toEqual([{ start: p.start, stop: p.stop }]);
    expect(player.sources.at(-1)).toMatchObject({ type: "video/mp2t", isLive: false, durationSeconds: 3600, timelineOffsetSeconds: 0 });
    expect(rv.replay).toBe("programme:Earlier");
    expect(tuner.ctx?.isLive).toBe(false);
  });

  it("no archive address: says so and returns to the live channel it started from", async () => {
    await tuner.tune(archive, "user");
    answer = () => null;
    expect(await replayer.play(archive, { startUtcMs: NOW - 60 * MIN, stopUtcMs: NOW - 30 * MIN })).toBe(false);
    await flush();
    expect(rv.toasts).toEqual(["catchup.failed"]);
    expect(tunes()).toBe(2);
    expect(replayer.state).toBeNull();
  });

  it("a channel without archive is tuned live", async () => {
    expect(await replayer.play(channel(1), { startUtcMs: NOW - 60 * MIN, stopUtcMs: NOW - 30 * MIN })).toBe(false);
    expect(rv.toasts).toEqual(["catchup.notAvailable"]);
    expect(tunes()).toBe(1);
  });
});

describe("seeking", () => {
  it("3 minutes back from live mounts at the whole minute and seeks inside it; 60 s back is ignored", async () => {
    await tuner.tune(archive, "user");
    replayer.seekTo(NOW - MIN);
    await flush();
    expect(resolved).toEqual([]);
    replayer.seekTo(NOW - 3 * MIN);
    await flush();
    expect(resolved[0].start).toBe(NOW - 3 * MIN);
    const st = replayer.state!;
    expect(st.kind).toBe("timeshift");
    expect(st.mountedStartUtcMs).toBe(Date.parse("2024-03-01T19:57:00Z"));
    player.emit("loadedmetadata");
    expect(player.media.currentTime).toBe(30);
  });

  it("seeks out of the buffer remount, at most 3 times per programme, then the failure panel", async () => {
    const p = programmes[0];
    await replayer.play(archive, { startUtcMs: p.start, stopUtcMs: p.stop, title: p.title });
    player.media.ranges = [[0, 20]];
    player.startPlaying();
    vi.advanceTimersByTime(2_000);
    player.currentTime(10);
    await flush();
    expect(resolved).toHaveLength(1);
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(2_000);
      player.media.ranges = [[0, 20]];
      player.currentTime(1_000 + i * 60);
      await flush();
    }
    expect(resolved).toHaveLength(4);
    expect(resolved.at(-1)!.stop).toBe(p.stop);
    vi.advanceTimersByTime(2_000);
    player.startPlaying();
    player.currentTime(2_000);
    await flush();
    expect(resolved).toHaveLength(4);
  });

  it("j steps back 10 s per key and seeks 800 ms after the last", async () => {
    await tuner.tune(archive, "user");
    for (let i = 0; i < 15; i++) replayer.keySeek(-1);
    expect(rv.chip?.[0]).toContain("timeshift.seekingTo");
    await vi.advanceTimersByTimeAsync(799);
    expect(resolved).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    // The first step lands at the archive's reach (the 115 s margin and 1 s), each next one 10 s further.
    expect(resolved[0].start).toBe(NOW - 116_000 - 14 * 10_000);
    expect(replayer.keySeek(1)).toBe(true);
  });
});

describe("pieces and pauses", () => {
  it("a piece that ends twice at the same place returns to live", async () => {
    await replayer.play(archive, { startUtcMs: NOW - 80 * MIN, stopUtcMs: NOW - 70 * MIN, kind: "timeshift" });
    player.durationSeconds = 40;
    player.emit("ended");
    await flush();
    expect(resolved).toHaveLength(2);
    player.durationSeconds = 40;
    player.emit("ended");
    await flush();
    expect(replayer.state).toBeNull();
    expect(tuner.ctx?.isLive).toBe(true);
  });

  it("a pause in replay resumes in place within the buffer and remounts beyond it", async () => {
    const p = programmes[0];
    await replayer.play(archive, { startUtcMs: p.start, stopUtcMs: p.stop });
    player.media.ranges = [[0, 600]];
    player.startPlaying();
    player.media.currentTime = 100;
    vi.advanceTimersByTime(1_000);
    player.pause();
    vi.advanceTimersByTime(5_000);
    player.emit("play");
    await flush();
    expect(resolved).toHaveLength(1);
    player.media.currentTime = 600;
    player.pause();
    player.media.ranges = [[0, 590]];
    vi.advanceTimersByTime(60_000);
    player.emit("play");
    await flush();
    expect(resolved).toHaveLength(2);
    expect(resolved[1].start).toBe(p.start + 600_000);
  });

  // The archive reaches up to its live-edge margin from now (115 s for the account's minute
  // archive, 10 s for a playlist's open-ended one): a shorter pause resumes live.
  const shift = channel(12, { url: "http://m3u.example/12.ts", catchup: "shift", catchupDays: 2 });
  it.each([
    { what: "account archive, 25 s", ch: archive, pauseMs: 25_000, archive: false },
    { what: "account archive, 150 s", ch: archive, pauseMs: 150_000, archive: true },
    { what: "playlist archive, 25 s", ch: shift, pauseMs: 25_000, archive: true },
    { what: "no archive, 25 s", ch: channel(1), pauseMs: 25_000, archive: false },
  ])("after the idle release, play resumes from the paused moment only where the archive reaches it ($what)", async ({ ch, pauseMs, archive: fromArchive }) => {
    await tuner.tune(ch, "user");
    player.startPlaying();
    vi.advanceTimersByTime(1_000);
    const pausedAt = Date.now();
    player.pause();
    await vi.advanceTimersByTimeAsync(pauseMs);
    expect(tuner.ctx?.released).toBe(true);
    const before = tunes();
    player.emit("play");
    await flush();
    if (!fromArchive) {
      expect(resolved).toEqual([]);
      expect(tunes()).toBe(before + 1);
      expect(tuner.ctx?.isLive).toBe(true);
      expect(tuner.ctx?.released).toBe(false);
      return;
    }
    expect(resolved[0].start).toBe(pausedAt);
    const st = replayer.state!;
    expect(st.kind).toBe("timeshift");
    player.emit("loadedmetadata");
    expect(st.baseUtcMs + player.media.currentTime * 1000).toBe(pausedAt);
  });
});
