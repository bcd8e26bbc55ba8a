// What the downloads page says of a record, as a table.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n, t } from "../i18n";
import type { DownloadRecord } from "./records";
import { episodeLine, isFailure, percentOf, recordLink, sizeText, speedText, statusKey } from "./view";

const r = (over: Partial<DownloadRecord>): DownloadRecord => ({
  id: "vod-1", playlistId: "p", kind: "vod", contentId: "1", seriesId: null, name: "A", subtitle: null, logo: null,
  extension: "mp4", bytes: 0, total: 0, state: "running", error: null, speed: 0, addedAt: 1, url: "u", userAgent: "",
  profileId: "main", categoryName: null, ageRating: null, season: null, episodeNum: null, grant: true, grantUrl: null,
  launched: false, ...over,
});

beforeAll(() => initI18n());

describe("status", () => {
  it.each([
    [{ state: "done" }, "Ready to watch", false],
    [{ phase: "queued" }, "Waiting…", false],
    [{ phase: "paused" }, "Paused while you watch", false],
    [{ phase: "retrying" }, "Connection lost, retrying…", false],
    [{ phase: "offline" }, "Waiting for network", false],
    [{ phase: "busy" }, "Waiting: another device is downloading", false],
    [{ phase: "downloading" }, "Downloading…", false],
    [{}, "Downloading…", false],
    [{ state: "error", reason: "stopped" }, "Stopped by you", false],
    [{ state: "error", reason: "network", error: "x" }, "Server not responding, will resume later", true],
    [{ state: "error", reason: "disk", error: "DISK_FULL" }, "Not enough storage", true],
    [{ state: "error", reason: "unavailable", error: "x" }, "Not available to download", true],
    [{ state: "error", reason: "other", error: "x" }, "Stopped", true],
    [{ state: "error", error: "no source" }, "Stopped", true],
    [{ state: "error" }, "Stopped by you", false],
  ] as [Partial<DownloadRecord>, string, boolean][])("%o → %s", (over, text, bad) => {
    expect(t(statusKey(r(over)))).toBe(text);
    expect(isFailure(r(over))).toBe(bad);
  });
});

describe("figures", () => {
  const MB = 1_048_576;
  it.each([
    ["running with a total", { bytes: 512 * MB, total: 1024 * MB }, "512 MB / 1 GB", 50],
    ["running without a total: bytes only, no percent", { bytes: 3 * MB }, "3 MB", 0],
    ["finished", { state: "done", bytes: 3 * MB, total: 3 * MB }, "3 MB", 100],
    ["never above 100", { bytes: 20, total: 10 }, "0 kB / 0 kB", 100],
  ] as [string, Partial<DownloadRecord>, string, number][])("%s", (_n, over, size, percent) => {
    expect(sizeText(r(over)).replace(/\u00a0/g, " ")).toBe(size);
    expect(percentOf(r(over))).toBe(percent);
  });

  it.each([
    ["downloading with time left", { phase: "downloading", speed: 2.5 * MB, bytes: 0, total: 300 * MB }, "2.5 MB/s · 2m left"],
    ["under half a minute left: no time", { phase: "downloading", speed: 2.5 * MB, bytes: 0, total: 20 * MB }, "2.5 MB/s"],
    ["slow", { phase: "downloading", speed: 500 * 1024 }, "500 kB/s"],
    ["paused: no speed", { phase: "paused", speed: 2 * MB }, ""],
    ["no speed yet", { phase: "downloading" }, ""],
  ] as [string, Partial<DownloadRecord>, string][])("speed: %s", (_n, over, want) => {
    expect(speedText(r(over)).replace(/\u00a0/g, " ")).toBe(want);
  });
});

describe("links and lines", () => {
  it.each([
    ["running film", {}, "/movies/detail?id=1"],
    ["finished film plays at once", { state: "done" }, "/movies/detail?id=1&autoplay=1"],
    ["episode", { kind: "episode", seriesId: "a b", contentId: "7" }, "/series/detail?id=a%20b&episode=7"],
    ["episode without its series", { kind: "episode", contentId: "7", state: "done" }, "/series/detail?id=&episode=7&autoplay=1"],
  ] as [string, Partial<DownloadRecord>, string][])("%s", (_n, over, want) => expect(recordLink(r(over))).toBe(want));

  it.each([
    [{ kind: "episode", season: "1", episodeNum: "2", subtitle: "Pilot" }, "S1·E2 · Pilot"],
    [{ kind: "episode", season: "1", subtitle: "Pilot" }, "Pilot"],
    [{ kind: "vod", season: "1", episodeNum: "2" }, ""],
  ] as [Partial<DownloadRecord>, string][])("%o", (over, want) => expect(episodeLine(r(over))).toBe(want));
});
