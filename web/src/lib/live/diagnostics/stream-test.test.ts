import { afterEach, describe, expect, it } from "vitest";
import { t } from "../../i18n";
import { diagnoseStream, parseHlsPlaylist, streamTestDeps, type StreamReport } from "./stream-test";
import { summarizeReport } from "./summary";

const saved = { ...streamTestDeps };
afterEach(() => Object.assign(streamTestDeps, saved));

interface Seen {
  method: string;
  url: string;
  headers: Record<string, string>;
  browser: boolean;
}

type Reply = { status: number; body?: string; headers?: Record<string, string> } | Error;

/** Answers requests from a table of "METHOD url" → reply, recording every request. */
function serve(table: Record<string, Reply>): Seen[] {
  const seen: Seen[] = [];
  const answer = (browser: boolean) => async (url: string, init: RequestInit) => {
    const method = init.method ?? "GET";
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((v, k) => (headers[k.toLowerCase()] = v));
    seen.push({ method, url, headers, browser });
    const reply = table[`${method} ${url}`] ?? { status: 404 };
    if (reply instanceof Error) throw reply;
    const res = new Response(method === "HEAD" ? null : (reply.body ?? ""), { status: reply.status, headers: reply.headers });
    Object.defineProperty(res, "url", { value: url });
    return res;
  };
  streamTestDeps.fetch = answer(false);
  streamTestDeps.browserFetch = answer(true);
  return seen;
}

const MASTER = `#EXTM3U
#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS="avc1.64001f,mp4a.40.2"
v720/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=800000
v360/index.m3u8
`;
const MEDIA = `#EXTM3U
#EXT-X-TARGETDURATION:2
#EXTINF:2.000,
seg1.ts
#EXTINF:1.5,
https://cdn.example/seg2.ts
`;

