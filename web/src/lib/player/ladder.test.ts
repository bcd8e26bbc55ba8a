// The failure ladder on a stand-in engine: each library error of the current address ends in one
// outcome (a failure text, an event, a reload on the fallback edge, a retry, or nothing).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEndpoints } from "../accounts/test-env";
import { __resetPlayForTests } from "../portal-services/play";
import { freshSourceState, type EngineCore } from "./engine-state";
import { ladderTiming, MID_PLAY_BUDGET_MS, onPlayerError, onRequestRetry, stopMidPlayRetry } from "./ladder";

function core(url = "http://127.0.0.2/movie/u/p/1.m3u8") {
  const events: { name: string; detail?: unknown }[] = [];
  const failures: string[] = [];
  const loads: [string, string | undefined][] = [];
  const s = freshSourceState();
  s.url = url;
  s.loadedUrl = url;
  const video = document.createElement("video");
  const player = {
    retryStreaming: vi.fn(),
    configure: vi.fn(),
    getVariantTracks: () => [{ active: true, videoCodec: "avc1.64001f", audioCodec: "ec-3", language: "en" }],
    getAudioTracks: () => [{ language: "en" }, { language: "fr" }],
    selectAudioTrack: vi.fn(),
  };
  const E: EngineCore = {
    shaka: {},
    player,
    video,
    container: document.createElement("div"),
    s,
    report: null,
    p2p: null,
    mpegts: null,
    subtitles: { setSource() {}, select() {}, nudgeDelay: () => null, detach() {} },
    wantPlay: true,
    disposed: false,
    timers: { midRetry: null, stats: null, noAudio: null },
    isCurrent: (u) => u === E.s.url,
    loadLibrary: async (u, t) => void loads.push([u, t]),
    fail: (reason) => void failures.push(reason),
    dispatch: (name, detail) => void events.push({ name, detail }),
  };
  return { E, events, failures, loads, player };
}

const refusal = (status: number, reason: string | null, body = "") => ({
  code: 1001,
  category: 1,
  severity: 2,
  data: ["u", status, body, reason ? { "x-plim-deny": reason } : {}],
});

let now = 1_000_000;
beforeEach(() => {
  useEndpoints({ denyHeader: "X-Plim-Deny" });
  __resetPlayForTests();
  now = 1_000_000;
  ladderTiming.now = () => now;
});
afterEach(() => vi.useRealTimers());

describe("refusals", () => {
  it("a 401 asks for a new token once; a second 401 within five minutes gives up", () => {
    const { E, events, failures } = core("https://e/hls/e1/movie/1/ts/master.m3u8?token=t");
    onPlayerError(E, refusal(401, "token_expired"), false);
    expect(events).toEqual([{ name: "qz:play-token-expired", detail: { signed: true } }]);
    expect(failures).toEqual([]);
    E.s.tokenRefreshedThisLoad = false; // the page answered with a new address: a new load
    now += 60_000;
    onPlayerError(E, refusal(401, "token_expired"), false);
    expect(events).toHaveLength(1);
    expect(failures[0]).toMatch(/^shaka:network:1001 /);
  });

  it("a deny reason with a message fails at once with the error text; a plain 403 falls to the last step", () => {
    const { E, failures } = core();
    onPlayerError(E, refusal(403, "geo_blocked"), false);
    expect(failures[0]).toContain('"x-plim-deny":"geo_blocked"');
    const b = core();
    onPlayerError(b.E, refusal(403, null, "<html>"), false);
    expect(b.failures[0]).toMatch(/^shaka:network:1001/);
  });

  it("connection limits: ignored mid-play on a plain address, the event and the failure before the start", () => {
    const { E, events, failures } = core();
    E.s.started = true;
    onPlayerError(E, { ...refusal(403, "max_connections"), severity: 1 }, false);
    expect(failures).toEqual([]);
    const b = core();
    onPlayerError(b.E, refusal(458, null), false);
    expect(b.events.map((e) => e.name)).toEqual(["qz:connection-limit"]);
    expect(b.failures).toEqual(["connection-limit"]);
  });

  it("two retries refused for the connection limit before the start give one event", () => {
    const { E, events } = core();
    const retry = () => {
      const ev = Object.assign(new Event("retry", { cancelable: true }), { error: { ...refusal(458, "max_connections"), severity: 1 } });
      onRequestRetry(E, ev);
      return ev.defaultPrevented;
    };
    expect(retry()).toBe(false);
    expect(E.s.codecInfo.errorDetail).toBe("connection-limit");
    expect(events).toEqual([]);
    retry();
    retry();
    expect(events.map((e) => e.name)).toEqual(["qz:connection-limit"]);
  });

  it("a refused retry of a signed address is cancelled", () => {
    const { E } = core("https://e/hls/e1/movie/1/ts/master.m3u8?token=t");
    const ev = Object.assign(new Event("retry", { cancelable: true }), { error: { ...refusal(403, "forbidden"), severity: 1 } });
    onRequestRetry(E, ev);
    expect(ev.defaultPrevented).toBe(true);
  });
});

