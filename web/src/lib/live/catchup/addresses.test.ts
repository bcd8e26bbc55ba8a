import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  XTREAM_CATCHUP_PROFILE,
  catchupDurationMinutes,
  catchupProfile,
  parseXtreamLiveUrl,
  serverTimeOffsetMs,
  xtreamTimeshiftUrl,
} from "./addresses";
import { expandCatchupTemplate, m3uCatchupUrl } from "./templates";

const savedTz = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "UTC";
});
afterAll(() => {
  process.env.TZ = savedTz;
});

const at = (iso: string) => Date.parse(iso);
const MIN = 60_000;

describe("catchupDurationMinutes", () => {
  it.each([
    ["30 s", at("2024-03-01T20:00:00Z"), at("2024-03-01T20:00:30Z"), at("2024-03-02T00:00:00Z"), 1],
    ["a whole hour", at("2024-03-01T20:00:00Z"), at("2024-03-01T21:00:00Z"), at("2024-03-02T00:00:00Z"), 60],
    ["still running, to now", at("2024-03-01T20:00:00Z"), at("2024-03-01T21:00:00Z"), at("2024-03-01T20:10:01Z"), 11],
    ["not begun yet", at("2024-03-01T20:00:00Z"), at("2024-03-01T21:00:00Z"), at("2024-03-01T19:00:00Z"), 1],
  ])("%s", (_name, start, stop, now, want) => {
    expect(catchupDurationMinutes(start, stop, now)).toBe(want);
  });
});

describe("serverTimeOffsetMs", () => {
  const stamp = Math.floor(at("2024-03-01T12:00:00Z") / 1000);
  it.each([
    ["no information", null, 0],
    ["1 h 07 min ahead rounds to 1 h", { time_now: "2024-03-01 13:07:00", timestamp_now: stamp }, 60 * MIN],
    ["1 h 08 min ahead rounds to 1 h 15", { time_now: "2024-03-01 13:08:00", timestamp_now: String(stamp) }, 75 * MIN],
    ["a T between date and time", { time_now: "2024-03-01T10:00:00", timestamp_now: stamp }, -120 * MIN],
    ["a bad time_now falls to the zone", { time_now: "yesterday", timestamp_now: stamp, timezone: "Asia/Kolkata" }, 330 * MIN],
    ["a bad timestamp falls to the zone", { time_now: "2024-03-01 13:07:00", timestamp_now: "x", timezone: "UTC" }, 0],
    ["zone with summer time", { timezone: "Europe/Paris" }, 60 * MIN],
    ["unknown zone", { timezone: "Nowhere/Land" }, 0],
  ])("%s", (_name, info, want) => {
    expect(serverTimeOffsetMs(info as Record<string, unknown> | null, at("2024-03-01T12:00:00Z"))).toBe(want);
  });
});

describe("xtreamTimeshiftUrl", () => {
  // 19:30 server time on 1 March 2024 with the server one hour ahead of UTC.
  const base = {
    baseUrl: "http://tv.example:8080//",
    username: "a b",
    password: "p/w",
    streamId: 42,
    startUtcMs: at("2024-03-01T18:30:00Z"),
    durationMinutes: 60,
    serverOffsetMs: 60 * MIN,
    extension: ".m3u8",
  };
  it("rest form: the start stands between the duration and the stream id", () => {
    expect(xtreamTimeshiftUrl({ ...base, form: "rest" })).toBe(
      "http://tv.example:8080/timeshift/a%20b/p%2Fw/60/2024-03-01:19-30/42.m3u8",
    );
  });
  it("legacy form: the start percent-encoded, no extension", () => {
    expect(xtreamTimeshiftUrl({ ...base, form: "legacy" })).toBe(
      "http://tv.example:8080/streaming/timeshift.php?username=a%20b&password=p%2Fw&stream=42&start=2024-03-01%3A19-30&duration=60",
    );
  });
  it("a clock correction moves the start back", () => {
    expect(xtreamTimeshiftUrl({ ...base, form: "rest", catchupCorrectionMs: 30 * MIN })).toContain("/60/2024-03-01:19-00/");
  });
});

describe("parseXtreamLiveUrl", () => {
  it.each([
    ["http://h:8080/live/u/p/7.ts", { baseUrl: "http://h:8080", username: "u", password: "p", streamId: "7", extension: "ts" }],
    ["https://h/u/p/7.m3u8?token=1", { baseUrl: "https://h", username: "u", password: "p", streamId: "7", extension: "m3u8" }],
    ["http://h/live/u%20x/p/7", { baseUrl: "http://h", username: "u%20x", password: "p", streamId: "7", extension: "ts" }],
    ["http://h/live/u/p/7.mp4", null],
    ["ftp://h/live/u/p/7.ts", null],
    ["http://h/u/7.ts", null],
  ])("%s", (address, want) => {
    expect(parseXtreamLiveUrl(address)).toEqual(want);
  });
});

describe("catchupProfile", () => {
  it.each([
    [{ catchup: "xc" }, XTREAM_CATCHUP_PROFILE],
    [{ catchup: " Flussonic-TS " }, { granularitySeconds: 1, terminates: false }],
    [{ catchup: "vod", catchupSource: "http://x/{catchup-id}" }, { granularitySeconds: 1, terminates: true }],
    [{ catchup: "timeshift" }, { granularitySeconds: 1, terminates: false }],
    [{ catchup: "default", catchupSource: "http://x/?playseek={utc:YmdHMS}-{utcend:YmdHMS}" }, { granularitySeconds: 1, terminates: false }],
    [{ catchup: "default", catchupSource: "http://x/?start={utc}&d={duration:60}" }, { granularitySeconds: 1, terminates: true }],
    [{ catchup: "default", catchupSource: "http://x/${(e)yyyyMMdd}" }, { granularitySeconds: 1, terminates: true }],
    [{ catchup: "default", catchupSource: "http://x/?start={utc}" }, { granularitySeconds: 1, terminates: false }],
    [{ catchup: "append" }, { granularitySeconds: 1, terminates: false }],
  ])("%j", (channel, want) => {
    expect(catchupProfile(channel)).toEqual(want);
  });
});

