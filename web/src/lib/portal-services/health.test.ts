// A playlist's health against the local portal: the account's state as the player API reports it,
// the ages and sizes of the cached lists (channels of a playlist file included), the loaded guide
// and the request statistics; a refresh asks for the account again, a failed one keeps the last.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { freshCataloguePage, portalCalls, signInToPortal, startTestPortal, type TestPortal } from "../catalogue/test-support";
import { addEntry, entryToCreds, type PlaylistEntry } from "../accounts/playlists";
import { saveDocument } from "../accounts/playlist-doc";
import { setLocalContent } from "../playlists/local-content";
import { cacheTiming, setCached } from "../catalogue/cache";
import { ensureLive, ensureVod } from "../catalogue/loader";
import { __resetGuideForTests, guideTiming, loadEpg } from "../guide/guide";
import { getPlaylistHealth, healthTiming, refreshPlaylistHealth } from "./health";

const DAY = 86_400_000;
let portal: TestPortal;
let now = 0;

beforeAll(async () => {
  portal = await startTestPortal();
});
afterAll(async () => portal.close());

beforeEach(() => {
  freshCataloguePage(portal.endpoints);
  __resetGuideForTests();
  portal.control.clearFaults();
  portal.control.clearLog();
  now = Date.now();
  healthTiming.now = () => now;
  cacheTiming.now = () => now;
  guideTiming.now = () => now;
});

/** An account of its own on the portal and a playlist entry for it. */
async function accountEntry(account: Record<string, unknown> = {}): Promise<PlaylistEntry> {
  const code = `HEALTH-${Math.random().toString(36).slice(2, 10)}`;
  portal.control.addAccount({ code, ...account });
  return addEntry({ type: "xtream", title: "Plim TV", serverUrl: portal.endpoints.edge, username: code, password: code });
}

const refresh = (e: PlaylistEntry) => refreshPlaylistHealth(e._id, entryToCreds(e));
const accountRequests = () => portalCalls(portal).filter((c) => c === "GET /player_api.php").length;

describe("account", () => {
  it.each([
    {
      name: "an active account",
      account: { status: "active", expDate: Date.now() + 2 * DAY + 12 * 3_600_000, maxConnections: 2 },
      want: { status: "active", activeConnections: 0, maxConnections: 2, daysUntilExpiry: 2 },
    },
    {
      name: "an account expired 19.5 days ago",
      account: { status: "expired", expDate: Date.now() - 19.5 * DAY },
      want: { status: "expired", activeConnections: 0, maxConnections: 3, daysUntilExpiry: -20 },
    },
    {
      name: "an active account whose date has passed",
      account: { status: "active", expDate: Date.now() - 3_600_000 },
      want: { status: "expired", daysUntilExpiry: -1 },
    },
    { name: "an inactive account", account: { status: "inactive" }, want: { status: "inactive" } },
    { name: "a banned account", account: { status: "banned" }, want: { status: "inactive" } },
  ])("$name reads $want.status", async ({ account, want }) => {
    const e = await accountEntry(account);
    const h = await refresh(e);
    expect(h.account).toMatchObject(want);
    // The player API gives the date in whole seconds.
    if (account.expDate) expect(h.account.expDateMs).toBe(Math.floor(account.expDate / 1000) * 1000);
  });

  it.each([
    { name: "expiry in the past beats an active text", user_info: { status: "Active", exp_date: String(Math.floor((Date.now() - DAY / 2) / 1000)), active_cons: "1" }, want: { status: "expired", activeConnections: 1, daysUntilExpiry: -1 } },
    { name: "the status text is read in any case", user_info: { status: "ACTIVE", max_connections: "-1" }, want: { status: "active", activeConnections: null, maxConnections: 0, expDateMs: null, daysUntilExpiry: null } },
    { name: "an unknown status text is inactive", user_info: { status: "Trial", exp_date: null, max_connections: "5" }, want: { status: "inactive", maxConnections: 5, expDateMs: null } },
    { name: "no status and a future date are unknown", user_info: { exp_date: String(Math.floor((Date.now() + 9.5 * DAY) / 1000)) }, want: { status: "unknown", daysUntilExpiry: 9 } },
    { name: "a refusal of the credentials is unknown", user_info: { auth: 0 }, want: { status: "unknown", activeConnections: null, maxConnections: 0, expDateMs: null, daysUntilExpiry: null } },
  ])("$name", async ({ user_info, want }) => {
    const e = await accountEntry();
    portal.control.addFault({ method: "GET", path: "/player_api.php", times: 1, status: 200, body: { user_info } });
    expect((await refresh(e)).account).toMatchObject(want);
  });

  it("is unknown before any account information, and reading asks nobody", async () => {
    const e = await accountEntry();
    portal.control.clearLog();
    const h = getPlaylistHealth(e._id);
    expect(h).toEqual({
      playlistId: e._id,
      fetchedAt: now,
      account: { status: "unknown", activeConnections: null, maxConnections: 0, expDateMs: null, daysUntilExpiry: null },
      catalog: {
        live: { fetchedAt: null, ageMs: null, itemCount: null },
        vod: { fetchedAt: null, ageMs: null, itemCount: null },
        series: { fetchedAt: null, ageMs: null, itemCount: null },
      },
      epg: { fetchedAt: null, ageMs: null, channelsWithProgrammes: 0 },
      provider: expect.any(Object),
    });
    expect(Object.keys(h.provider).sort()).toEqual(["failures", "lastError", "lastFailureAt", "lastSuccessAt", "successes"]);
    expect(portalCalls(portal)).toEqual([]);
  });

  it("a refresh asks again even within the hour the information is kept, and shows the change", async () => {
    const e = await accountEntry();
    expect((await refresh(e)).account.status).toBe("active");
    portal.control.addAccount({ code: e.username, status: "disabled" });
    expect(getPlaylistHealth(e._id).account.status).toBe("active");
    expect((await refresh(e)).account.status).toBe("inactive");
    expect(accountRequests()).toBe(2);
  });

  it.each([
    ["no host", { host: "" }],
    ["no user", { user: "" }],
    ["no password", { pass: "" }],
  ])("a refresh with %s asks nothing and answers from the cache", async (_name, missing) => {
    const e = await accountEntry({ maxConnections: 4 });
    await refresh(e);
    portal.control.clearLog();
    const h = await refreshPlaylistHealth(e._id, { ...entryToCreds(e), ...missing });
    expect(h.account).toMatchObject({ status: "active", maxConnections: 4 });
    expect(accountRequests()).toBe(0);
  });

  it("a refresh whose request is refused still answers, with the last account information", async () => {
    const e = await accountEntry({ maxConnections: 4 });
    await refresh(e);
    portal.control.addFault({ method: "GET", path: "/player_api.php", times: 1, status: 403 });
    const h = await refresh(e);
    expect(h.account).toMatchObject({ status: "active", maxConnections: 4 });
    expect(accountRequests()).toBe(2);
  });

  it("shows the request statistics of the page, counting the refresh's own request", async () => {
    const e = await accountEntry();
    const before = getPlaylistHealth(e._id).provider;
    const started = Date.now();
    const h = await refresh(e);
    expect(h.provider.successes).toBe(before.successes + 1);
    expect(h.provider.lastSuccessAt).toBeGreaterThanOrEqual(started);
    expect(h.provider.failures).toBe(before.failures);
  });
});

