// Portal synchronisation against the local portal: delta paging from the cursor, merges, category
// renames with the preferences, the reconcile, and adopting plain Xtream lists.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ensurePrefsLoaded, getHiddenCategories, setCategoryHidden } from "../settings/prefs";
import { getCachedRaw, hydrate } from "./cache";
import { warmupActive } from "./loader";
import {
  FIRST_CURSOR,
  RECONCILE_EVERY_MS,
  adoptXtreamRefill,
  categoryRenames,
  cursorKey,
  entitledIds,
  schemaKey,
  syncPanelCatalog,
  syncTiming,
} from "./panel-sync";
import { freshCataloguePage, portalCalls, reloadCataloguePage, signInToPortal, startTestPortal, type TestPortal } from "./test-support";

type Row = Record<string, unknown> & { id: number; name: string; category: string };
type Control = TestPortal["control"] & {
  touch(kind: string, id: number, changes: Record<string, unknown>): unknown;
  renameCategory(kind: string, id: string, name: string): unknown;
  remove(kind: string, id: number): void;
};

let portal: TestPortal;
let entryId = "";
const control = () => portal.control as Control;
const list = (kind: string) => getCachedRaw<Row[]>(entryId, kind)!.data;
const syncQueries = () => portal.control.log().filter((e) => e.method === "GET" && e.path.endsWith("/sync")).map((e) => `${e.status} ${e.query.cursor}`);

beforeAll(async () => {
  portal = await startTestPortal();
});
afterAll(async () => portal.close());

beforeEach(async () => {
  freshCataloguePage(portal.endpoints);
  entryId = (await signInToPortal(portal))._id;
});

/** The whole catalogue, loaded the page's way (no cache yet, so no delta). */
async function seed() {
  const r = await warmupActive(entryId);
  expect(r.errors).toEqual({});
  portal.control.clearLog();
}

describe("syncPanelCatalog", () => {
  it("answers null at once, without a request, unless all three lists are cached", async () => {
    expect(await syncPanelCatalog(entryId)).toBeNull();
    expect(portalCalls(portal)).toEqual([]);
  });

  it("merges changed titles, then runs quiet: only the cursor and the category map move", async () => {
    await seed();
    expect(localStorage.getItem(schemaKey(entryId))).toBe("4");
    const film = list("vod")[0];
    control().touch("vod", film.id, { name: "Renamed Film" });
    const first = await syncPanelCatalog(entryId);
    expect(first?.changed).toBe(true);
    expect(list("vod").find((r) => r.id === film.id)?.name).toBe("Renamed Film");
    expect(list("vod").filter((r) => r.id === film.id)).toHaveLength(1);
    await reloadCataloguePage();
    const cursor = localStorage.getItem(cursorKey(entryId));
    portal.control.clearLog();
    const second = await syncPanelCatalog(entryId);
    expect(second?.changed).toBe(false);
    expect(syncQueries()).toEqual([`200 ${cursor}`]);
    expect(portalCalls(portal)).not.toContain("GET /ids");
  });

  it("reconciles at most every 12 hours, dropping rows no longer entitled (per kind)", async () => {
    await seed();
    await syncPanelCatalog(entryId); // reconciles once: nothing to drop
    const channel = list("live")[0];
    control().remove("live", channel.id);
    portal.control.clearLog();
    await syncPanelCatalog(entryId);
    expect(portalCalls(portal)).not.toContain("GET /ids");
    expect(list("live").some((r) => r.id === channel.id)).toBe(true);
    const start = Date.now();
    syncTiming.now = () => start + RECONCILE_EVERY_MS;
    const r = await syncPanelCatalog(entryId);
    expect(portalCalls(portal)).toContain("GET /ids");
    expect(r?.changed).toBe(true);
    expect(list("live").some((x) => x.id === channel.id)).toBe(false);
  });

  it("relabels a renamed category and moves its hidden preference; a shared old name pages everything", async () => {
    await seed();
    await syncPanelCatalog(entryId);
    const film = list("vod").find((r) => r.category)!;
    const cats = JSON.parse(localStorage.getItem(`qz_panel_category_names:${entryId}`)!);
    const catId = Object.keys(cats).find((k) => k.startsWith("vod:") && cats[k] === film.category)!.slice(4);
    await ensurePrefsLoaded();
    setCategoryHidden(entryId, "vod", film.category, true);
    control().renameCategory("vod", catId, "Brand New Name");
    portal.control.clearLog();
    expect((await syncPanelCatalog(entryId))?.changed).toBe(true);
    const row = list("vod").find((r) => r.id === film.id)!;
    expect(row.category).toBe("Brand New Name");
    expect(String(row.norm)).toContain("brand new name");
    expect(getHiddenCategories(entryId, "vod").has("Brand New Name")).toBe(true);
    expect(getHiddenCategories(entryId, "vod").has(film.category)).toBe(false);
    expect(syncQueries()[0]).not.toBe(`200 ${FIRST_CURSOR}`);

    // Two categories now share one name; renaming one of them can't be mapped by name.
    const other = Object.keys(cats).find((k) => k.startsWith("vod:") && k !== `vod:${catId}`)!.slice(4);
    control().renameCategory("vod", other, "Brand New Name");
    await syncPanelCatalog(entryId);
    control().renameCategory("vod", other, "Split Again");
    portal.control.clearLog();
    await syncPanelCatalog(entryId);
    expect(syncQueries()[0]).toBe(`200 ${FIRST_CURSOR}`);
  });

  it("keeps cached portal metadata for a plain Xtream list and then pages from the first cursor", async () => {
    await seed();
    const cached = list("vod").find((r) => r.backdrop && Array.isArray(r.genres) && r.genres.length && r.plot)!;
    const plain = [{ id: cached.id, name: cached.name, category: cached.category, backdrop: null, genres: [], plot: "" }];
    const adopted = adoptXtreamRefill(entryId, "vod", plain);
    expect(adopted[0]).toMatchObject({ backdrop: cached.backdrop, genres: cached.genres, plot: cached.plot });
    expect(localStorage.getItem(schemaKey(entryId))).toBeNull();
    portal.control.clearLog();
    await syncPanelCatalog(entryId);
    expect(syncQueries()[0]).toBe(`200 ${FIRST_CURSOR}`);
    expect(localStorage.getItem(schemaKey(entryId))).toBe("4");
  });

  it("ends with null and stores nothing when a delta page fails", async () => {
    await seed();
    portal.control.addFault({ method: "GET", path: "/api/app/sync", status: 500 });
    const before = localStorage.getItem(cursorKey(entryId));
    expect(await syncPanelCatalog(entryId)).toBeNull();
    expect(localStorage.getItem(cursorKey(entryId))).toBe(before);
    await hydrate(entryId, "vod");
  });
});