describe("m3uCatchupUrl", () => {
  const start = at("2024-03-01T20:00:00Z");
  const stop = at("2024-03-01T21:00:00Z");
  const now = at("2024-03-01T20:30:00Z");
  const req = { startUtcMs: start, stopUtcMs: stop, nowUtcMs: now };
  const s = (ms: number) => String(ms / 1000);

  it.each([
    ["default without a template appends utc and lutc", { url: "http://h/c.m3u8", catchup: "" }, `http://h/c.m3u8?utc=${s(start)}&lutc=${s(now)}`],
    ["shift on an address with a query", { url: "http://h/c.m3u8?t=1", catchup: "shift" }, `http://h/c.m3u8?t=1&utc=${s(start)}&lutc=${s(now)}`],
    ["append with a template that begins with ?", { url: "http://h/c.ts?t=1", catchup: "append", catchupSource: "?s={utc}" }, `http://h/c.ts?t=1?s=${s(start)}`],
    ["default with a template", { url: "http://h/c.ts", catchup: "default", catchupSource: "http://a/{Y}/{m}/{d}/{H}-{M}-{S}.ts?d={duration}" }, "http://a/2024/03/01/20-00-00.ts?d=1800"],
    ["vod with an archive id", { url: "http://h/c.ts", catchup: "vod" }, "http://h/x?id=9"],
    ["xc is the Xtream forms'", { url: "http://h/u/p/1.ts", catchup: "xc" }, null],
    ["unknown mode without a template", { url: "http://h/c.ts", catchup: "weird" }, null],
    ["no address of its own", { catchup: "shift" }, null],
  ])("%s", (_name, channel, want) => {
    const r = channel.catchup === "vod" ? { ...req, catchupId: "http://h/x?id=9" } : req;
    expect(m3uCatchupUrl(channel, r)).toBe(want);
  });

  it("a playseek template ends at the programme's stop although it still runs", () => {
    const url = m3uCatchupUrl({ url: "http://h/c", catchup: "default", catchupSource: "http://h/c?playseek={utc:YmdHMS}-{utcend:YmdHMS}" }, req);
    expect(url).toBe("http://h/c?playseek=20240301200000-20240301210000");
    const open = m3uCatchupUrl({ url: "http://h/c", catchup: "default", catchupSource: "http://h/c?from={utc:YmdHMS}-{utcend:YmdHMS}" }, req);
    expect(open).toBe("http://h/c?from=20240301200000-20240301203000");
  });

  it("replaces ${offset} but leaves {offset} without a divisor", () => {
    const url = m3uCatchupUrl({ url: "http://h/c", catchup: "default", catchupSource: "http://h/c?a=${offset}&b={offset}&c={offset:60}" }, req);
    expect(url).toBe("http://h/c?a=1800&b={offset}&c=30");
  });

  it("fills the end-format and start-format placeholders and the correction", () => {
    const url = m3uCatchupUrl(
      { url: "http://h/c", catchup: "default", catchupSource: "http://h/${(b)yyyy-MM-dd HH:mm:ss}/${(e)yy M d H m s}/${start:Y.m.d}/${now}" },
      { ...req, catchupCorrectionHours: 1.5 },
    );
    expect(url).toBe(`http://h/2024-03-01 18:30:00/24 3 1 19 0 0/2024.03.01/${s(now)}`);
  });

  it.each([
    ["index.m3u8 with a query, flussonic", "http://f/ch1/index.m3u8?token=a", "flussonic", "http://f/ch1/timeshift_rel-1800.m3u8?token=a"],
    ["a named playlist", "http://f/ch1/video.m3u8", "flussonic-hls", "http://f/ch1/video-timeshift_rel-1800.m3u8"],
    ["mpegts", "http://f/ch1/mpegts?x=1", "flussonic", `http://f/ch1/timeshift_abs-${s(start)}.ts?x=1`],
    ["other last segment, fs", "http://f/a/b/live?x=1", "fs", `http://f/a/b/timeshift_abs-${s(start)}.ts?x=1`],
    ["other last segment, flussonic", "http://f/a/b/live", "flussonic", "http://f/a/b/timeshift_rel-1800.m3u8"],
    ["no path", "http://f/live", "flussonic", null],
  ])("Flussonic: %s", (_name, url, mode, want) => {
    expect(m3uCatchupUrl({ url, catchup: mode }, req)).toBe(want);
  });

  it.each([
    ["javascript:alert({utc})"],
    ["file:///tmp/{utc}.ts"],
    ["/relative/{utc}.ts"],
    ["?utc={utc}"],
    ["https//h/{utc}"],
    ["data:text/plain,{utc}"],
  ])("refuses a template that does not expand to an http(s) address: %s", (template) => {
    expect(m3uCatchupUrl({ url: "http://h/c", catchup: "default", catchupSource: template }, req)).toBeNull();
  });

  it("a template with no placeholders stays as written", () => {
    expect(expandCatchupTemplate("http://h/{x}", req)).toBe("http://h/{x}");
  });
});
