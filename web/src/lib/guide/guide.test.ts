// The guide's data layer against a real HTTP server on loopback: sources, gzip detection routes,
// size caps, conditional requests and 304, merging, offsets, matching and the worker's fallback.
import "fake-indexeddb/auto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { gzipSync } from "node:zlib";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { addEntry, updateEntry } from "../accounts/playlists";
import { ensurePrefsLoaded, setChannelEpgOverride } from "../settings/prefs";
import { freshCataloguePage, reloadCataloguePage } from "../catalogue/test-support";
import {
  EPG_SOURCE_STATUS_EVENT,
  GuideTooLargeError,
  __resetGuideForTests,
  epgMatchKind,
  epgUrlHash,
  fetchXmltvSource,
  findNowNext,
  getEpgSources,
  guideLimits,
  guideTiming,
  inferEpgOffset,
  listEpgChannels,
  loadEpg,
  normalizeEpgChannelName,
  parseGuideBytes,
  parseGuideText,
  readCapped,
  resolveEpgChannelId,
  setEpgOffset,
  workerFactory,
} from "./guide";
import { answerParseRequest, parseXmltv, toWire, type ParseRequest, type Programme } from "./xmltv";
import { dayGuide, sparseGuide, xmltv, xmltvTime } from "./fixtures";

const H = 3_600_000;
const NOW = Math.floor(Date.now() / H) * H + 20 * 60_000;
let server: Server;
let base = "";
const routes = new Map<string, (req: IncomingMessage, res: ServerResponse) => void>();
const hits: { path: string; headers: IncomingMessage["headers"] }[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "*");
    res.setHeader("Access-Control-Expose-Headers", "ETag, Last-Modified, Content-Disposition");
    if (req.method === "OPTIONS") return res.writeHead(204).end();
    const path = (req.url ?? "").split("?")[0];
    hits.push({ path, headers: req.headers });
    const route = routes.get(path);
    if (route) return route(req, res);
    res.writeHead(404).end();
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

const EDGE = "http://panel.test";
beforeEach(() => {
  freshCataloguePage({ edge: EDGE, api: "/api", app: "/app", qzApi: "/player_api.php", qzEpg: "/xmltv.php" });
  __resetGuideForTests();
  guideTiming.now = () => NOW;
  guideLimits.maxBodyBytes = 256 * 1_048_576;
  guideLimits.maxXmlBytes = 512 * 1_048_576;
  routes.clear();
  hits.length = 0;
});

function serve(path: string, body: string | Buffer, headers: Record<string, string> = {}, etag?: string) {
  routes.set(path, (req, res) => {
    if (etag && req.headers["if-none-match"] === etag) return res.writeHead(304).end();
    res.writeHead(200, { "Content-Type": "application/xml", ...(etag ? { ETag: etag } : {}), ...headers });
    res.end(body);
  });
}

async function account(patch: Record<string, unknown> = {}) {
  const e = await addEntry({ type: "xtream", title: "Plim TV", serverUrl: EDGE, username: "code 1", password: "code&1" });
  if (Object.keys(patch).length) await updateEntry(e._id, patch);
  return e;
}
const creds = { host: EDGE, port: "", user: "code 1", pass: "code&1" };

describe("sources", () => {
  it("lists override, operator guide and additional addresses in order, each once", async () => {
    const e = await account({ additionalEpgUrls: [" http://a/1 ", "http://a/1", ""] });
    expect(await getEpgSources(creds, e._id)).toEqual([
      { url: `${EDGE}/api/xmltv.php?username=code%201&password=code%261`, source: "panel-xmltv", kind: "primary" },
      { url: "http://a/1", source: "additional", kind: "additional" },
    ]);
    await updateEntry(e._id, { disableProviderEpg: true, additionalEpgUrls: ["http://a/1", "http://a/2"] });
    expect((await getEpgSources(creds, e._id)).map((s) => s.url)).toEqual(["http://a/1", "http://a/2"]);
    await updateEntry(e._id, { epgUrl: "http://a/2" });
    expect((await getEpgSources(creds, e._id)).map((s) => `${s.source} ${s.url}`)).toEqual(["override http://a/2", "additional http://a/1"]);
  });
});

