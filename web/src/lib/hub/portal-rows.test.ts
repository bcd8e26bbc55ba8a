// The hub's portal documents against the local portal: rows and collections fetched at most once
// per 10 minutes, one request at a time, a failure's retry-after honoured without losing the
// cached content, and the fallback rows of an empty catalogue.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { freshCataloguePage, portalCalls, signInToPortal, startTestPortal, type TestPortal } from "../catalogue/test-support";
import type { PlaylistEntry } from "../accounts/playlist-doc";
import { COLLECTIONS_TTL_MS, getCachedCollections, hasCachedCollections, refreshCollections } from "./collections";
import { hubTiming } from "./portal-docs";
import { EDITORIAL_CHANGED_EVENT, fetchPanelRowsFallback, getCachedPanelRows, refreshPanelRows, ROWS_CACHE_TTL_MS } from "./rows";

let portal: TestPortal;
let entry: PlaylistEntry;
let now = 0;

beforeAll(async () => {
  portal = await startTestPortal();
});
afterAll(async () => portal.close());
beforeEach(async () => {
  freshCataloguePage(portal.endpoints);
  portal.control.clearFaults();
  entry = await signInToPortal(portal);
  now = Date.now();
  hubTiming.now = () => now;
  hubTiming.random = () => 0.5;
});

const calls = (route: string) => portalCalls(portal).filter((c) => c.startsWith(`GET ${route}`)).length;

describe("portal rows", () => {
  it("stores the orders and editorial rows, announces new editorial rows and waits 10 minutes", async () => {
    // The portal's own windows move with its clock: a fixed answer makes two fetches equal.
    const rows = [
      { key: "trending", v: 2, items: [100001, 100002] },
      { key: "top_rated", v: 2, items: [100003] },
      { key: "new_releases", v: 2, items: [100004] },
      { kind: "editorial", key: "pick", title: "Tonight", note: null, items: [{ id: 100005 }], from: 1, to: 2 },
      { kind: "editorial", key: "pick", title: "Later", note: "n", items: [{ id: 100006 }], from: 3, to: 4 },
      { kind: "editorial", key: "shelf:weekend", title: "Weekend", note: null, items: [{ id: 100007 }], from: 1, to: 4 },
    ];
    portal.control.addFault({ method: "GET", path: "/api/app/rows", status: 200, body: { data: rows } });
    const announced: unknown[] = [];
    document.addEventListener(EDITORIAL_CHANGED_EVENT, (e) => announced.push((e as CustomEvent).detail));
    const [a, b] = await Promise.all([refreshPanelRows(entry), refreshPanelRows(entry)]);
    expect([a, b]).toEqual([true, true]);
    expect(calls("/rows")).toBe(1);
    const doc = getCachedPanelRows(entry._id)!;
    expect(doc.at).toBe(now);
    expect(Object.keys(doc.order).sort()).toEqual(["top_rated", "trending"]);
    expect(doc.editorial.map((r) => r.key)).toEqual(["pick", "pick", "shelf:weekend"]);
    expect(announced).toEqual([{ playlistId: entry._id }]);
    now += ROWS_CACHE_TTL_MS - 1;
    expect(await refreshPanelRows(entry)).toBe(false);
    expect(calls("/rows")).toBe(1);
    now += 1;
    expect(await refreshPanelRows(entry)).toBe(false);
    expect(calls("/rows")).toBe(2);
    expect(announced).toHaveLength(1);
  });

  it("after a 429 keeps the cached rows and asks again only once retry-after and the spread have passed", async () => {
    await refreshPanelRows(entry);
    const before = getCachedPanelRows(entry._id)!;
    now += ROWS_CACHE_TTL_MS;
    portal.control.addFault({ method: "GET", path: "/api/app/rows", status: 429, retryAfter: 30, times: 1 });
    expect(await refreshPanelRows(entry)).toBe(false);
    const after = getCachedPanelRows(entry._id)!;
    expect(after.editorial).toEqual(before.editorial);
    expect(after.at).toBe(now - ROWS_CACHE_TTL_MS + 30_000 + 15_000);
    now += 44_999;
    await refreshPanelRows(entry);
    expect(calls("/rows")).toBe(2);
    now += 1;
    await refreshPanelRows(entry);
    expect(calls("/rows")).toBe(3);
  });

  it("supplies the portal's own rows for an empty catalogue, and none on failure", async () => {
    const rows = await fetchPanelRowsFallback(entry);
    expect(rows.map((r) => r.key)).toEqual(["panel:trending", "panel:top_rated", "panel:new_releases", "panel:most_watched"]);
    expect(rows[1]).toMatchObject({ titleKey: "strip.topRated", href: "/top-rated" });
    expect(rows[0].items[0]).toMatchObject({ kind: expect.stringMatching(/^(vod|series)$/), id: expect.any(Number) });
    portal.control.addFault({ method: "GET", path: "/api/app/rows", status: 500, times: 1 });
    expect(await fetchPanelRowsFallback(entry)).toEqual([]);
  });
});

describe("collections", () => {
  it("fetches once per 10 minutes and keeps the cached list when a fetch fails", async () => {
    expect(hasCachedCollections(entry._id)).toBe(false);
    expect(await refreshCollections(entry)).toBe(true);
    expect(hasCachedCollections(entry._id)).toBe(true);
    const list = getCachedCollections(entry._id);
    expect(list.length).toBeGreaterThan(0);
    expect(await refreshCollections(entry)).toBe(false);
    now += COLLECTIONS_TTL_MS;
    portal.control.addFault({ method: "GET", path: "/api/app/movie-series", status: 503, times: 1 });
    expect(await refreshCollections(entry)).toBe(false);
    expect(getCachedCollections(entry._id)).toEqual(list);
    now += 60_000 + 15_000;
    expect(await refreshCollections(entry)).toBe(false);
    expect(calls("/movie-series")).toBe(3);
  });
});
