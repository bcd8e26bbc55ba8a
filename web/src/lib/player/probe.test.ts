import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { __resetProbeForTests, classifyStreamUrl, isDashSource, isKnownHls, probeTsServesHls, sniffStreamKind } from "./probe";
import { startOrigin, type TestOrigin } from "./test-origin";

describe("classifyStreamUrl", () => {
  it.each([
    ["http://h/live/u/p/1.ts?token=abc", undefined, "ts"],
    ["http://h/movie/u/p/9.MKV", undefined, "native"],
    ["http://h/play/abc", "application/dash+xml", "dash"],
    ["http://h/index.m3u8", "video/mp4", "hls"],
    ["http://h/x.mpd?y", undefined, "dash"],
    ["http://h/x.mkv.mp4", undefined, "native"],
    ["http://h/stream", "video/MP2T", "ts"],
    ["http://h/stream", "audio/aac", "native"],
    ["http://h/stream", null, "unknown"],
    ["http://h/x.tsx", undefined, "unknown"],
  ])("%s (%s) → %s", (url, type, kind) => {
    expect(classifyStreamUrl(url, type)).toBe(kind);
  });

  it("takes a DRM manifest type as DASH", () => {
    expect(isDashSource({ manifestType: "MPD" }, "http://h/x.m3u8")).toBe(true);
    expect(isDashSource(null, "http://h/x.m3u8")).toBe(false);
  });
});

describe("sniffing and the .ts probe against a real origin", () => {
  let origin: TestOrigin;
  let reply: (path: string) => { type?: string; body?: string | Buffer; status?: number; hang?: boolean };
  beforeAll(async () => {
    origin = await startOrigin((req, res) => {
      const r = reply(req.url ?? "/");
      if (r.hang) return;
      res.writeHead(r.status ?? 200, r.type ? { "Content-Type": r.type } : {});
      res.end(r.body ?? "");
    });
  });
  afterAll(() => origin.close());
  beforeEach(() => {
    __resetProbeForTests();
    origin.hits.length = 0;
  });

  it("asks one ranged GET per origin and answers later addresses from the cache", async () => {
    reply = () => ({ type: "video/mp2t", body: "G" });
    expect(await sniffStreamKind(`${origin.url}/a`)).toBe("ts");
    expect(await sniffStreamKind(`${origin.url}/b`)).toBe("ts");
    expect(origin.hits.map((h) => [h.path, h.headers.range])).toEqual([["/a", "bytes=0-0"]]);
    expect(await sniffStreamKind(`${origin.url}/list.m3u`)).toBe("hls");
    expect(origin.hits).toHaveLength(1);
  });

  it("answers hls for a failed sniff and asks again next time", async () => {
    expect(await sniffStreamKind("not an address")).toBe("hls");
    reply = () => ({ status: 200, type: "application/dash+xml" });
    const closed = await startOrigin();
    await closed.close();
    expect(await sniffStreamKind(`${closed.url}/x`)).toBe("hls");
    expect(await sniffStreamKind(`${origin.url}/x`)).toBe("dash");
  });

  it("finds an HLS playlist behind a .ts address after a byte-order mark and remembers it", async () => {
    reply = () => ({ type: "video/mp2t", body: "\uFEFF\n#EXTM3U\n#EXT-X-VERSION:3\n" });
    const url = `${origin.url}/live/1.ts?token=t`;
    expect(await probeTsServesHls(url, () => true)).toBe("hls");
    expect(isKnownHls(url)).toBe(true);
    expect(await probeTsServesHls(url, () => true)).toBe("hls");
    expect(origin.hits).toHaveLength(1);
    expect(origin.hits[0].headers.range).toBe("bytes=0-511");
  });

  it("remembers real MPEG-TS, forgets an empty body, and drops a stale answer", async () => {
    reply = () => ({ type: "video/mp2t", body: Buffer.alloc(188, 0x47) });
    expect(await probeTsServesHls(`${origin.url}/ts.ts`, () => true)).toBe("error");
    expect(await probeTsServesHls(`${origin.url}/ts.ts`, () => true)).toBe("error");
    expect(origin.hits).toHaveLength(1);

    reply = () => ({ type: "video/mp2t", body: "" });
    expect(await probeTsServesHls(`${origin.url}/empty.ts`, () => true)).toBe("error");
    expect(await probeTsServesHls(`${origin.url}/empty.ts`, () => true)).toBe("error");
    expect(origin.hits).toHaveLength(3);

    reply = () => ({ type: "application/vnd.apple.mpegurl", body: "#EXTM3U" });
    let current = true;
    const p = probeTsServesHls(`${origin.url}/moved.ts`, () => current);
    current = false;
    expect(await p).toBe("error");
    expect(isKnownHls(`${origin.url}/moved.ts`)).toBe(false);
  });
});
