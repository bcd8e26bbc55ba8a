// Account information from the player API of the local portal, and the fields read from it.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { freshPage, startTestPortal, useEndpoints, type TestPortal } from "../accounts/test-env";
import { addEntry, entryToCreds, getActiveEntry } from "../accounts/playlists";
import { catalogueCache, memoryCache, type CatalogueCache } from "../core/catalogue-cache";
import { wire } from "../core/registry";
import {
  ensureUserInfo,
  getActiveConnectionsSync,
  getCachedUserInfoSync,
  getExpirationMsSync,
  getMaxConnectionsSync,
  getServerInfoSync,
  USER_INFO_LOADED_EVENT,
} from "./account-info";
import { accessTokenExpiry } from "./tokens";

let portal: TestPortal;
beforeAll(async () => {
  portal = await startTestPortal();
});
afterAll(async () => {
  await portal.close();
});
beforeEach(() => {
  freshPage();
  useEndpoints(portal.endpoints);
});

function cacheHolding(data: unknown): CatalogueCache {
  return { ...memoryCache, getCachedRaw: () => ({ data: data as never, fetchedAt: 0, age: 0, stale: false }) };
}

describe("ensureUserInfo", () => {
  it("loads, caches without the account's credentials, stores the playback host and announces it", async () => {
    const e = await addEntry({ type: "xtream", title: "Plim TV", serverUrl: portal.endpoints.edge, username: portal.demoCode, password: portal.demoCode });
    const seen: unknown[] = [];
    document.addEventListener(USER_INFO_LOADED_EVENT, (ev) => seen.push((ev as CustomEvent).detail));
    const info = await ensureUserInfo(entryToCreds(e), e._id);
    expect(info?.user_info).toMatchObject({ max_connections: "3", active_cons: "0" });
    expect(info?.user_info).not.toHaveProperty("username");
    expect(info?.user_info).not.toHaveProperty("password");
    expect(JSON.stringify(catalogueCache().getCachedRaw(e._id, "user_info"))).not.toContain(portal.demoCode);
    expect(seen).toEqual([{ playlistId: e._id }]);
    expect((await getActiveEntry())?.playbackUrl).toBe(portal.urls.http);
    expect(getMaxConnectionsSync(e._id)).toBe(3);
    expect(getExpirationMsSync(e._id)).toBeGreaterThan(Date.now());
    expect(getServerInfoSync(e._id)).toMatchObject({ server_protocol: "http" });

    // Cached for an hour: a second call does not reach the server.
    portal.control.clearLog();
    await ensureUserInfo(entryToCreds(e), e._id);
    expect(portal.control.log({ path: "/player_api.php", method: "GET" })).toHaveLength(0);
    await ensureUserInfo(entryToCreds(e), e._id, { force: true });
    expect(portal.control.log({ path: "/player_api.php", method: "GET" })).toHaveLength(1);
  });

  it("answers null without credentials or an entry id, and for a refused account", async () => {
    expect(await ensureUserInfo({ host: "h", user: "", pass: "p" }, "x")).toBeNull();
    expect(await ensureUserInfo({ host: "h", user: "u", pass: "p" }, "")).toBeNull();
    const e = await addEntry({ type: "xtream", title: "Plim TV", serverUrl: portal.endpoints.edge, username: "nobody", password: "nobody" });
    portal.control.addFault({ method: "GET", path: "/player_api.php", times: 1, status: 403 });
    expect(await ensureUserInfo(entryToCreds(e), e._id)).toBeNull();
    expect(getCachedUserInfoSync(e._id)).toBeNull();
  });
});

describe("fields of the account information", () => {
  it.each([
    ["0", 0],
    ["-1", 0],
    ["abc", 0],
    [undefined, 0],
    ["4", 4],
    [2, 2],
  ])("max_connections %j gives %i", (v, n) => {
    wire({ catalogueCache: cacheHolding({ user_info: { max_connections: v } }) });
    expect(getMaxConnectionsSync("e")).toBe(n);
  });

  it.each([
    ["0", 0],
    ["-2", 0],
    ["2", 2],
    [null, 0],
  ])("active_cons %j gives %i", (v, n) => {
    wire({ catalogueCache: cacheHolding({ user_info: { active_cons: v } }) });
    expect(getActiveConnectionsSync("e")).toBe(n);
  });

  it.each([
    ["1700000000", 1_700_000_000_000],
    [1700000000, 1_700_000_000_000],
    ["never", null],
    [undefined, null],
  ])("exp_date %j gives %j", (v, ms) => {
    wire({ catalogueCache: cacheHolding({ user_info: { exp_date: v } }) });
    expect(getExpirationMsSync("e")).toBe(ms);
  });
});

describe("access tokens", () => {
  it("expire at their exp claim; unreadable ones count as expired", () => {
    const b64 = (o: unknown) => btoa(JSON.stringify(o)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
    expect(accessTokenExpiry(`h.${b64({ exp: 1_700_000_000, name: "ü?>" })}.s`)).toBe(1_700_000_000_000);
    expect(accessTokenExpiry("h.%%%.s")).toBe(0);
    expect(accessTokenExpiry("only.two")).toBe(0);
    expect(accessTokenExpiry(`h.${b64({ exp: "soon" })}.s`)).toBe(0);
    expect(accessTokenExpiry(undefined)).toBe(0);
  });
});
