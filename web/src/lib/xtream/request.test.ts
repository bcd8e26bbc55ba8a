// Player-API requests over a primary server and a mirror (two real HTTP servers on loopback):
// failover order, the remembered candidate, the quiet period, the stream probe and the retry.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { freshPage, useEndpoints } from "../accounts/test-env";
import { addEntry } from "../accounts/playlists";
import { getMirrorPin, setMirrorPin, buildApiUrl, xtreamCandidatesFor } from "./candidates";
import { HttpStatusError } from "./errors";
import { requestLimitMs, requestTiming, retryWithBackoff, withLiveStreamCandidate, xtreamApiFetch } from "./request";
import { storePlaybackToken } from "../portal/tokens";
import { getDeviceId } from "../portal/device";
import { xtreamLiveUrl } from "./stream-urls";
import { __resetToastsForTests } from "../ui/toast";

type Behaviour = number | "drop" | "live";

interface TestServer {
  url: string;
  behaviour: Behaviour;
  hits: string[];
  closedAfterMs: number[];
  server: Server;
}

function cors(res: ServerResponse): void {
  res.setHeader("Access-Control-Allow-Origin", "*");
  res.setHeader("Access-Control-Allow-Headers", "*");
  res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
}

async function startServer(): Promise<TestServer> {
  const s: TestServer = { url: "", behaviour: 200, hits: [], closedAfterMs: [], server: null as unknown as Server };
  s.server = createServer((req: IncomingMessage, res: ServerResponse) => {
    cors(res);
    if (req.method === "OPTIONS") return void res.writeHead(204).end();
    // The playback-token requests of the operator's server are not the subject here.
    if (req.url?.startsWith("/api/")) return void res.writeHead(404).end();
    s.hits.push(req.url ?? "");
    if (s.behaviour === "drop") return void req.socket.destroy();
    if (s.behaviour === "live") {
      // An endless stream, like a live channel: it only ends when the client lets go.
      const started = Date.now();
      res.on("close", () => s.closedAfterMs.push(Date.now() - started));
      res.writeHead(200, { "Content-Type": "video/mp2t" });
      const tick = setInterval(() => res.write(Buffer.alloc(188, 0x47)), 20);
      res.on("close", () => clearInterval(tick));
      return;
    }
    res.writeHead(s.behaviour, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ from: s.url }));
  });
  await new Promise<void>((r) => s.server.listen(0, "127.0.0.1", r));
  s.url = `http://127.0.0.1:${(s.server.address() as AddressInfo).port}`;
  return s;
}

let primary: TestServer;
let mirror: TestServer;

beforeAll(async () => {
  primary = await startServer();
  mirror = await startServer();
});
afterAll(async () => {
  for (const s of [primary, mirror]) {
    s.server.closeAllConnections();
    await new Promise((r) => s.server.close(r));
  }
});

let clock = Date.now();
const realTiming = { ...requestTiming };

beforeEach(() => {
  freshPage();
  useEndpoints({ edge: primary.url, api: "/api", app: "/app", qzApi: "/player_api.php" });
  for (const s of [primary, mirror]) {
    s.behaviour = 200;
    s.hits = [];
    s.closedAfterMs = [];
  }
  clock = Date.now();
  requestTiming.now = () => clock;
  __resetToastsForTests();
  document.body.innerHTML = "";
});
afterEach(() => Object.assign(requestTiming, realTiming));

async function accountWithMirror() {
  return addEntry({
    type: "xtream",
    title: "Plim TV",
    serverUrl: primary.url,
    username: "code",
    password: "code",
    mirrors: [
      { serverUrl: `${mirror.url}/`, username: "m-user", password: "m-pass" },
      { serverUrl: "ftp://nope", username: "a", password: "b" },
      { serverUrl: mirror.url, username: "m-user", password: "m-pass" },
    ],
  });
}

const noticeCount = () => [...document.querySelectorAll("li")].filter((li) => /backup server/i.test(li.textContent ?? "")).length;