describe("paging", () => {
  let big: TestPortal;
  beforeAll(async () => {
    const { startPortal } = await import("../../../../tools/portal/index.js" as string);
    big = await startPortal({ size: "realistic", port: 0, httpsPort: 0 });
  });
  afterAll(async () => big.close());

  it("pages the whole delta 500 items at a time from the first cursor, each cursor from the page before", async () => {
    freshCataloguePage(big.endpoints);
    const id = (entryId = (await signInToPortal(big))._id);
    expect((await warmupActive(id)).errors).toEqual({});
    localStorage.removeItem(schemaKey(id));
    big.control.clearLog();
    expect(await syncPanelCatalog(id)).not.toBeNull();
    const pages = big.control.log().filter((e) => e.method === "GET" && e.path.endsWith("/sync"));
    const total = list("live").length + list("vod").length + list("series").length;
    expect(pages).toHaveLength(Math.ceil(total / 500));
    expect(pages[0].query.cursor).toBe(FIRST_CURSOR);
    expect(new Set(pages.map((p) => p.query.cursor)).size).toBe(pages.length);
    expect(pages.every((p) => p.query.limit === "500")).toBe(true);
  }, 60_000);
});

describe("pure parts", () => {
  it("maps renames per kind and refuses a rename of a shared name", () => {
    const stored = { "vod:1": "Drama", "vod:2": "Comedy", "live:1": "Drama" };
    const renames = categoryRenames(stored, { "vod:1": "Dramas", "vod:2": "Comedy", "live:1": "Drama" })!;
    expect([...renames.get("vod")!]).toEqual([["Drama", "Dramas"]]);
    expect(renames.has("live")).toBe(false);
    expect(categoryRenames({ "vod:1": "Same", "vod:2": "Same" }, { "vod:1": "Other", "vod:2": "Same" })).toBeNull();
  });

  it.each([
    [[1, 2, "3"], { live: ["1", "2", "3"], vod: ["1", "2", "3"], series: ["1", "2", "3"] }],
    [{ live: [1], vod: [2] }, { live: ["1"], vod: ["2"] }],
    [[{ kind: "live", id: 5 }, { kind: "series", id: 5 }], { live: ["5"], series: ["5"] }],
    ["nonsense", null],
  ])("entitled ids of %j", (answer, want) => {
    const got = entitledIds(answer);
    expect(got === null ? null : Object.fromEntries(Object.entries(got).map(([k, v]) => [k, [...v!]]))).toEqual(want);
  });
});
