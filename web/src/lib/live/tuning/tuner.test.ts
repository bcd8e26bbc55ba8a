import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LiveTuner } from "./tuner";
import { FakePlayer, FakeView, channel, fakeServices, flush } from "./test-fakes";

let player: FakePlayer;
let view: FakeView;
let f: ReturnType<typeof fakeServices>;
let tuner: LiveTuner;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse("2024-03-01T20:00:00Z"));
  player = new FakePlayer();
  view = new FakeView();
  f = fakeServices(player);
  tuner = new LiveTuner(f.services, view);
  await tuner.start();
});

afterEach(async () => {
  await tuner.dispose();
  vi.useRealTimers();
});

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const tunes = () => f.logs.filter((l) => l === "[qz:livetv] tune").length;

describe("tuning", () => {
  it("plays the channel's address, then adds it to recents after 10 s of playing", async () => {
    const ch = channel(1);
    await tuner.tune(ch, "user");
    expect(player.sources.at(-1)).toMatchObject({ src: "http://h/live/u/p/1.ts", type: "application/x-mpegURL" });
    expect(view.overlay).toBe(true);
    player.startPlaying();
    expect(view.overlay).toBe(false);
    expect(view.live).toBe(true);
    await advance(9_999);
    expect(f.state.recents).toEqual([]);
    await advance(1);
    expect(f.state.recents).toEqual([1]);
  });

  it("a newer tune wins over one still waiting for its address", async () => {
    let answer: (v: string) => void = () => {};
    f.services.liveAddress = () => new Promise((r) => (answer = r));
    const first = tuner.tune(channel(1), "user");
    f.services.liveAddress = async () => "http://h/live/u/p/2.ts";
    await tuner.tune(channel(2), "user");
    answer("http://h/live/u/p/1.ts");
    await first;
    expect(player.sources.map((s) => s.src)).toEqual(["http://h/live/u/p/2.ts"]);
  });

  it("refuses an address that is not http(s)", async () => {
    f.state.address = "rtsp://h/1";
    await tuner.tune(channel(1), "user");
    expect(player.sources).toEqual([]);
    expect(view.toasts.at(-1)?.title).toContain("stream.error.schemeUnsupported");
  });

  it("a user tune while offline only says so", async () => {
    f.state.online = false;
    await tuner.tune(channel(1), "user");
    expect(view.offlineShown).toBe(true);
    expect(player.sources).toEqual([]);
  });
});