describe("the candidates of an account", () => {
  it("lists the primary server, then each usable mirror once", async () => {
    const entry = await accountWithMirror();
    expect(xtreamCandidatesFor(entry).map((c) => [c.host, c.user, c.pass])).toEqual([
      [primary.url, "code", "code"],
      [mirror.url, "m-user", "m-pass"],
    ]);
  });

  it("uses app and the playback token on the operator's server, expired or not", async () => {
    const entry = await accountWithMirror();
    await storePlaybackToken({ token: "tok", expiresAt: Date.now() - 1, device: getDeviceId() });
    expect(xtreamCandidatesFor(entry).map((c) => [c.user, c.pass])).toEqual([
      ["app", "tok"],
      ["m-user", "m-pass"],
    ]);
  });

  it("builds the request address with later params replacing the action", () => {
    const url = buildApiUrl({ host: "tv.example", port: "81", user: "u&1", pass: "p w" }, "get_series", { action: "x", category_id: 5, skip: undefined });
    expect(url).toBe("http://tv.example:81/player_api.php?username=u%261&password=p+w&action=x&category_id=5");
  });
});

describe("xtreamApiFetch", () => {
  it("tries the pinned candidate first, switches on failure and tells the user once", async () => {
    const entry = await accountWithMirror();
    setMirrorPin(entry._id, 1);
    mirror.behaviour = 503;
    const res = await xtreamApiFetch("get_live_streams", {}, { entryId: entry._id });
    expect(res.status).toBe(200);
    expect(mirror.hits).toHaveLength(1);
    expect(primary.hits).toHaveLength(1);
    expect(getMirrorPin(entry._id)).toBe(0);
    expect(noticeCount()).toBe(1);

    primary.behaviour = 500;
    mirror.behaviour = 200;
    expect((await xtreamApiFetch("get_live_streams")).status).toBe(200);
    expect(getMirrorPin(entry._id)).toBe(1);
    expect(noticeCount()).toBe(1);
    expect(primary.hits[0]).toContain("username=code&password=code&action=get_live_streams");
    expect(mirror.hits.at(-1)).toContain("username=m-user&password=m-pass");
  });

  it("returns the last error answer when every candidate fails, then asks only the pinned one for 15 s", async () => {
    await accountWithMirror();
    primary.behaviour = 503;
    mirror.behaviour = 502;
    expect((await xtreamApiFetch("get_vod_streams")).status).toBe(502);
    expect([primary.hits.length, mirror.hits.length]).toEqual([1, 1]);

    clock += 14_000;
    expect((await xtreamApiFetch("get_vod_streams")).status).toBe(503);
    expect([primary.hits.length, mirror.hits.length]).toEqual([2, 1]);

    clock += 2_000;
    primary.behaviour = 503;
    mirror.behaviour = 200;
    expect((await xtreamApiFetch("get_vod_streams")).status).toBe(200);
    expect([primary.hits.length, mirror.hits.length]).toEqual([3, 2]);
  });

  it("throws the last error when no candidate answers, without a quiet period", async () => {
    await accountWithMirror();
    primary.behaviour = "drop";
    mirror.behaviour = "drop";
    await expect(xtreamApiFetch("get_series")).rejects.toThrow();
    await expect(xtreamApiFetch("get_series")).rejects.toThrow();
    expect([primary.hits.length, mirror.hits.length]).toEqual([2, 2]);
  });

  it("fails without an Xtream account", async () => {
    await expect(xtreamApiFetch("get_series")).rejects.toThrow("xtreamApiFetch: no active Xtream playlist");
  });

  it.each([
    [null, 20_000],
    ["45", 45_000],
    ["180", 180_000],
    ["7", 20_000],
  ])("takes a network time limit setting of %j as %i ms", (setting, ms) => {
    if (setting !== null) localStorage.setItem("qz_network_timeout_s", setting);
    expect(requestLimitMs()).toBe(ms);
  });
});

