import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { __resetP2pForTests, attachP2p, deviceClass, findSegmentHash, loaderSettings, lookupSwarm, p2pConfigUrl, validateSwarm } from "./p2p";
import { startOrigin, type TestOrigin } from "./test-origin";

const H = (c: string) => c.repeat(64);

describe("device class and loader settings", () => {
  it.each([
    ["Mozilla/5.0 (Linux; Android 11; BRAVIA 4K) AppleWebKit", "android-tv"],
    ["Mozilla/5.0 (Linux; Android 9; AFTMM)", "android-tv"],
    ["Mozilla/5.0 (Linux; Android 13; Pixel 7)", "android"],
    ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "ios"],
    ["Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0)", "tizen"],
    ["Mozilla/5.0 (Web0S; Linux/SmartTV)", "webos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["curl/8", "web"],
  ])("%s → %s", (ua, cls) => expect(deviceClass(ua)).toBe(cls));

  it("gives constrained devices a smaller loader", () => {
    expect(loaderSettings("Android").segmentMemoryStorageLimit).toBe(192);
    expect(loaderSettings("X11; Linux").simultaneousP2PDownloads).toBe(3);
  });
});

describe("swarm descriptions", () => {
  it("finds the configuration address, with the grant's token for /hls/ paths only", () => {
    expect(p2pConfigUrl("https://e:1/hls/e1/movie/5/ts/master.m3u8?a=1&token=t%2B1&b")).toBe("https://e:1/p2p/config/hls/e1/movie/5/ts/master.m3u8?token=t%2B1");
    expect(p2pConfigUrl("http://e/movie/u/p/5.m3u8?token=x")).toBe("http://e/p2p/config/movie/u/p/5.m3u8");
    expect(p2pConfigUrl("http://e/live/u/p/5.m3u8")).toBeNull();
  });

  it("keeps only WebSocket trackers and 64-hex hashes", () => {
    const s = validateSwarm(
      { swarmId: " s1 ", trackers: ["https://t/announce", "wss://t/tracker"], segmentHashes: { "/a/seg1.ts": H("A"), "": H("b"), "/a/seg2.ts": "short" } },
      "https://e:9/hls/x.m3u8",
    );
    expect(s).toEqual({ swarmId: "s1", trackers: ["wss://t/tracker"], reportUrl: "https://e:9/p2p/report", segmentHashes: { "/a/seg1.ts": H("a") } });
    expect(validateSwarm({ swarmId: "s", trackers: ["https://t"] }, "https://e/x")).toBeNull();
    expect(validateSwarm({ swarmId: "s", trackers: ["ws://t"], segmentHashes: { "/x": "1" } }, "https://e/x")?.segmentHashes).toBeUndefined();
  });

  it("looks a segment's hash up on a path boundary", () => {
    const hashes = { "/hls/e1/v360/seg001.ts": H("1"), "/hls/e1/v720/seg001.ts": H("2"), "/hls/e1/v720/xseg002.ts": H("3") };
    expect(findSegmentHash(hashes, "https://e/hls/e1/v720/seg001.ts?token=t")).toBe(H("2"));
    expect(findSegmentHash(hashes, "https://e/other/v999/seg001.ts")).toBeNull();
    // "xseg002.ts" ends in "seg002.ts" but not on a "/": no hash, so the peer segment is refused.
    expect(findSegmentHash(hashes, "https://e/hls/e1/v720/seg002.ts")).toBeNull();
    expect(findSegmentHash({ "v720/seg009.ts": H("9") }, "https://e/hls/e1/v720/seg009.ts")).toBe(H("9"));
  });
});

describe("swarm lookups against a stream server", () => {
  let origin: TestOrigin;
  let status = 200;
  beforeAll(async () => {
    origin = await startOrigin((req, res) => {
      if (status !== 200) return void res.writeHead(status).end();
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ swarmId: "s", trackers: ["wss://t/x"], segmentHashes: { "/hls/seg0.ts": H("a") } }));
    });
  });
  afterAll(() => origin.close());
  beforeEach(() => {
    __resetP2pForTests();
    origin.hits.length = 0;
  });

  // Settles a lookup and the cache's own reaction to it.
  const look = async (url: string) => {
    const r = await lookupSwarm(url);
    await Promise.resolve();
    return r;
  };

  it("asks again after a 503, not after a 404", async () => {
    status = 503;
    expect(await look(`${origin.url}/hls/a.m3u8`)).toEqual({ swarm: null, transient: true });
    await look(`${origin.url}/hls/a.m3u8`);
    expect(origin.hits).toHaveLength(2);
    status = 404;
    expect(await look(`${origin.url}/hls/b.m3u8`)).toEqual({ swarm: null, transient: false });
    await look(`${origin.url}/hls/b.m3u8`);
    expect(origin.hits).toHaveLength(3);
    expect(origin.hits[2].path).toBe("/p2p/config/hls/b.m3u8");
  });

  it("never uses peers on a first load that was not prefetched", async () => {
    status = 200;
    expect(await attachP2p({}, `${origin.url}/hls/c.m3u8`, { onFatal: () => {} })).toBeNull();
    expect((await look(`${origin.url}/hls/c.m3u8`))?.swarm?.swarmId).toBe("s");
  });
});
