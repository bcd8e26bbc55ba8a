import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  __resetCodecProbesForTests,
  addAudioFixChannel,
  audioCodecLabel,
  audioCodecOfTrack,
  isAudioDecodable,
  mpegtsAudioCodec,
  chooseRecovery,
  classifyStartFailure,
  findHevcCodec,
  isAudioFixChannel,
  isDroppedFrameFailure,
  isHevcCodec,
  isHevcSupported,
  isSuspectAudioCodec,
  looksHevcByName,
  removeAudioFixChannel,
} from "./codec-rules";

// The engine's media-source support, as a set of codec strings it accepts.
function fakeMediaSource(accepts: string[]) {
  (globalThis as unknown as { MediaSource: unknown }).MediaSource = {
    isTypeSupported: (t: string) => accepts.some((c) => t.includes(`"${c}"`)),
  };
}

beforeEach(() => {
  __resetCodecProbesForTests();
  localStorage.clear();
});
afterEach(() => {
  delete (globalThis as unknown as { MediaSource?: unknown }).MediaSource;
});

describe("codec texts", () => {
  it.each([
    ["MP4A.A5", true, "Dolby Digital (AC-3)"],
    [" ec-3 ", true, "Dolby Digital Plus (E-AC-3)"],
    ["mp2", true, "MPEG audio (MP2)"],
    ["dts", true, "DTS"],
    ["mp4a.40.2", false, "mp4a.40.2"],
    ["ac-3x", false, "ac-3x"],
    ["", false, "?"],
  ])("%j suspect=%s label=%s", (codec, suspect, label) => {
    expect(isSuspectAudioCodec(codec)).toBe(suspect);
    expect(audioCodecLabel(codec)).toBe(label);
  });

  it("recognises HEVC by codec and by name", () => {
    expect(isHevcCodec("hvc1.1.6.L120.90")).toBe(true);
    expect(isHevcCodec("HEVC")).toBe(true);
    expect(isHevcCodec("avc1.64001f")).toBe(false);
    expect(findHevcCodec("mp4a.40.2, hev1.1.6.L93.B0")).toBe("hev1.1.6.L93.B0");
    expect(findHevcCodec("avc1.64001f,mp4a.40.2")).toBeNull();
    for (const name of ["Sport HEVC", "Film h.265", "Film H 265", "x265 cut", "hvec"]) expect(looksHevcByName(name)).toBe(true);
    for (const name of ["hevcx", "h2650", "Channel 1"]) expect(looksHevcByName(name)).toBe(false);
  });
});

describe("classifyStartFailure", () => {
  it.each([
    ["decodable video, AC-3, no detail", { videoCodec: "avc1.64001f", audioCodec: "ac-3" }, { kind: "audio", codec: "ac-3" }],
    ["HEVC on a device without it", { videoCodec: "hvc1.1.6.L120.90", audioCodec: "mp4a.40.2" }, { kind: "hevc", codec: "hvc1.1.6.L120.90" }],
    ["HEVC on a device with it", { videoCodec: "hvc1.1.6.L120.90", audioCodec: "mp4a.40.2", deviceHevc: true }, { kind: "unknown", codec: "hvc1.1.6.L120.90" }],
    ["a name ending in HEVC, no codecs", { nameHint: true }, { kind: "hevc", codec: null }],
    ["the SourceBuffer limit", { videoCodec: "vp9", audioCodec: "opus", errorDetail: "Reached the limit of SourceBuffers" }, { kind: "audio", codec: "opus" }],
    ["codec-like text, undecodable video", { videoCodec: "vp9", errorDetail: "decode error" }, { kind: "codec", codec: "vp9" }],
    ["codec-like text, decodable video", { videoCodec: "avc1.64001f", errorDetail: "decode error" }, { kind: "unknown", codec: "avc1.64001f" }],
    [
      "the AC-3 buffer refused before the MPEG-TS library named a codec",
      { audioCodec: "ac-3", errorDetail: 'addSourceBuffer(audio/mp4;codecs="ac-3") refused - MediaMSEError: The operation is not supported.' },
      { kind: "audio", codec: "ac-3" },
    ],
    ["nothing known", {}, { kind: "unknown", codec: null }],
  ])("%s", (_name, record, expected) => {
    fakeMediaSource(["avc1.64001f"]);
    expect(classifyStartFailure(record)).toEqual(expected);
  });
});

describe("audio decodability", () => {
  it("maps Matroska codec ids and asks the engine", () => {
    fakeMediaSource(["mp4a.40.2", "opus"]);
    expect(audioCodecOfTrackCases()).toEqual(["ac-3", "ec-3", "mp4a.40.2", "mp2", "dts", "ac-3"]);
    expect(isAudioDecodable("A_AAC")).toBe(true);
    expect(isAudioDecodable("A_OPUS")).toBe(true);
    expect(isAudioDecodable("A_AC3")).toBe(false);
    expect(isSuspectAudioCodec(audioCodecOfTrack("A_AC3"))).toBe(true);
    // mpegts.js names MPEG audio layer II "mp3": the rules see the suspect family.
    expect(isSuspectAudioCodec(mpegtsAudioCodec("mp3"))).toBe(true);
    expect(mpegtsAudioCodec("mp4a.40.2")).toBe("mp4a.40.2");
    expect(mpegtsAudioCodec(undefined)).toBeNull();
  });
});

function audioCodecOfTrackCases() {
  return ["A_AC3", "A_EAC3", "A_AAC/MPEG4/LC", "A_MPEG/L2", "A_DTS", "ac-3"].map(audioCodecOfTrack);
}

describe("probes and small rules", () => {
  it("asks the engine for HEVC once per page run", () => {
    fakeMediaSource(["hvc1.1.6.L123.B0"]);
    expect(isHevcSupported()).toBe(true);
    fakeMediaSource([]);
    expect(isHevcSupported()).toBe(true);
    __resetCodecProbesForTests();
    expect(isHevcSupported()).toBe(false);
  });

  it("counts dropped frames only past 50", () => {
    expect(isDroppedFrameFailure(49, 49)).toBe(false);
    expect(isDroppedFrameFailure(100, 90)).toBe(true);
    expect(isDroppedFrameFailure(100, 89)).toBe(false);
    expect(isDroppedFrameFailure(NaN, 90)).toBe(false);
  });

  it("chooses a recovery", () => {
    expect(chooseRecovery({ isMacOSNativeHls: true, relatchAttempts: 1 })).toBe("native-retune");
    expect(chooseRecovery({ isMacOSNativeHls: true, relatchAttempts: 2 })).toBe("panel");
    expect(chooseRecovery({ proxyUsable: true })).toBe("proxy");
    expect(chooseRecovery({})).toBe("panel");
  });

  it("keeps the audio-fix list free of duplicates and writes nothing for an absent id", () => {
    addAudioFixChannel("p1", 7);
    addAudioFixChannel("p1", "7");
    expect(localStorage.getItem("qz_audio_transcode:p1")).toBe('["7"]');
    expect(isAudioFixChannel("p1", 7)).toBe(true);
    localStorage.setItem("qz_audio_transcode:p2", "not json");
    removeAudioFixChannel("p2", 7);
    expect(localStorage.getItem("qz_audio_transcode:p2")).toBe("not json");
    removeAudioFixChannel("p1", 7);
    expect(isAudioFixChannel("p1", 7)).toBe(false);
    addAudioFixChannel("", 7);
    expect(isAudioFixChannel("", 7)).toBe(false);
  });
});