describe("outages and edges", () => {
  it("a 503 with a fallback edge continues there from the same position", () => {
    const { E, loads, failures } = core("https://e/hls/e1/movie/1/ts/master.m3u8?token=t");
    E.s.fallback = "https://e/hls/e2/movie/1/ts/master.m3u8?token=t";
    E.s.started = true;
    Object.defineProperty(E.video, "currentTime", { value: 7.4, configurable: true });
    onPlayerError(E, { code: 1001, category: 1, severity: 2, data: ["u", 503, "", {}] }, false);
    expect(loads).toEqual([["https://e/hls/e2/movie/1/ts/master.m3u8?token=t", "application/x-mpegURL"]]);
    expect(E.s.resumePoint).toBe(7.4);
    expect(E.s.fallback).toBeNull();
    expect(failures).toEqual([]);
  });

  it("a network error without a status mid-play retries while online, and gives up after 90 s", () => {
    vi.useFakeTimers();
    const { E, failures, player } = core();
    E.s.started = true;
    const lost = { code: 1002, category: 1, severity: 2, data: ["u"] };
    onPlayerError(E, lost, false);
    expect(E.timers.midRetry).not.toBeNull();
    vi.advanceTimersByTime(5_000);
    expect(player.retryStreaming).toHaveBeenCalledTimes(1);
    now += MID_PLAY_BUDGET_MS + 1;
    onPlayerError(E, lost, false);
    expect(failures).toEqual(["shaka:network:1002 [\"u\"]"]);
    stopMidPlayRetry(E);
  });
});

describe("library limits and codecs", () => {
  it("lifts the quality ceiling when restrictions leave nothing playable", () => {
    const { E, failures, player } = core();
    onPlayerError(E, { code: 4012, category: 4, severity: 2 }, true);
    expect(E.s.ceilingLifted).toBe(true);
    expect(player.configure).toHaveBeenCalledWith({ restrictions: { maxHeight: Infinity } });
    expect(failures).toEqual([]);
  });

  it("no playable variant is an unsupported format; a second recoverable codec error tries another audio language", () => {
    const { E, failures } = core();
    onPlayerError(E, { code: 4032, category: 4, severity: 2 }, true);
    expect(failures).toEqual(["unsupported-format"]);
    const b = core();
    const codec = { code: 3016, category: 3, severity: 1 };
    onPlayerError(b.E, codec, false);
    expect(b.player.selectAudioTrack).not.toHaveBeenCalled();
    onPlayerError(b.E, codec, false);
    expect(b.player.selectAudioTrack).toHaveBeenCalledWith({ language: "fr" });
    onPlayerError(b.E, codec, false);
    onPlayerError(b.E, codec, false);
    expect(b.failures).toEqual(["unsupported-audio"]);
  });

  it("ignores an internal exception while playing", () => {
    const { E, failures } = core();
    E.s.started = true;
    onPlayerError(E, new TypeError("x is undefined"), false);
    expect(failures).toEqual([]);
  });
});
