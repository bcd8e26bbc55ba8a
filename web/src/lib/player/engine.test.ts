import { afterEach, describe, expect, it, vi } from "vitest";
import { armStartWatchdog, bufferAdvanced, cleanVtt, clearKeysOf, playlistSeconds, type PlayerHandle } from "./engine";
import { isVodLikeUrl } from "./engine-state";
import { qualityRestrictions } from "./preferences";

describe("small engine rules", () => {
  it("reads inline ClearKey pairs and nothing else", () => {
    expect(clearKeysOf({ licenseKey: " k1:v1\n k2:v2 bad :x y: " })).toEqual({ k1: "v1", k2: "v2" });
    expect(clearKeysOf({ drmScheme: "widevine", licenseKey: "k:v" })).toEqual({});
    expect(clearKeysOf({ drmScheme: "ClearKey", licenseKey: "https://lic/x" })).toEqual({});
    expect(clearKeysOf(null)).toEqual({});
  });

  it("sums a playlist's segment durations and strips cue class and voice tags", () => {
    expect(playlistSeconds("#EXTM3U\n#EXTINF:6.0,\na.ts\n#EXTINF: 4.5,\nb.ts\n")).toBe(10.5);
    expect(cleanVtt("00:01.000 --> 00:02.000\n<v Roger Bingham><c.yellow>Hi</c></v> <i>there</i>")).toBe("00:01.000 --> 00:02.000\nHi <i>there</i>");
  });

  it("says whether the buffer advanced", () => {
    expect(bufferAdvanced(10, 12, 0)).toBe(false);
    expect(bufferAdvanced(10, null, 1, true)).toBe(true);
    expect(bufferAdvanced(null, 3, 1)).toBe(true);
    expect(bufferAdvanced(10, 10, 1)).toBe(false);
  });

  it("counts films, episodes, grants and the loopback proxies as on demand", () => {
    expect(isVodLikeUrl("http://h/movie/u/p/1.mp4")).toBe(true);
    expect(isVodLikeUrl("https://e/hls/e1/live/3/index.m3u8?token=t")).toBe(true);
    expect(isVodLikeUrl("http://127.0.0.1:9/live/abc")).toBe(true);
    expect(isVodLikeUrl("http://h/live/u/p/1.m3u8")).toBe(false);
  });

  it("caps the picture by the screen and the profile, at 720 on a small touch screen", () => {
    const base = { screenW: 400, screenH: 800, ratio: 3, coarse: true, windowMinSide: 400, fullscreen: false, cap: 1080 };
    expect(qualityRestrictions(base)).toEqual({ maxWidth: Infinity, maxHeight: 720 });
    expect(qualityRestrictions({ ...base, fullscreen: true })).toEqual({ maxWidth: 2400, maxHeight: 1080 });
    expect(qualityRestrictions({ ...base, coarse: false, screenW: 1920, screenH: 1080, ratio: 1, cap: null })).toEqual({ maxWidth: 1920, maxHeight: 1080 });
  });
});

describe("armStartWatchdog", () => {
  afterEach(() => vi.useRealTimers());
  function fakeHandle(detail: string | null) {
    const video = document.createElement("video");
    return { getMediaElement: () => video, currentTime: () => 0, codecInfo: () => ({ videoCodec: null, audioCodec: null, errorDetail: detail }) } as unknown as PlayerHandle;
  }

  it("gives up at 12 s without the slow notice when the source already failed", () => {
    vi.useFakeTimers();
    const slow = vi.fn();
    const giveUp = vi.fn();
    armStartWatchdog(fakeHandle("shaka:codec:3016"), { slow, giveUp });
    vi.advanceTimersByTime(12_000);
    expect([slow.mock.calls.length, giveUp.mock.calls.length]).toEqual([0, 1]);
  });

  it("says it is slow at 12 s and gives up 18 s later; cancelling stops both", () => {
    vi.useFakeTimers();
    const slow = vi.fn();
    const giveUp = vi.fn();
    armStartWatchdog(fakeHandle(null), { slow, giveUp });
    vi.advanceTimersByTime(12_000);
    expect(slow).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(17_999);
    expect(giveUp).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(giveUp).toHaveBeenCalledOnce();
    const cancel = armStartWatchdog(fakeHandle(null), { slow, giveUp });
    cancel();
    vi.advanceTimersByTime(40_000);
    expect(slow).toHaveBeenCalledOnce();
  });
});
