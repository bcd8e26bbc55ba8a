import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { readVariant, resolveArchiveSource, resolveDeps, variantOrder } from "./resolve";
import type { LiveChannel } from "../channel";

const saved = { ...resolveDeps };
const NOW = Date.parse("2024-03-01T12:00:00Z");
const creds = { host: "http://tv.example", port: "8080", user: "u", pass: "p" };
const channel = (extra: Partial<LiveChannel> = {}): LiveChannel => ({ id: 7, name: "One", category: "News", logo: null, norm: "one", tvArchive: 1, ...extra });
const programme = { startUtcMs: Date.parse("2024-03-01T10:30:25Z"), stopUtcMs: Date.parse("2024-03-01T11:00:00Z") };

let asked: string[];
function answering(ok: (url: string) => boolean, serverInfo: Record<string, unknown> | null = null, formats: unknown = ["m3u8", "ts"]) {
  asked = [];
  resolveDeps.now = () => NOW;
  resolveDeps.probe = async (url) => {
    asked.push(url);
    return ok(url);
  };
  resolveDeps.serverInfo = async () => serverInfo;
  resolveDeps.allowedFormats = () => formats;
}

beforeEach(() => localStorage.clear());
afterEach(() => Object.assign(resolveDeps, saved));

describe("variantOrder", () => {
  it.each([
    ["nothing remembered", null, undefined, ["rest.m3u8", "legacy.m3u8", "rest.ts", "legacy.ts"]],
    ["remembered first", { form: "legacy", extension: "ts" }, ["m3u8", "ts"], ["legacy.ts", "rest.m3u8", "legacy.m3u8", "rest.ts"]],
    ["ts only", null, ["TS"], ["rest.ts", "legacy.ts"]],
    ["a remembered m3u8 no longer allowed", { form: "rest", extension: "m3u8" }, ["ts"], ["rest.ts", "legacy.ts"]],
  ] as const)("%s", (_n, remembered, formats, want) => {
    expect(variantOrder(remembered, formats).map((v) => `${v.form}.${v.extension}`)).toEqual(want);
  });
});

describe("resolveArchiveSource, Xtream account", () => {
  it("shifts the start by the server's clock offset, rounded to the quarter hour", async () => {
    const stamp = NOW / 1000;
    answering(() => true, { time_now: "2024-03-01 13:07:00", timestamp_now: stamp });
    const src = await resolveArchiveSource("pl", creds, { channel: channel(), ...programme });
    expect(src).toEqual({
      src: "http://tv.example:8080/timeshift/u/p/30/2024-03-01:11-30/7.m3u8",
      kindHint: "hls",
      effectiveStartUtcMs: Date.parse("2024-03-01T10:30:00Z"),
      profile: { granularitySeconds: 60, terminates: true },
    });
  });

  it("remembers the variant that answered and tries it first next time", async () => {
    answering((url) => url.includes("timeshift.php"));
    // The legacy form carries no extension: its m3u8 variant is the first to answer, and what it
    // answers is MPEG-TS.
    const first = await resolveArchiveSource("pl", creds, { channel: channel(), ...programme });
    expect(first?.kindHint).toBe("ts");
    expect(asked.map((u) => (u.includes("timeshift.php") ? "legacy" : u.slice(-4)))).toEqual(["m3u8", "legacy"]);
    expect(readVariant("pl")).toEqual({ form: "legacy", extension: "m3u8" });
    answering(() => true);
    await resolveArchiveSource("pl", creds, { channel: channel(), ...programme });
    expect(asked).toHaveLength(1);
    expect(asked[0]).toContain("/streaming/timeshift.php?");
  });

  it("answers null when no variant answers, and without an account", async () => {
    answering(() => false);
    expect(await resolveArchiveSource("pl", creds, { channel: channel(), ...programme })).toBeNull();
    expect(asked).toHaveLength(4);
    expect(readVariant("pl")).toBeNull();
    expect(await resolveArchiveSource("pl", { host: "h" }, { channel: channel(), ...programme })).toBeNull();
  });

  it("a probe that throws counts as a failed variant", async () => {
    answering(() => true);
    let n = 0;
    resolveDeps.probe = async () => {
      if (n++ === 0) throw new Error("timed out");
      return true;
    };
    const src = await resolveArchiveSource("pl", creds, { channel: channel(), ...programme });
    expect(src?.src).toContain("timeshift.php");
  });
});

describe("resolveArchiveSource, playlist channels", () => {
  it("expands the channel's template, to the second", async () => {
    answering(() => true);
    const ch = channel({ url: "http://m/c/index.m3u8", catchup: "shift" });
    const src = await resolveArchiveSource("pl", null, { channel: ch, ...programme });
    expect(src?.src).toBe(`http://m/c/index.m3u8?utc=${programme.startUtcMs / 1000}&lutc=${NOW / 1000}`);
    expect(src?.kindHint).toBe("hls");
    expect(src?.effectiveStartUtcMs).toBe(programme.startUtcMs);
    expect(asked).toEqual([]);
  });

  it("an xc channel searches the Xtream forms of its own address", async () => {
    answering(() => true);
    const ch = channel({ url: "http://x:81/live/a/b/99.ts", catchup: "xc", catchupCorrection: -1 });
    const src = await resolveArchiveSource("pl", null, { channel: ch, ...programme });
    expect(src?.src).toBe("http://x:81/timeshift/a/b/30/2024-03-01:11-30/99.m3u8");
    expect(await resolveArchiveSource("pl", null, { channel: { ...ch, url: "http://x/nothing" }, ...programme })).toBeNull();
  });

  it("a template that makes no http(s) address gives no source", async () => {
    answering(() => true);
    const ch = channel({ url: "http://m/c.ts", catchup: "default", catchupSource: "javascript:alert({utc})" });
    expect(await resolveArchiveSource("pl", null, { channel: ch, ...programme })).toBeNull();
  });
});
