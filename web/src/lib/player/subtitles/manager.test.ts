import { beforeEach, describe, expect, it } from "vitest";
import { getSubtitleLanguage, setSubtitleLanguage } from "../../settings/settings";
import type { CueCallback, MkvSession, MkvTextTrack } from "../proxy-clients";
import { createSubtitleManager, createTrackRegistrar } from "./manager";

function fakeMkv(tracks: Partial<MkvTextTrack>[]) {
  let cb: CueCallback | null = null;
  const s: MkvSession & { push: CueCallback; stopped: number } = {
    tracks: async () => tracks.map((t, i) => ({ number: i + 3, codec: "S_TEXT/UTF8", language: null, name: null, ...t })),
    audioTracks: async () => [],
    onCues: (c) => (cb = c),
    stop: () => void s.stopped++,
    push: (n, cues) => cb?.(n, cues),
    stopped: 0,
  };
  return s;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

let video: HTMLVideoElement;
let ready: { labels: string[]; selected: number } | null;
function manager() {
  video = document.createElement("video");
  ready = null;
  return createSubtitleManager({
    registrar: createTrackRegistrar(() => video),
    getCurrentTime: () => 0,
    onTracksReady: (tracks, selected) => (ready = { labels: tracks.map((t) => t.label), selected }),
  });
}
const modes = () => Array.from(video.textTracks).map((t) => `${t.label}:${t.mode}`);
const cueTexts = (i: number) => Array.from(video.textTracks[i].cues ?? []).map((c) => (c as VTTCue).text);

beforeEach(() => localStorage.clear());

describe("choosing a track", () => {
  it("takes the profile's language by its short form, and none for off", async () => {
    setSubtitleLanguage("ara");
    const m = manager();
    m.setSource("http://127.0.0.1:1/s/stream.mkv", "video/x-matroska", fakeMkv([{ language: "eng" }, { language: "ar" }]));
    await settle();
    expect(ready).toEqual({ labels: ["English", "Arabic"], selected: 1 });
    expect(modes()).toEqual(["English:disabled", "Arabic:showing"]);

    setSubtitleLanguage("off");
    m.setSource("http://127.0.0.1:1/t/stream.mkv", "video/x-matroska", fakeMkv([{ language: "eng" }, { language: "ar" }]));
    await settle();
    expect(ready?.selected).toBe(-1);
    // The same two tracks were reused, not added again.
    expect(video.textTracks.length).toBe(2);
  });

  it("keeps the viewer's choice when the same session comes back, and stores the language on select", async () => {
    const m = manager();
    const s = fakeMkv([{ language: "eng" }, { language: "fre" }]);
    m.setSource("http://127.0.0.1:1/s/stream.mkv", null, s);
    await settle();
    m.select(1);
    expect(getSubtitleLanguage()).toBe("fr");
    setSubtitleLanguage("eng");
    m.setSource("http://127.0.0.1:1/s/stream.mkv?again", null, s);
    await settle();
    expect(ready?.selected).toBe(1);
    m.select(-1);
    expect(getSubtitleLanguage()).toBe("off");
    expect(modes()).toEqual(["English:disabled", "French:disabled"]);
  });
});

describe("cues and delay", () => {
  it("adds a cue that arrives twice once, and stores cues of a hidden track until it shows", async () => {
    setSubtitleLanguage("en");
    const m = manager();
    const s = fakeMkv([{ language: "eng" }, { language: "fre" }]);
    m.setSource("http://127.0.0.1:1/s/stream.mkv", null, s);
    await settle();
    s.push(3, [{ startMs: 1000, endMs: 2000, text: "One" }]);
    s.push(3, [{ startMs: 1000, endMs: 2000, text: "One" }, { startMs: 3000, endMs: 4000, text: "Two" }]);
    s.push(4, [{ startMs: 1000, endMs: 2000, text: "Un" }]);
    s.push(9, [{ startMs: 1000, endMs: 2000, text: "?" }]);
    expect(cueTexts(0)).toEqual(["One", "Two"]);
    m.select(1);
    expect(cueTexts(1)).toEqual(["Un"]);
  });

  it("shifts every cue by the delay, and a new source starts at zero", async () => {
    setSubtitleLanguage("en");
    const m = manager();
    const s = fakeMkv([{ language: "eng" }]);
    expect(m.nudgeDelay(0.5)).toBeNull();
    m.setSource("http://127.0.0.1:1/s/stream.mkv", null, s);
    await settle();
    s.push(3, [{ startMs: 1000, endMs: 2000, text: "One" }]);
    expect(m.nudgeDelay(0.25)).toBe(0.25);
    expect(m.nudgeDelay(0.25)).toBe(0.5);
    const cue = video.textTracks[0].cues![0];
    expect([cue.startTime, cue.endTime]).toEqual([1.5, 2.5]);
    s.push(3, [{ startMs: 4000, endMs: 5000, text: "Late" }]);
    expect(video.textTracks[0].cues![1].startTime).toBe(4.5);

    m.setSource("http://127.0.0.1:1/u/stream.mkv", null, fakeMkv([{ language: "eng" }]));
    await settle();
    expect(m.nudgeDelay(0)).toBe(0);
    expect(s.stopped).toBe(1);
  });
});
