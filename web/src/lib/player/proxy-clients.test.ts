import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installShell } from "../desktop/test-shell";
import { setFfmpegPath } from "../settings/settings";
import { __resetToastsForTests } from "../ui/toast";
import {
  __resetProxyClientsForTests,
  isProxiedVodAddress,
  isVodAudioRemuxAvailable,
  prepareVodProxy,
  registerAudioTranscode,
  registerVodAudioRemux,
  unregisterVodAudioRemux,
} from "./proxy-clients";

let shell: ReturnType<typeof installShell> | null = null;

beforeEach(() => {
  localStorage.clear();
  __resetProxyClientsForTests();
  __resetToastsForTests();
  document.body.innerHTML = "";
});
afterEach(() => {
  shell?.remove();
  shell = null;
  vi.restoreAllMocks();
});

describe("which addresses go through the pass-through proxy", () => {
  it.each([
    ["https://h/movie/u/p/1.webm?token=x", true],
    ["http://h/a/B.MKV", true],
    ["http://h/a/b.mkv.mp4", false],
    ["ftp://h/a.mkv", false],
    ["not an address.mkv", false],
  ])("%s → %s", (url, proxied) => expect(isProxiedVodAddress(url)).toBe(proxied));
});

describe("prepareVodProxy", () => {
  it("uses a tracks event that overtakes the reply, ignores other sessions, replays cues to a late callback", async () => {
    let reply!: (v: unknown) => void;
    shell = installShell({ register_vod_proxy: () => new Promise((r) => (reply = r)), unregister_vod_proxy: () => null });
    const p = prepareVodProxy("http://127.0.0.2/movie/u/p/1.mkv");
    await flush();
    shell.emit("qz:vodproxy-tracks", { sessionId: "other", tracks: [{ number: 9 }] });
    shell.emit("qz:vodproxy-tracks", { sessionId: "s1", tracks: [{ number: 3, codec: "S_TEXT/UTF8", language: "eng", name: null }], audioTracks: [{ number: 2, default: true }] });
    shell.emit("qz:vodproxy-cues", { sessionId: "s1", trackNumber: 3, cues: [{ startMs: 1000, endMs: 3000, text: "Hello" }] });
    reply({ sessionId: "s1", proxyUrl: "http://127.0.0.1:5/s1/stream.mkv" });
    const { playbackUrl, mkvSession } = await p;
    expect(playbackUrl).toBe("http://127.0.0.1:5/s1/stream.mkv");
    expect((await mkvSession!.tracks()).map((t) => t.number)).toEqual([3]);
    expect((await mkvSession!.audioTracks()).map((t) => t.number)).toEqual([2]);
    shell.emit("qz:vodproxy-tracks", { sessionId: "s1", tracks: [] });
    shell.emit("qz:vodproxy-cues", { sessionId: "s1", trackNumber: 3, cues: [{ startMs: 4000, endMs: 6000, text: "Two" }] });
    const got: string[] = [];
    mkvSession!.onCues((n, cues) => got.push(...cues.map((c) => `${n}:${c.text}`)));
    expect(got).toEqual(["3:Hello", "3:Two"]);
    mkvSession!.stop();
    mkvSession!.stop();
    expect(shell.names()).toEqual(["register_vod_proxy", "unregister_vod_proxy"]);
    expect(shell.listenerCount("qz:vodproxy-cues")).toBe(0);
  });

  it("falls back to the direct address and unregisters a half-made session", async () => {
    shell = installShell({ register_vod_proxy: () => ({ sessionId: "s2" }), unregister_vod_proxy: () => null });
    const r = await prepareVodProxy("http://127.0.0.2/x.mkv");
    expect(r).toEqual({ playbackUrl: "http://127.0.0.2/x.mkv", mkvSession: null });
    await flush();
    expect(shell.calls.find(([c]) => c === "unregister_vod_proxy")?.[1]).toEqual({ sessionId: "s2" });
  });

  it("does nothing outside the shell", async () => {
    expect(await prepareVodProxy("http://127.0.0.2/x.mkv")).toEqual({ playbackUrl: "http://127.0.0.2/x.mkv", mkvSession: null });
    expect(await registerAudioTranscode("http://u:p@h/live/1.ts")).toBeNull();
  });
});

describe("the remux client", () => {
  it("asks once for concurrent callers, warns once per custom path, asks again after the path changed", async () => {
    shell = installShell({ vod_audio_remux_available: () => ({ available: true, customPathIgnored: true }) });
    setFfmpegPath("/opt/ffmpeg");
    const [a, b] = await Promise.all([isVodAudioRemuxAvailable(), isVodAudioRemuxAvailable()]);
    expect([a, b]).toEqual([true, true]);
    expect(shell.names()).toEqual(["vod_audio_remux_available"]);
    expect(shell.calls[0][1]).toEqual({ ffmpegPath: "/opt/ffmpeg" });
    expect(document.querySelectorAll("._qz_toast").length).toBe(1);
    setFfmpegPath("/opt/other");
    await isVodAudioRemuxAvailable();
    expect(shell.names()).toEqual(["vod_audio_remux_available", "vod_audio_remux_available"]);
  });

  it("sends exactly the request's fields and the user's converter path, and unregisters the current session", async () => {
    shell = installShell({
      register_vod_audio_remux: () => ({ sessionId: "r1", playbackUrl: "http://127.0.0.1:7/live/r1" }),
      unregister_vod_audio_remux: () => null,
    });
    const r = await registerVodAudioRemux({ url: "http://127.0.0.1:5/s/stream.mkv", audioStreamIndex: 0, startSeconds: 12.5, transcodeAudio: true });
    expect(r).toEqual({ sessionId: "r1", playbackUrl: "http://127.0.0.1:7/live/r1" });
    expect(shell.calls[0][1]).toEqual({
      url: "http://127.0.0.1:5/s/stream.mkv", userAgent: null, authorization: null, audioStreamIndex: 0, startSeconds: 12.5, transcodeAudio: true, ffmpegPath: null,
    });
    await unregisterVodAudioRemux();
    await unregisterVodAudioRemux();
    expect(shell.names()).toEqual(["register_vod_audio_remux", "unregister_vod_audio_remux"]);
  });

  it("moves URL credentials of a live address into the authorization", async () => {
    shell = installShell({ register_audio_transcode: () => ({ sessionId: "l1", localUrl: "http://127.0.0.1:9/live/l1" }) });
    await registerAudioTranscode("http://user:pa%20ss@h/live/1.ts", "UA");
    expect(shell.calls[0][1]).toEqual({ url: "http://h/live/1.ts", userAgent: "UA", authorization: `Basic ${btoa("user:pa ss")}`, ffmpegPath: null });
  });
});