describe("download", () => {
  const text = dayGuide(2, NOW);
  const gz = gzipSync(text);
  it.each([
    ["/plain.xml", text, {}],
    ["/magic", gz, {}],
    ["/guide.xml.gz", gz, { "Content-Type": "application/octet-stream" }],
    ["/typed", gz, { "Content-Type": "application/x-gzip" }],
    ["/named", gz, { "Content-Type": "application/octet-stream", "Content-Disposition": 'attachment; filename="epg.xml.gz"' }],
  ])("%s gives the guide text", async (path, body, headers) => {
    serve(path, body, headers as Record<string, string>);
    const r = await fetchXmltvSource(`${base}${path}?username=u`);
    expect(new TextDecoder().decode(r.bytes)).toBe(text);
  });

  it("stops a gzip bomb at the text cap and an oversize body at the download cap", async () => {
    const bomb = gzipSync(Buffer.alloc(8 * 1_048_576, 0x20));
    expect(bomb.length).toBeLessThan(64 * 1024);
    serve("/bomb.gz", bomb);
    guideLimits.maxXmlBytes = 1_048_576;
    await expect(fetchXmltvSource(`${base}/bomb.gz`)).rejects.toBeInstanceOf(GuideTooLargeError);
    let cancelled = false;
    const endless = new ReadableStream<Uint8Array>({
      pull: (c) => c.enqueue(new Uint8Array(64 * 1024)),
      cancel: () => {
        cancelled = true;
      },
    });
    await expect(readCapped(endless, 200 * 1024, "download")).rejects.toThrow("EPG download larger than 0 MB");
    expect(cancelled).toBe(true);
  });
});

describe("loadEpg", () => {
  it("reuses a loaded guide for an hour; a forced load asks with the ETag and uses the parse on 304", async () => {
    serve("/g.xml", dayGuide(3, NOW), {}, '"v1"');
    const e = await account({ epgUrl: `${base}/g.xml`, disableProviderEpg: true });
    const statuses: unknown[] = [];
    document.addEventListener(EPG_SOURCE_STATUS_EVENT, (ev) => statuses.push((ev as CustomEvent).detail.sources[0]));
    const first = await loadEpg(e._id, creds);
    expect(first?.programmes.size).toBe(3);
    expect(await loadEpg(e._id, creds)).toBe(first);
    expect(hits).toHaveLength(1);
    const forced = await loadEpg(e._id, creds, { force: true });
    expect(hits[1].headers["if-none-match"]).toBe('"v1"');
    expect(forced?.programmes.get("ch0.tv")).toEqual(first?.programmes.get("ch0.tv"));
    expect(statuses.map((s) => (s as { cached: boolean }).cached)).toEqual([false, true]);
    expect(JSON.parse(localStorage.getItem(`qz_epg_http:${e._id}`)!)).toEqual({ [epgUrlHash(`${base}/g.xml`)]: { lastModified: null, etag: '"v1"' } });
  });

  it("keeps the parsed guide and its ETag across a new playback token", async () => {
    // The operator's guide is asked for with the playback token as its password.
    freshCataloguePage({ edge: base, api: "/api", app: "/app", qzApi: "/player_api.php", qzEpg: "/xmltv.php" });
    serve("/api/xmltv.php", dayGuide(2, NOW), {}, '"v1"');
    const e = await addEntry({ type: "xtream", title: "Plim TV", serverUrl: base, username: "app", password: "t1" });
    const token = (pass: string) => ({ host: base, port: "", user: "app", pass });
    expect((await loadEpg(e._id, token("t1")))?.programmes.size).toBe(2);
    await reloadCataloguePage();
    __resetGuideForTests();
    expect((await loadEpg(e._id, token("t2")))?.programmes.size).toBe(2);
    expect(hits).toHaveLength(1);
    // One memo for every token, so a later forced load asks with the ETag.
    expect(Object.values(JSON.parse(localStorage.getItem(`qz_epg_http:${e._id}`)!))).toEqual([{ lastModified: null, etag: '"v1"' }]);
  });

  it("takes a channel whole from the first source, survives a failing one, and reports each", async () => {
    const one = xmltv([["a", "A"]], [{ channel: "a", start: xmltvTime(NOW - H), stop: xmltvTime(NOW + H), title: "from one" }]);
    const two = xmltv([["a", "A2"], ["b", "B"]], [
      { channel: "a", start: xmltvTime(NOW + H), stop: xmltvTime(NOW + 2 * H), title: "from two" },
      { channel: "b", start: xmltvTime(NOW - H), stop: xmltvTime(NOW + H), title: "b" },
    ]);
    serve("/one.xml", one);
    serve("/two.xml", two);
    const e = await account({ epgUrl: `${base}/one.xml`, additionalEpgUrls: [`${base}/missing.xml`, `${base}/two.xml`] });
    setEpgOffset(e._id, 0);
    const statuses: { status: string; error?: string }[][] = [];
    document.addEventListener(EPG_SOURCE_STATUS_EVENT, (ev) => statuses.push((ev as CustomEvent).detail.sources));
    const g = await loadEpg(e._id, creds);
    expect(g?.programmes.get("a")!.map((p) => p.title)).toEqual(["from one"]);
    expect(g?.channelNames.get("a")).toBe("A");
    expect(g?.programmes.has("b")).toBe(true);
    expect(statuses[0].map((s) => s.status)).toEqual(["ok", "error", "ok"]);
    expect(statuses[0][1].error).toMatch(/EPG 404/);
  });

  it("infers an unannounced hour ahead as −60 and keeps it over a marginally better guess; explicit zones give 0", async () => {
    serve("/ahead.xml", sparseGuide(4, NOW, 60));
    const e = await account({ epgUrl: `${base}/ahead.xml`, disableProviderEpg: true });
    const g = await loadEpg(e._id, creds);
    expect(g).toMatchObject({ offsetMin: -60, offsetIsAuto: true });
    expect(localStorage.getItem(`qz_epg_offset_inferred:${e._id}`)).toBe("-60");
    const { current } = findNowNext(g!.programmes, "CH0.TV", NOW);
    expect(current!.start).toBeLessThanOrEqual(NOW);

    serve("/zoned.xml", sparseGuide(4, NOW, 60, "+0100"));
    await updateEntry(e._id, { epgUrl: `${base}/zoned.xml` });
    expect((await loadEpg(e._id, creds, { force: true }))?.offsetMin).toBe(0);
  });
});

