// Quality reports: what gets a report, the clocks around the first frame, stalls against seeks,
// the end reasons and the failure classification.
import { beforeEach, describe, expect, it } from "vitest";
import { __resetQoeForTests, classifyFailure, createPlaybackReport, notePlaybackStart, streamIdentity } from "./qoe";

it.each([
  ["http://127.0.0.1:5000/live/abc", null],
  ["http://localhost/movie/u/p/1.mp4", null],
  ["ftp://host/movie/u/p/1.mp4", null],
  ["https://cdn.example/movie/user/pass/123.mkv", { kind: "movie", id: 123 }],
  ["https://cdn.example/series/u/p/77.mp4", { kind: "episode", id: 77 }],
  ["https://cdn.example/u/p/9", { kind: "live", id: 9 }],
  ["https://cdn.example/hls/e1/movie/5/ts/master.m3u8", { kind: null, id: null }],
])("identity of %s", (url, want) => expect(streamIdentity(url)).toEqual(want));

it.each([
  ["connection-limit", undefined, { stage: "manifest", code: "connection_limit" }],
  ["unsupported-audio", undefined, { stage: "decode", code: "unsupported-audio" }],
  ["shaka", { detail: { category: 1, code: 1001, data: ["u", 404, "", "", 1] } }, { stage: "segment", code: "shaka:1:1001:404" }],
  ["shaka", { category: 1, code: 1002, data: [0, 0, 0, 0, 2] }, { stage: "drm", code: "shaka:1:1002" }],
  ["shaka", { category: 3, code: 3016 }, { stage: "decode", code: "shaka:3:3016" }],
  ["", undefined, { stage: "other", code: "unknown" }],
  [`network ${"x".repeat(100)}`, undefined, { stage: "other", code: "network" }],
])("classifies %j", (reason, error, want) => expect(classifyFailure(reason, error)).toEqual(want));

class FakeVideo extends EventTarget {
  currentTime = 0;
  paused = true;
  duration = NaN;
  readyState = 4;
  videoHeight = 720;
  emit(name: string) {
    this.dispatchEvent(new Event(name));
  }
}

describe("a report", () => {
  let now = 0;
  let sent: { url: string; body: Record<string, unknown> }[] = [];
  let video: FakeVideo;
  const make = (url = "https://cdn.example/movie/u/p/123.mkv") =>
    createPlaybackReport(url, video as unknown as HTMLVideoElement, {
      now: () => now,
      send: (u, b) => sent.push({ url: u, body: JSON.parse(b) }),
      setInterval: () => 0,
      clearInterval: () => {},
    })!;
  const firstFrame = () => {
    video.paused = false;
    video.emit("playing");
    now += 10;
    video.currentTime = 0.5;
    video.emit("timeupdate");
  };

  beforeEach(() => {
    __resetQoeForTests();
    now = 1_000_000;
    sent = [];
    video = new FakeVideo();
  });

  it("counts a seek, not a stall, when the video waits during a seek; sends once", () => {
    notePlaybackStart({ kind: "movie", titleId: 55 }, now - 2_000);
    const r = make();
    now += 500;
    firstFrame();
    now += 1_000;
    video.emit("seeking");
    video.emit("waiting");
    now += 300;
    video.emit("canplay");
    video.emit("playing");
    now += 1_000;
    video.emit("waiting");
    now += 200;
    video.emit("playing");
    r.noteBitrate(2_000);
    r.noteBitrate(4_000);
    r.end();
    r.end();
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe("https://cdn.example/qoe/report");
    expect(sent[0].body).toMatchObject({ kind: "movie", titleId: 55, startupMs: 2_510, seekCount: 1, seekWaitMs: 300, rebufferCount: 1, rebufferMs: 200, switchesUp: 1, endReason: "user_exit", partial: false, startHeight: 720 });
  });

  it.each([
    ["within 30 s of the end", (v: FakeVideo) => ((v.duration = 100), (v.currentTime = 75)), "completed"],
    ["before the first frame", () => {}, "exit_before_start"],
  ])("ends %s as %s", (_name, setup, reason) => {
    const r = make();
    if (reason === "completed") firstFrame();
    setup(video);
    r.end();
    expect(sent[0].body.endReason).toBe(reason);
  });

  it("reports a failure once as an error and nothing after it", () => {
    const r = make("https://cdn.example/series/u/p/8.mp4");
    r.fail("connection-limit");
    r.snapshot();
    r.fail("other");
    expect(sent.map((s) => [s.body.endReason, s.body.errorCode, s.body.kind, s.body.episodeId])).toEqual([["error", "connection_limit", "episode", 8]]);
  });
});
