// Play sessions and releases against the local portal: grants, the cache, 409 pauses, the avoided
// edge, download grants and the release queue.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { freshCataloguePage, portalCalls, signInToPortal, startTestPortal, type TestPortal } from "../catalogue/test-support";
import {
  DownloadBusyError,
  RELEASES_KEY,
  __resetPlayForTests,
  flushPlayReleases,
  isSignedPlayUrl,
  parseGrantExpiry,
  playTiming,
  releasePlayUrl,
  requestDownloadGrant,
  requestPlaySession,
} from "./play";

let portal: TestPortal;
const FILM = 100001;
let now = Date.now();

beforeAll(async () => {
  portal = await startTestPortal();
});
afterAll(async () => portal.close());
beforeEach(async () => {
  freshCataloguePage(portal.endpoints);
  __resetPlayForTests();
  now = Date.now();
  playTiming.now = () => now;
  await signInToPortal(portal);
});

const plays = () => portalCalls(portal).filter((c) => c === "POST /play");

describe("requestPlaySession", () => {
  it("caches a grant per title until it nears expiry; refresh and avoid ask again, avoid gets the other edge", async () => {
    const g = await requestPlaySession("movie", FILM);
    expect(g).toMatchObject({ edge: "e1", fallbackEdge: "e2" });
    expect(g!.url.startsWith("https://")).toBe(true);
    expect(await requestPlaySession("movie", FILM)).toBe(g);
    expect(plays()).toHaveLength(1);
    const avoided = await requestPlaySession("movie", FILM, { avoid: g!.edge });
    expect(avoided?.edge).toBe("e2");
    now = g!.expiresAt - 1_000_000; // less than 30 minutes left
    await requestPlaySession("movie", FILM);
    expect(plays()).toHaveLength(3);
    expect(isSignedPlayUrl(g!.fallback!)).toBe(true);
  });

  it("after a 409 answers null without asking for ten minutes, unless refreshed", async () => {
    portal.control.addFault({ method: "POST", path: "/api/app/play", status: 409, code: "max_streams", times: 1 });
    expect(await requestPlaySession("movie", FILM)).toBeNull();
    now += 599_000;
    expect(await requestPlaySession("movie", FILM)).toBeNull();
    expect(plays()).toHaveLength(1);
    expect(await requestPlaySession("movie", FILM, { refresh: true })).not.toBeNull();
    expect(plays()).toHaveLength(2);
  });

  it("takes no http grant, shares one request in flight, and answers null for an empty id", async () => {
    portal.control.addFault({ method: "POST", path: "/api/app/play", status: 200, body: { data: { url: "http://plain/x.m3u8", expiresAt: 1 } }, times: 1 });
    expect(await requestPlaySession("movie", FILM)).toBeNull();
    const [a, b] = await Promise.all([requestPlaySession("episode", 1000001), requestPlaySession("episode", 1000001)]);
    expect(a).toBe(b);
    expect(plays()).toHaveLength(2);
    expect(await requestPlaySession("movie", "")).toBeNull();
  });

  it("download grants: no cache, busy 409 throws, other 409s give null", async () => {
    expect(await requestDownloadGrant("movie", FILM)).not.toBeNull();
    portal.control.addFault({ method: "POST", path: "/api/app/play", status: 409, code: "download_busy", times: 1 });
    await expect(requestDownloadGrant("movie", FILM)).rejects.toBeInstanceOf(DownloadBusyError);
    portal.control.addFault({ method: "POST", path: "/api/app/play", status: 409, code: "other", times: 1 });
    expect(await requestDownloadGrant("movie", FILM)).toBeNull();
  });
});

describe("releases", () => {
  it("releases only signed addresses, one attempt each per flush, dropping the cached grant", async () => {
    releasePlayUrl("https://cdn.example/movie/1.mp4");
    expect(localStorage.getItem(RELEASES_KEY)).toBeNull();
    const g = (await requestPlaySession("movie", FILM))!;
    portal.control.clearLog();
    releasePlayUrl(g.url);
    await flushPlayReleases();
    expect(portalCalls(portal)).toEqual(["POST /play/release"]);
    expect(localStorage.getItem(RELEASES_KEY)).toBeNull();
    expect(await requestPlaySession("movie", FILM)).not.toBe(g);

    // Left by a page that closed mid-flush: sent by the next flush, even when the portal fails.
    localStorage.setItem(RELEASES_KEY, JSON.stringify(["https://x/hls/e1/movie/1/ts/master.m3u8?token=a", "https://x/hls/e2/movie/1/ts/master.m3u8?token=b"]));
    portal.control.addFault({ method: "POST", path: "/api/app/play/release", status: 500 });
    portal.control.clearLog();
    await flushPlayReleases();
    expect(portalCalls(portal)).toEqual(["POST /play/release", "POST /play/release"]);
    expect(localStorage.getItem(RELEASES_KEY)).toBeNull();
  });

  it("a release not to remember is sent once and never written to page storage", async () => {
    const g = (await requestDownloadGrant("movie", FILM))!;
    portal.control.clearLog();
    const set = vi.spyOn(Storage.prototype, "setItem");
    releasePlayUrl(g.url, { remember: false });
    await vi.waitFor(() => expect(portalCalls(portal)).toEqual(["POST /play/release"]));
    expect(set.mock.calls.filter(([k]) => k === RELEASES_KEY)).toEqual([]);
    set.mockRestore();
  });
});

it.each([
  [1_700_000_000, 1_700_000_000_000],
  [1_700_000_000_123, 1_700_000_000_123],
  ["2024-01-01T00:00:00Z", Date.UTC(2024, 0, 1)],
  ["soon", 0],
  [null, 0],
])("grant expiry %j → %i", (v, want) => expect(parseGrantExpiry(v)).toBe(want));
