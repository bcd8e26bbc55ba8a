import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as s from "./settings";
import type { ShellBridge } from "../shell/bridge";

const events: { name: string; detail: unknown }[] = [];
const NAMES = [
  "qz:perf-mode-changed", "qz:progress-retention-changed", "qz:settings-changed", "qz:close-to-tray-changed",
  "qz:tv-overscan-changed", "qz:video-scale-changed", "qz:ui-sounds-changed", "qz:haptics-changed",
  "qz:mono-audio-changed", "qz:audio-transcode-auto-changed", "qz:profile-settings-changed",
];
const record = (e: Event) => events.push({ name: e.type, detail: (e as CustomEvent).detail });

beforeEach(() => {
  localStorage.clear();
  events.length = 0;
  NAMES.forEach((n) => document.addEventListener(n, record));
  document.documentElement.removeAttribute("style");
});
afterEach(() => {
  NAMES.forEach((n) => document.removeEventListener(n, record));
  delete window.__QZ_SHELL__;
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("stored forms and defaults", () => {
  it.each([
    ["qz_network_timeout_s", ["45", "90", "7", "45s", ""], [45, 90, 20, 20, 20], s.getNetworkTimeoutSeconds],
    ["qz_progress_retention_days", ["30", "0", "45", "90"], [30, 0, 90, 90], s.getProgressRetentionDays],
    ["qz_video_quality", ["720p", "abc", "auto", "1080", "-5"], ["720", "auto", "auto", "1080", "auto"], s.getVideoQuality],
    ["qz_tv_overscan", ["4", "9", "-1", "x", "2.5"], [4, 0, 0, 0, 2.5], s.getTvOverscan],
    ["qz_video_scale", ["zoom", "16:9", "stretch"], ["zoom", "16:9", "fit"], s.getVideoScale],
    ["qz_audio_transcode_auto", ["0", "1", "yes"], [false, true, true], s.isAudioTranscodeAuto],
    ["qz_close_to_tray", ["0", "1"], [false, true], s.isCloseToTrayEnabled],
  ] as [string, string[], unknown[], () => unknown][])("%s", (key, stored, expected, getter) => {
    stored.forEach((v, i) => {
      localStorage.setItem(key, v);
      expect(getter()).toEqual(expected[i]);
    });
  });

  it("gives the defaults when nothing is stored", () => {
    expect([s.getNetworkTimeoutSeconds(), s.getProgressRetentionDays(), s.getVideoQuality(), s.getSubtitleLanguage()]).toEqual([20, 90, "auto", "ar"]);
    expect([s.isPerfMode(), s.isCloseToTrayEnabled(), s.isHapticsEnabled(), s.isMonoAudio(), s.isAudioTranscodeAuto()]).toEqual([false, true, true, false, true]);
  });

  it("turns interface sounds off by default only when reduced motion is asked", () => {
    const mm = vi.fn((q: string) => ({ matches: q.includes("reduce") }));
    vi.stubGlobal("matchMedia", mm);
    expect(s.isUiSoundsEnabled()).toBe(false);
    localStorage.setItem("qz_ui_sounds", "1");
    expect(s.isUiSoundsEnabled()).toBe(true);
    vi.unstubAllGlobals();
  });
});

describe("setters", () => {
  it.each([
    ["setTvOverscan(12)", () => s.setTvOverscan(12), "qz_tv_overscan", "8", { name: "qz:tv-overscan-changed", detail: { value: 8 } }],
    ["setTvOverscan(-3)", () => s.setTvOverscan(-3), "qz_tv_overscan", "0", { name: "qz:tv-overscan-changed", detail: { value: 0 } }],
    ["setProgressRetentionDays(45)", () => s.setProgressRetentionDays(45), "qz_progress_retention_days", null, { name: "qz:progress-retention-changed", detail: { value: 90 } }],
    ["setProgressRetentionDays(0)", () => s.setProgressRetentionDays(0), "qz_progress_retention_days", "0", { name: "qz:progress-retention-changed", detail: { value: 0 } }],
    ["setAudioTranscodeAuto(false)", () => s.setAudioTranscodeAuto(false), "qz_audio_transcode_auto", "0", { name: "qz:audio-transcode-auto-changed", detail: { value: false } }],
    ["setHapticsEnabled(true)", () => s.setHapticsEnabled(true), "qz_haptics", null, { name: "qz:haptics-changed", detail: { value: true } }],
    ["setFfmpegPath('  /opt/ff  ')", () => s.setFfmpegPath("  /opt/ff  "), "qz_ffmpeg_path", "/opt/ff", { name: "qz:settings-changed", detail: { key: "ffmpegPath" } }],
    ["setVideoScale('bogus')", () => s.setVideoScale("bogus"), "qz_video_scale", "fit", { name: "qz:video-scale-changed", detail: { value: "fit" } }],
    ["setSubtitleLanguage('')", () => s.setSubtitleLanguage(""), "qz_subtitle_lang_v2", "ar", { name: "qz:profile-settings-changed", detail: null }],
    ["setSubtitleLanguage('FR')", () => s.setSubtitleLanguage("FR"), "qz_subtitle_lang_v2", "fr", { name: "qz:profile-settings-changed", detail: null }],
    ["setVideoQuality(720)", () => s.setVideoQuality(720), "qz_video_quality", "720", { name: "qz:profile-settings-changed", detail: null }],
  ] as [string, () => void, string, string | null, { name: string; detail: unknown }][])("%s", (_n, act, key, stored, event) => {
    act();
    expect(localStorage.getItem(key)).toBe(stored);
    expect(events).toEqual([event]);
  });

  it("keeps per-profile choices apart", () => {
    localStorage.setItem("qz_active_profile", "kid");
    s.setVideoQuality(480);
    expect(localStorage.getItem("qz_video_quality__p_kid")).toBe("480");
    localStorage.removeItem("qz_active_profile");
    expect(s.getVideoQuality()).toBe("auto");
  });

  it("reflects performance mode and overscan on the root element", () => {
    s.setPerfMode(true);
    expect(document.documentElement.getAttribute("data-perf-mode")).toBe("on");
    s.setPerfMode(false);
    expect(document.documentElement.hasAttribute("data-perf-mode")).toBe(false);
    expect(localStorage.getItem("qz_perf_mode")).toBe("0");
    s.setTvOverscan(4);
    expect(document.documentElement.style.getPropertyValue("--qz-tv-overscan")).toBe("4");
    s.setTvOverscan(Number("abc"));
    expect(document.documentElement.hasAttribute("data-tv-overscan")).toBe(false);
    expect(document.documentElement.style.getPropertyValue("--qz-tv-overscan")).toBe("");
  });

  it("still fires the event when storage refuses the write, and logs it", () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    s.setMonoAudio(true);
    expect(events).toEqual([{ name: "qz:mono-audio-changed", detail: { value: true } }]);
    expect(err).toHaveBeenCalledWith("[qz:settings] localStorage write failed for", "qz_mono_audio", expect.stringContaining("QuotaExceededError"));
  });
});

describe("close to tray", () => {
  it("pushes to the native core and reverts with a toast when it refuses", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const invoke = vi.fn(async () => {
      throw "OTHER:tray gone";
    });
    window.__QZ_SHELL__ = { invoke, listen: vi.fn() } as unknown as ShellBridge;
    await s.setCloseToTrayEnabled(false);
    expect(invoke).toHaveBeenCalledWith("set_close_to_tray", { enabled: false });
    expect(localStorage.getItem("qz_close_to_tray")).toBeNull();
    expect(events.map((e) => e.detail)).toEqual([{ value: false }, { value: true }]);
    expect(document.querySelector("#_qz_toast_container [role=alert]")?.textContent).toContain("close-to-tray");
  });

  it("reports success without a call outside the shell", async () => {
    expect(await s.pushCloseToTray(true)).toBe(true);
    await s.setCloseToTrayEnabled(false);
    expect(localStorage.getItem("qz_close_to_tray")).toBe("0");
  });
});

describe("presence mute list", () => {
  it.each([
    [null, "p1", true],
    ['["p1"]', "p1", false],
    ['["p1"]', "p2", true],
    ["{bad", "p1", true],
    ['"p1"', "p1", true],
  ])("%s / %s → %s", (stored, id, allowed) => {
    if (stored !== null) localStorage.setItem("qz_discord_muted", stored);
    expect(s.isPresenceAllowed(id)).toBe(allowed);
    expect(s.isPresenceAllowed(null)).toBe(true);
  });
});