describe("diagnoseStream", () => {
  it("HEAD refused with 405, ranged GET answered 206: reachable, the refusal noted", async () => {
    const url = "http://127.0.0.2:9/live/u/p/1.ts";
    const seen = serve({
      [`HEAD ${url}`]: { status: 405 },
      [`GET ${url}`]: { status: 206, headers: { "content-type": "video/mp2t", "content-range": "bytes 0-0/1000" } },
    });
    const progress: StreamReport[] = [];
    const r = await diagnoseStream(url, (p) => progress.push(p));
    expect(r.head).toMatchObject({ ok: true, status: 206, method: "GET (range)", headStatus: 405, contentLength: 1000, contentType: "video/mp2t" });
    expect(seen.find((s) => s.method === "GET" && !s.browser)?.headers.range).toBe("bytes=0-0");
    expect(r.playlist).toBeNull();
    expect(summarizeReport(r)).toEqual({ verdict: "ok", reason: t("streamTest.summary.endpointReachable") });
    expect(progress.length).toBeGreaterThanOrEqual(3);
    expect(progress[0].head).toBeNull();
  });

  it.each([
    [458, "streamTest.summary.connectionCap", {}],
    [503, "streamTest.summary.serverError", { status: 503 }],
    [401, "streamTest.summary.authRejected", { status: 401 }],
    [404, "streamTest.summary.notFound", {}],
    [418, "streamTest.summary.providerResponded", { status: 418 }],
  ])("endpoint %i fails with its reason", async (status, key, params) => {
    const url = "http://h/live/1.ts";
    serve({ [`HEAD ${url}`]: { status }, [`GET ${url}`]: { status } });
    const r = await diagnoseStream(url);
    expect(r.head).toMatchObject({ ok: false, status, method: "GET (range)", headStatus: status });
    expect(summarizeReport(r)).toEqual({ verdict: "fail", reason: t(key, params) });
  });

  it("HEAD that throws then a GET that throws: a failed HEAD record with the error", async () => {
    const url = "http://h/x.ts";
    serve({ [`HEAD ${url}`]: new TypeError("Failed to fetch"), [`GET ${url}`]: new TypeError("Failed to fetch") });
    const r = await diagnoseStream(url);
    expect(r.head).toMatchObject({ ok: false, status: 0, method: "HEAD", error: "Failed to fetch" });
    expect(summarizeReport(r).reason).toBe(t("streamTest.summary.cantReach", { error: "Failed to fetch" }));
  });

  it("a master whose first variant answers 404: the variant error, no segment probed, still ok", async () => {
    const url = "http://h/live/index.m3u8";
    const seen = serve({
      [`HEAD ${url}`]: { status: 200, headers: { "content-type": "application/vnd.apple.mpegurl" } },
      [`GET ${url}`]: { status: 200, body: MASTER },
      [`GET http://h/live/v720/index.m3u8`]: { status: 404 },
    });
    const r = await diagnoseStream(url);
    expect(r.playlist).toMatchObject({
      ok: true,
      isMaster: true,
      variantCount: 2,
      topVariant: { bandwidth: 2500000, resolution: "1280x720", codecs: "avc1.64001f,mp4a.40.2" },
      descendedVariant: { url: "http://h/live/v720/index.m3u8", error: "HTTP 404" },
    });
    expect(r.firstSegment).toBeNull();
    expect(seen.some((s) => s.url.includes("seg"))).toBe(false);
    expect(summarizeReport(r)).toEqual({ verdict: "ok", reason: t("streamTest.summary.playlistOk.master") });
  });

  it("sends the address's credentials only to its own origin and never puts them in other addresses", async () => {
    const url = "http://user:secret@h/live/index.m3u8";
    const seen = serve({
      [`HEAD http://h/live/index.m3u8`]: { status: 200 },
      [`GET http://h/live/index.m3u8`]: { status: 200, body: MASTER.replace("v720/index.m3u8", "https://cdn.example/v720/index.m3u8") },
      [`GET https://cdn.example/v720/index.m3u8`]: { status: 200, body: MEDIA },
      [`HEAD https://cdn.example/v720/seg1.ts`]: { status: 200 },
    });
    const r = await diagnoseStream(url);
    expect(r.firstSegment).toMatchObject({ ok: true, url: "https://cdn.example/v720/seg1.ts", declaredDuration: 2 });
    for (const s of seen) {
      expect(s.url).not.toContain("secret");
      const own = s.url.startsWith("http://h/");
      expect(!!s.headers.authorization).toBe(own);
    }
    expect(r.webviewProbe).toEqual({ skipped: true, target: "http://h/live/index.m3u8" });
    expect(seen.some((s) => s.browser)).toBe(false);
  });

  it("a media playlist: segment resolved and probed, browser access noted with the other origin", async () => {
    const url = "http://h/a/list.m3u8?token=1";
    serve({
      [`HEAD ${url}`]: new Error("HEAD timed out after 12000ms"),
      [`GET ${url}`]: { status: 200, body: MEDIA },
      [`HEAD http://h/a/seg1.ts`]: { status: 200, headers: { "content-length": "500" } },
    });
    const r = await diagnoseStream(url);
    expect(r.head).toMatchObject({ ok: true, method: "GET (range)", fallback: "HEAD timed out after 12000ms" });
    expect(r.playlist).toMatchObject({ isMaster: false, segmentCount: 2, targetDuration: 2, totalDuration: 3.5 });
    expect(r.firstSegment).toMatchObject({ url: "http://h/a/seg1.ts", contentLength: 500 });
    expect(r.webviewProbe).toMatchObject({ ok: true, status: 200, target: url });
    expect(summarizeReport(r).reason).toBe(t("streamTest.summary.playlistOk.media"));
  });

  it("a DASH manifest with ClearKey is information, not a failure", async () => {
    const url = "http://h/m.mpd";
    serve({
      [`HEAD ${url}`]: { status: 200, headers: { "content-type": "application/dash+xml" } },
      [`GET ${url}`]: { status: 200, body: `<MPD><ContentProtection schemeIdUri="urn:uuid:1077EFEC-C0B2-4D02-ACE3-3C1E52E2FB4B"/><Representation codecs="avc1.4d401f"/></MPD>` },
    });
    const r = await diagnoseStream(url);
    expect(r.dash).toMatchObject({ ok: true, videoCodecs: ["avc1.4d401f"], encrypted: true, clearKey: true, hevc: false });
    expect(summarizeReport(r)).toEqual({ verdict: "info", reason: t("streamTest.summary.dashClearKey") });
  });

  it("an address that is not http(s) is only described", async () => {
    const seen = serve({});
    const r = await diagnoseStream("rtmp://h/live");
    expect(r).toMatchObject({ nonHttp: true, scheme: "rtmp", head: null });
    expect(seen).toEqual([]);
    expect(summarizeReport(r)).toEqual({ verdict: "info", reason: t("streamTest.summary.nonHttp", { scheme: "rtmp" }) });
    expect(summarizeReport(null)).toEqual({ verdict: "unknown", reason: "" });
  });
});

describe("parseHlsPlaylist", () => {
  it("reads variants, durations and segments, skipping other tags", () => {
    const p = parseHlsPlaylist("#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXTINF:bad,\r\na.ts\r\n#EXTINF:4\r\nb.ts\r\n");
    expect(p).toMatchObject({ isMaster: false, totalDuration: 4, segments: [{ url: "a.ts", duration: 0 }, { url: "b.ts", duration: 4 }] });
  });
});