describe("the recovery ladder", () => {
  it("a stream that never starts: retune after 12 s, give up, retry after 15 s and 30 s, then left alone", async () => {
    await tuner.tune(channel(1), "user");
    await advance(12_000);
    expect(tuner.ctx?.retuning).toBe(true);
    await advance(2_000);
    expect(tunes()).toBe(2);
    await advance(12_000);
    expect(view.panel?.title).toBe("livetv.notResponding.title");
    // Each delayed retry is a fresh start with its own retune: 15 s, then 30 s after giving up.
    await advance(14_999);
    expect(tunes()).toBe(2);
    await advance(1);
    expect(tunes()).toBe(3);
    await advance(14_000 + 12_000);
    expect(tunes()).toBe(4);
    await advance(29_999);
    expect(tunes()).toBe(4);
    await advance(1);
    expect(tunes()).toBe(5);
    await advance(14_000 + 12_000 + 300_000);
    expect(tunes()).toBe(6);
    expect(view.panel?.reason).toBe("livetv.notResponding.body");
  });

  it("a growing buffer extends the start timeout to at most 36 s", async () => {
    await tuner.tune(channel(1), "user");
    player.bufferEnd = 2;
    await advance(12_000);
    player.bufferEnd = 4;
    await advance(12_000);
    player.bufferEnd = 6;
    expect(tuner.ctx?.retuning).toBe(false);
    await advance(12_000);
    expect(tuner.ctx?.retuning).toBe(true);
  });

  it("a connection-limit event within 4 s waits until 4 s have passed, then stops without retry", async () => {
    await tuner.tune(channel(1), "user");
    await advance(1_000);
    player.emit("qz:connection-limit");
    await advance(2_999);
    expect(view.panel).toBeNull();
    await advance(1);
    expect(view.panel).toMatchObject({ reason: 'detail.error.connectionLimitN {"max":2}', retry: false });
    expect(tuner.ctx?.busy).toBe(true);
    await advance(120_000);
    expect(tunes()).toBe(1);
  });

  it("a denial with a message shows it without retry; an expired token refreshes once, then gives up", async () => {
    f.state.operator = true;
    f.state.session = { url: "https://e/hls/e1/live/1/index.m3u8?token=a", fallback: "https://e/hls/e2/live/1/index.m3u8?token=a" };
    await tuner.tune(channel(1), "user");
    expect(player.sources.at(-1)?.fallbackSrc).toContain("/e2/");
    player.emit("qz:play-token-expired");
    await flush();
    expect(f.services.forgetPlaySession).toHaveBeenCalledWith(1);
    expect(tunes()).toBe(2);
    player.emit("qz:play-token-expired");
    await flush();
    expect(view.panel?.title).toBe("livetv.notResponding.title");
    await tuner.tune(channel(2), "user");
    player.fail("deny:geo_blocked");
    expect(view.panel).toMatchObject({ reason: "detail.denied.geoBlocked", retry: false });
  });

  it("an audio start failure goes through the proxy, and once it plays the channel is remembered", async () => {
    f.state.kind = "audio";
    await tuner.tune(channel(7), "user");
    player.info.audioCodec = "ac-3";
    player.fail("mpegts: addSourceBuffer failed");
    await advance(1_500);
    player.fail("mpegts: addSourceBuffer failed");
    await flush();
    expect(view.toasts.some((t) => t.title === "stream.audioFix.fixing")).toBe(true);
    expect(f.state.registered).toEqual(["http://h/live/u/p/1.ts"]);
    expect(player.sources.at(-1)).toMatchObject({ src: "http://127.0.0.1:9/live/s", type: "video/mp2t", drm: null, fallbackSrc: null });
    player.startPlaying();
    expect(f.audioFix.has(7)).toBe(true);
    await tuner.tune(channel(7), "user");
    expect(f.state.registered).toHaveLength(2);
  });

  it("a proxied channel that stalls three times stops using the proxy", async () => {
    f.audioFix.add(3);
    for (let i = 0; i < 3; i++) {
      await tuner.tune(channel(3), i === 0 ? "user" : "auto:x");
      player.fail("stall");
      await advance(1_500);
    }
    await flush();
    expect(tuner.proxyFailed.has(3)).toBe(true);
    const before = f.state.registered.length;
    await tuner.tune(channel(3), "user");
    expect(f.state.registered).toHaveLength(before);
    expect(player.sources.at(-1)?.src).toBe("http://h/live/u/p/1.ts");
  });

  it("a proxy error before the first picture drops the channel from the audio-fix list and goes direct", async () => {
    f.audioFix.add(4);
    await tuner.tune(channel(4), "user");
    const sessionId = tuner.ctx!.audioProxySessionId!;
    f.state.proxyErrorListener?.({ sessionId: "other", detail: "x" });
    expect(f.audioFix.has(4)).toBe(true);
    f.state.proxyErrorListener?.({ sessionId, detail: "ffmpeg exited" });
    await flush();
    expect(f.audioFix.has(4)).toBe(false);
    expect(player.sources.at(-1)?.src).toBe("http://h/live/u/p/1.ts");
  });

  it("a failure before the picture shows the panel and the stream test's reason", async () => {
    f.state.diagnose = { verdict: "fail", reason: "The stream wasn't found on the server." };
    await tuner.tune(channel(1), "user");
    player.fail("shaka:network:1001 [\"http://h\",404]");
    await advance(1_500);
    player.fail("shaka:network:1001 [\"http://h\",404]");
    await flush();
    expect(view.panel?.retry).toBe(true);
    expect(view.reason).toBe("The stream wasn't found on the server.");
  });

  it("a missing playlist whose errors take most of the start limit each still reaches the panel", async () => {
    // The player gives up on a live playlist after about 11 s of retries; the automatic retry's own
    // source gets a fresh 12 s, so the start limit of the first one does not turn it into a stall.
    f.state.diagnose = { verdict: "fail", reason: "The stream wasn't found on the server." };
    await tuner.tune(channel(1), "user");
    await advance(11_500);
    player.fail('shaka:network:1001 ["http://h",404]');
    await advance(1_500 + 11_500);
    expect(tunes()).toBe(1);
    player.fail('shaka:network:1001 ["http://h",404]');
    await flush();
    expect(view.panel?.title).toBeUndefined();
    expect(view.reason).toBe("The stream wasn't found on the server.");
    await advance(60_000);
    expect(tunes()).toBe(1);
  });

  it("a 503 of the service shows its own panel", async () => {
    await tuner.tune(channel(1), "user");
    player.fail('shaka:network:1001 ["http://h",503]');
    await advance(1_500);
    player.fail('shaka:network:1001 ["http://h",503]');
    expect(view.reason).toBe("livetv.serviceUnavailable");
  });
});

describe("pause, radio and heartbeat", () => {
  it("a live pause of 20 s releases the connection; resume tunes live again", async () => {
    await tuner.tune(channel(1), "user");
    player.startPlaying();
    await advance(1_000);
    player.pause();
    await advance(19_999);
    expect(view.released).toBeNull();
    await advance(1);
    expect(view.released).toBe("Channel 1");
    expect(tuner.ctx?.released).toBe(true);
    player.emit("play");
    await flush();
    expect(view.released).toBeNull();
    expect(tunes()).toBe(2);
  });

  it("a pause right after a tune is ignored", async () => {
    await tuner.tune(channel(1), "user");
    player.startPlaying();
    player.pause();
    await advance(25_000);
    expect(view.released).toBeNull();
  });

  it("an audio-only stream turns radio on unless the user turned it off for the channel", async () => {
    await tuner.tune(channel(5), "user");
    Object.assign(player.media, { readyState: 4, videoWidth: 0, videoHeight: 0 });
    player.emit("loadedmetadata");
    expect(view.radioChannel?.id).toBe(5);
    tuner.setAudioOnly(channel(5), false);
    expect(view.radioChannel).toBeNull();
    await tuner.tune(channel(5), "user");
    player.emit("loadedmetadata");
    expect(view.radioChannel).toBeNull();
    tuner.setAudioOnly(channel(5), true);
    await tuner.tune(channel(5), "user");
    expect(view.radioChannel?.id).toBe(5);
  });

  it("a frozen picture is retuned; the fourth freeze is a start failure", async () => {
    await tuner.tune(channel(1), "user");
    for (let freeze = 1; freeze <= 4; freeze++) {
      player.startPlaying();
      // 31 s of healthy play forget the retunes so far (not the freezes).
      for (let s = 0; s < 31; s++) {
        player.media.currentTime += 1;
        await advance(1_000);
      }
      await advance(17_000);
      expect(tunes()).toBe(freeze < 4 ? freeze + 1 : 4);
      expect(!!tuner.ctx?.failed).toBe(freeze === 4);
    }
    // It had played: a toast says so instead of the panel.
    expect(view.toasts.at(-1)?.title).toContain("stream.error.cantPlay");
    expect(f.logs.filter((l) => l.startsWith("[qz:livetv] playback frozen"))).toHaveLength(4);
  });
});