describe("catalogue and guide", () => {
  it("gives each loaded list's time, age and size, and nothing for one never loaded", async () => {
    const e = await signInToPortal(portal);
    const creds = entryToCreds(e);
    const loadedAt = now;
    await Promise.all([ensureLive(creds, e._id), ensureVod(creds, e._id)]);
    now += 300_000;
    const h = getPlaylistHealth(e._id);
    const counts = (portal.control as unknown as { info(): { counts: { live: number; vod: number } } }).info().counts;
    expect(h.catalog).toEqual({
      live: { fetchedAt: loadedAt, ageMs: 300_000, itemCount: counts.live },
      vod: { fetchedAt: loadedAt, ageMs: 300_000, itemCount: counts.vod },
      series: { fetchedAt: null, ageMs: null, itemCount: null },
    });
    expect(h.fetchedAt).toBe(now);
  });

  it("counts the channels of a playlist file while no live list was ever fetched", async () => {
    await saveDocument({ entries: [{ _id: "loc", title: "File", type: "local-m3u", addedAt: 1 }] as PlaylistEntry[], selectedId: "loc" });
    await setLocalContent("loc", "#EXTM3U\n#EXTINF:-1,A\nhttp://s/a\n#EXTINF:-1,B\nhttp://s/b\n#EXTINF:-1,C\nhttp://s/c\n");
    await ensureLive({ host: "qz-local://loc", user: "", pass: "" }, "loc");
    now += 1_000;
    expect(getPlaylistHealth("loc").catalog.live).toEqual({ fetchedAt: now - 1_000, ageMs: 1_000, itemCount: 3 });
    await setCached("loc", "live", [{ id: 1 }], 60_000);
    expect(getPlaylistHealth("loc").catalog.live).toMatchObject({ fetchedAt: now, ageMs: 0, itemCount: 1 });
  });

  it("gives the loaded guide's time, age and the channels that have programmes", async () => {
    const e = await signInToPortal(portal);
    const creds = entryToCreds(e);
    const loadedAt = now;
    expect(await loadEpg(e._id, creds)).not.toBeNull();
    // The portal's own guide says which channels have programmes.
    const xml = await (await fetch(`${portal.endpoints.edge}/api/xmltv.php?username=${creds.user}&password=${creds.pass}`)).text();
    const withProgrammes = new Set([...xml.matchAll(/<programme\b[^>]*\bchannel="([^"]+)"/g)].map((m) => m[1])).size;
    expect(withProgrammes).toBeGreaterThan(0);
    now += 120_000;
    expect(getPlaylistHealth(e._id).epg).toEqual({ fetchedAt: loadedAt, ageMs: 120_000, channelsWithProgrammes: withProgrammes });
  });
});