describe("withLiveStreamCandidate", () => {
  it("answers the only candidate's address without probing", async () => {
    await addEntry({ type: "xtream", title: "Plim TV", serverUrl: primary.url, username: "code", password: "code" });
    const url = await withLiveStreamCandidate((c) => xtreamLiveUrl(c, 1));
    expect(url).toBe(`${primary.url}/live/code/code/1.m3u8`);
    expect(primary.hits).toEqual([]);
  });

  it("moves to a live mirror, lets go of each probed stream at once, and trusts its verdict for 10 minutes", async () => {
    const entry = await accountWithMirror();
    primary.behaviour = 404;
    mirror.behaviour = "live";
    const url = await withLiveStreamCandidate((c) => xtreamLiveUrl(c, 9));
    expect(url).toBe(`${mirror.url}/live/m-user/m-pass/9.m3u8`);
    expect(getMirrorPin(entry._id)).toBe(1);
    expect(noticeCount()).toBe(1);
    // The live stream was released right after its status, long before the 5 s probe limit.
    await new Promise((r) => setTimeout(r, 200));
    expect(mirror.closedAfterMs).toHaveLength(1);
    expect(mirror.closedAfterMs[0]).toBeLessThan(1000);

    clock += 599_000;
    await withLiveStreamCandidate((c) => xtreamLiveUrl(c, 9));
    expect(mirror.hits).toHaveLength(1);
    clock += 2_000;
    await withLiveStreamCandidate((c) => xtreamLiveUrl(c, 9));
    expect(mirror.hits).toHaveLength(2);
  });

  it("keeps the pinned address when no candidate is alive", async () => {
    await accountWithMirror();
    primary.behaviour = 503;
    mirror.behaviour = 503;
    expect(await withLiveStreamCandidate((c) => xtreamLiveUrl(c, 3))).toBe(`${primary.url}/live/code/code/3.m3u8`);
  });
});

describe("retryWithBackoff", () => {
  function recordWaits() {
    const waits: number[] = [];
    requestTiming.sleep = async (ms) => {
      waits.push(ms);
    };
    return waits;
  }

  it("retries a network failure twice with growing waits and gives up on the third", async () => {
    const waits = recordWaits();
    for (const r of [0, 0.999]) {
      waits.length = 0;
      requestTiming.random = () => r;
      let n = 0;
      await expect(retryWithBackoff(async () => {
        n++;
        throw new TypeError("Failed to fetch");
      })).rejects.toThrow("Failed to fetch");
      expect(n).toBe(3);
      expect(waits).toEqual(r === 0 ? [500, 1000] : [749, 1249]);
    }
  });

  it.each([
    [new HttpStatusError(404), 1],
    [new SyntaxError("bad json"), 1],
    [Object.assign(new Error("stop"), { name: "AbortError" }), 1],
    [new HttpStatusError(503), 3],
  ])("runs %s %i time(s)", async (error, runs) => {
    recordWaits();
    let n = 0;
    await expect(retryWithBackoff(async () => {
      n++;
      throw error;
    })).rejects.toBe(error);
    expect(n).toBe(runs);
  });

  it("stops when the signal aborts during a wait, and caps the delay", async () => {
    const c = new AbortController();
    requestTiming.sleep = realTiming.sleep;
    const p = retryWithBackoff(async () => {
      throw new TypeError("offline");
    }, { signal: c.signal, baseMs: 10_000 });
    setTimeout(() => c.abort(new Error("left the page")), 20);
    await expect(p).rejects.toThrow("left the page");

    const waits = recordWaits();
    requestTiming.random = () => 0;
    await expect(retryWithBackoff(async () => {
      throw new TypeError("x");
    }, { tries: 6, baseMs: 500, maxMs: 3000 })).rejects.toThrow();
    expect(waits).toEqual([500, 1000, 2000, 3000, 3000]);
  });

  it("returns the first success", async () => {
    recordWaits();
    let n = 0;
    expect(await retryWithBackoff(async () => (++n < 2 ? Promise.reject(new TypeError("x")) : "ok"))).toBe("ok");
  });
});