describe("pure parts", () => {
  const list = (starts: number[]): Programme[] => starts.map((s) => ({ start: s, stop: s + 30 * 60_000, title: "t", desc: "" }));

  it("inferEpgOffset: a previous guess stays unless the best beats it by two channels", () => {
    // Five channels: 3 fit −30 exactly, 2 fit −60; −30 wins fresh, but −60 (2) stays against 3.
    const m = new Map<string, Programme[]>();
    for (let i = 0; i < 3; i++) m.set(`a${i}`, list([NOW + 30 * 60_000]));
    for (let i = 0; i < 2; i++) m.set(`b${i}`, list([NOW + 60 * 60_000]));
    expect(inferEpgOffset(m, null, NOW)).toBe(-30);
    expect(inferEpgOffset(m, -60, NOW)).toBe(-60);
    m.set("a3", list([NOW + 30 * 60_000]));
    expect(inferEpgOffset(m, -60, NOW)).toBe(-30);
    expect(inferEpgOffset(new Map(), 90, NOW)).toBe(0);
  });

  it("findNowNext between two programmes gives no current and the next", () => {
    const m = new Map([["x", [{ start: 0, stop: 10, title: "a", desc: "" }, { start: 20, stop: 30, title: "b", desc: "" }]]]);
    expect(findNowNext(m, "X", 15)).toEqual({ current: null, next: m.get("x")![1] });
    expect(findNowNext(m, "x", 5).current?.title).toBe("a");
    expect(findNowNext(m, "x", -1)).toEqual({ current: null, next: m.get("x")![0] });
    expect(findNowNext(m, "none", 5)).toEqual({ current: null, next: null });
  });

  it.each([
    ["News One HD", "newsone"],
    ["Café+ FHD", "cafe+"],
    ["Sport_hd.1", "sport1"],
    ["HDTV", "hdtv"],
    ["Movies 4K h.265", "movies"],
    ["", ""],
  ])("normalizeEpgChannelName(%j) = %j", (name, want) => expect(normalizeEpgChannelName(name)).toBe(want));

  it("matches by override, guide id and name; an ambiguous name never matches", async () => {
    serve("/m.xml", xmltv([["one", "News One HD"], ["n1", "News"], ["n2", "News"], ["idd", "X"]], [
      { channel: "one", start: xmltvTime(NOW), stop: xmltvTime(NOW + H), title: "t" },
      { channel: "n1", start: xmltvTime(NOW), stop: xmltvTime(NOW + H), title: "t" },
      { channel: "idd", start: xmltvTime(NOW), stop: xmltvTime(NOW + H), title: "t" },
    ]));
    const e = await account({ epgUrl: `${base}/m.xml`, disableProviderEpg: true });
    setEpgOffset(e._id, 0);
    await ensurePrefsLoaded();
    expect(epgMatchKind({ id: 1, name: "x", tvgId: "IDD" }, e._id)).toBe("tvg-id");
    await loadEpg(e._id, creds);
    expect(resolveEpgChannelId({ id: 1, name: "news one" }, e._id)).toBe("one");
    expect(epgMatchKind({ id: 1, name: "news one" }, e._id)).toBe("name");
    expect(resolveEpgChannelId({ id: 2, name: "News", tvgId: "Fallback" }, e._id)).toBe("fallback");
    expect(epgMatchKind({ id: 2, name: "News" }, e._id)).toBe("none");
    expect(resolveEpgChannelId({ id: 3, name: "whatever", tvgId: "IDD" }, e._id)).toBe("idd");
    setChannelEpgOverride(e._id, 3, "N1");
    expect(resolveEpgChannelId({ id: 3, name: "whatever", tvgId: "IDD" }, e._id)).toBe("n1");
    expect(epgMatchKind({ id: 3, name: "whatever" }, e._id)).toBe("override");
    expect(listEpgChannels(e._id).map((c) => c.name)).toEqual(["News", "News One HD", "X"]);
  });
});

describe("worker", () => {
  /** An in-process stand-in: the worker's own answer, messages cloned (and transferred) as they cross. */
  function fakeWorker(behaviour: "ok" | "crash") {
    const listeners: Record<string, ((ev: unknown) => void)[]> = { message: [], error: [] };
    return {
      posted: 0,
      addEventListener(type: string, fn: (ev: unknown) => void) {
        listeners[type].push(fn);
      },
      postMessage(msg: ParseRequest, transfer: Transferable[] = []) {
        this.posted++;
        const request = structuredClone(msg, { transfer });
        setTimeout(() => {
          if (behaviour === "crash") return listeners.error.forEach((fn) => fn({ message: "boom" }));
          answerParseRequest(request, (m) => listeners.message.forEach((fn) => fn({ data: structuredClone(m) })));
        }, 0);
      },
      terminate() {},
    };
  }

  it("answers concurrent requests by number, passes parse errors on, and falls back to the page after a crash", async () => {
    const w = fakeWorker("ok");
    workerFactory.create = () => w as unknown as Worker;
    (globalThis as { Worker?: unknown }).Worker = function () {};
    const [a, b] = await Promise.all([parseGuideText(dayGuide(1, Date.now())), parseGuideText(dayGuide(2, Date.now()))]);
    expect([a.channelNames.size, b.channelNames.size]).toEqual([1, 2]);
    await expect(parseGuideText("<x/>")).rejects.toThrow("no <tv> root element");

    __resetGuideForTests();
    const crashing = fakeWorker("crash");
    workerFactory.create = () => crashing as unknown as Worker;
    expect((await parseGuideText(dayGuide(1, Date.now()))).channelNames.size).toBe(1);
    expect((await parseGuideText(dayGuide(1, Date.now()))).channelNames.size).toBe(1);
    expect(crashing.posted).toBe(1);
    await expect(parseGuideText(`<tv>${" ".repeat(8_388_609)}</tv>`)).rejects.toThrow("too large to parse without a worker (8 MB)");
    delete (globalThis as { Worker?: unknown }).Worker;
  });

  it("bytes: decoded in the worker as on the page; small ones stay for the fallback, large ones move", async () => {
    const now = Date.now();
    const text = `\ufeff${dayGuide(3, now).replace("Channel 1", "Cháîne 1 ✓")}`;
    const utf8 = () => new TextEncoder().encode(text);
    const onPage = toWire(parseXmltv(text));
    expect(onPage.channelNames).toContainEqual(["ch1.tv", "Cháîne 1 ✓"]);
    (globalThis as { Worker?: unknown }).Worker = function () {};
    try {
      const w = fakeWorker("ok");
      workerFactory.create = () => w as unknown as Worker;
      const small = utf8();
      expect(toWire(await parseGuideBytes(small))).toEqual(onPage);
      expect(small.byteLength).toBeGreaterThan(0);
      // Over three bytes per code unit of the page's limit: moved to the worker, gone from here.
      const large = new TextEncoder().encode(`<tv>${" ".repeat(3 * 8_388_608)}</tv>`);
      expect((await parseGuideBytes(large)).programmes.size).toBe(0);
      expect(large.byteLength).toBe(0);
      await expect(parseGuideBytes(new TextEncoder().encode("<x/>"))).rejects.toThrow("no <tv> root element");

      __resetGuideForTests();
      workerFactory.create = () => fakeWorker("crash") as unknown as Worker;
      expect(toWire(await parseGuideBytes(utf8()))).toEqual(onPage);
      __resetGuideForTests();
      workerFactory.create = () => fakeWorker("crash") as unknown as Worker;
      await expect(parseGuideBytes(new TextEncoder().encode(`<tv>${" ".repeat(3 * 8_388_608)}</tv>`))).rejects.toThrow("too large to parse without a worker (24 MB)");
    } finally {
      delete (globalThis as { Worker?: unknown }).Worker;
    }
    __resetGuideForTests();
    expect(toWire(await parseGuideBytes(utf8()))).toEqual(onPage);
  });
});
