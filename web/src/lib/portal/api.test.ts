// The portal client against the local portal: renewal of the access token, the retry after a
// 401, the held-back sign-in, and the playback token with its refresh timer.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { freshPage, startTestPortal, useEndpoints, type TestPortal } from "../accounts/test-env";
import { addEntry, updateEntry } from "../accounts/playlists";
import {
  ensurePlaybackToken,
  forceRenewPlaybackToken,
  keepPanelSession,
  panelApi,
  panelFetch,
  parseExpiresAt,
  parseRetryAfter,
  timing,
  tryActivationCode,
  type PanelError,
} from "./api";
import { accessTokenExpiry, getStoredPlaybackToken, getStoredSession, getValidPlaybackToken, storePlaybackToken } from "./tokens";
import { getDeviceId } from "./device";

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
  portal.control.clearFaults();
  portal.control.clearLog();
  portal.control.setSettings({ accessTtl: 900, playbackTtl: 21600 });
});

async function signIn(code = portal.demoCode) {
  const entry = await addEntry({ type: "xtream", title: "Plim TV", serverUrl: portal.endpoints.edge, username: code, password: code });
  await keepPanelSession(await tryActivationCode(code));
  portal.control.clearLog();
  return entry;
}

const calls = () =>
  portal.control
    .log()
    .filter((e) => e.method !== "OPTIONS")
    .map((e) => `${e.method} ${e.path.replace(/^\/api(\/app)?/, "")} ${e.status}`);

function fakeClock(start = Date.now()) {
  const clock = { now: start, timers: [] as { fn: () => void; ms: number; cleared: boolean }[] };
  timing.now = () => clock.now;
  timing.setTimeout = (fn, ms) => {
    const t = { fn, ms, cleared: false };
    clock.timers.push(t);
    return t;
  };
  timing.clearTimeout = (h) => {
    if (h) (h as { cleared: boolean }).cleared = true;
  };
  return clock;
}

describe("portal replies", () => {
  it("reads retry-after only as a plain positive number", () => {
    expect(["5", " 2.5 ", "0", "", "abc", "Wed, 21 Oct 2015 07:28:00 GMT", null].map((v) => parseRetryAfter(v as string))).toEqual([
      5, 2.5, undefined, undefined, undefined, undefined, undefined,
    ]);
  });

  it.each([
    [{ code: "A", message: "m" }, "A"],
    [{ message: "m", error: "e" }, "m"],
    [{ error: { code: "E1" } }, "E1"],
    [{ error: "plain" }, "plain"],
    [{ error: 5 }, undefined],
  ])("takes the failure code of %j", async (body, code) => {
    portal.control.addFault({ method: "GET", path: "/api/x", times: 1, status: 418, body });
    const e = (await panelFetch("/x").catch((x) => x)) as PanelError;
    expect([e.message, e.status, e.code, e.body]).toEqual(["panel /x: HTTP 418", 418, code, body]);
  });

  it("answers the data member, the whole document, or null for 204", async () => {
    await signIn();
    portal.control.addFault({ method: "GET", path: "/api/app/a", times: 1, status: 200, body: { data: [1] } });
    portal.control.addFault({ method: "GET", path: "/api/app/b", times: 1, status: 200, body: { data: null, other: 1 } });
    portal.control.addFault({ method: "GET", path: "/api/app/c", times: 1, status: 204, body: "" });
    expect(await panelApi("/a")).toEqual([1]);
    expect(await panelApi("/b")).toEqual({ data: null, other: 1 });
    expect(await panelApi("/c")).toBeNull();
  });

  it("answers null without an account and fails tryActivationCode without tokens", async () => {
    // Without an account the credential store is never asked (it may prompt to be unlocked).
    const asked: string[] = [];
    (window as { __QZ_SHELL__?: unknown }).__QZ_SHELL__ = {
      invoke: async (cmd: string) => void asked.push(cmd),
      listen: async () => () => undefined,
    };
    try {
      expect(await panelApi("/profiles")).toBeNull();
    } finally {
      delete (window as { __QZ_SHELL__?: unknown }).__QZ_SHELL__;
    }
    expect(asked.filter((c) => c.startsWith("plugin:secrets"))).toEqual([]);
    portal.control.addFault({ method: "POST", path: "/api/auth/client/login", times: 1, status: 200, body: { data: { accessToken: "a" } } });
    const e = (await tryActivationCode("x").catch((x) => x)) as PanelError;
    expect([e.message, e.status]).toEqual(["panel login: no session", 502]);
  });
});

describe("the access token", () => {
  it("is used while more than a minute is left, renewed with the refresh token otherwise", async () => {
    await signIn();
    const token = getStoredSession()!.accessToken!;
    const exp = accessTokenExpiry(token);
    expect(exp).toBeGreaterThan(Date.now());
    const clock = fakeClock(exp - 61_000);
    await panelApi("/profiles");
    expect(calls()).toEqual(["GET /profiles 200"]);

    portal.control.clearLog();
    clock.now = exp - 59_000;
    await Promise.all([panelApi("/profiles"), panelApi("/profiles")]);
    expect(calls()).toEqual(["POST /auth/client/refresh 200", "GET /profiles 200", "GET /profiles 200"]);
    const renewed = getStoredSession()!;
    expect(renewed.accessToken).not.toBe(token);
    expect(renewed.refreshToken).toBeTruthy();
  });

  it("is dropped after a first 401 and the call is made once more; a second 401 reaches the caller", async () => {
    await signIn();
    portal.control.addFault({ method: "GET", path: "/api/app/profiles", times: 1, expiredToken: true });
    expect(Array.isArray(await panelApi("/profiles"))).toBe(true);
    expect(calls()).toEqual(["GET /profiles 401", "POST /auth/client/login 200", "GET /profiles 200"]);

    portal.control.clearLog();
    portal.control.addFault({ method: "GET", path: "/api/app/profiles", times: 2, expiredToken: true });
    const e = (await panelApi("/profiles").catch((x) => x)) as PanelError;
    expect(e.status).toBe(401);
    expect(calls()).toEqual(["GET /profiles 401", "POST /auth/client/login 200", "GET /profiles 401"]);
  });

  it("signs in again when the refresh is refused, and keeps the session when the refresh fails otherwise", async () => {
    await signIn();
    const session = getStoredSession()!;
    const clock = fakeClock(accessTokenExpiry(session.accessToken) - 30_000);
    portal.control.addFault({ method: "POST", path: "/api/auth/client/refresh", times: 1, status: 500 });
    const e = (await panelApi("/profiles").catch((x) => x)) as PanelError;
    expect(e.status).toBe(500);
    expect(getStoredSession()).toEqual(session);

    portal.control.clearLog();
    portal.control.addFault({ method: "POST", path: "/api/auth/client/refresh", times: 1, status: 401 });
    await panelApi("/profiles");
    expect(calls()).toEqual(["POST /auth/client/refresh 401", "POST /auth/client/login 200", "GET /profiles 200"]);
    expect(getStoredSession()!.refreshToken).not.toBe(session.refreshToken);
    clock.now = Date.now();
  });
});

describe("signing in again with the stored code", () => {
  it("holds back the same code after a refusal for 5 minutes, after a 429 for its retry-after", async () => {
    const entry = await addEntry({ type: "xtream", title: "Plim TV", serverUrl: portal.endpoints.edge, username: "WRONG-1", password: "WRONG-1" });
    const clock = fakeClock();
    const attempt = () => panelApi("/profiles").catch((e) => (e as PanelError).status);
    expect(await attempt()).toBe(401);
    expect(await attempt()).toBe(401);
    clock.now += 299_000;
    expect(await attempt()).toBe(401);
    expect(calls().filter((c) => c.startsWith("POST /auth/client/login"))).toHaveLength(1);
    clock.now += 2_000;
    expect(await attempt()).toBe(401);
    expect(calls().filter((c) => c.startsWith("POST /auth/client/login"))).toHaveLength(2);

    // A new activation code is not held back.
    await updateEntry(entry._id, { username: portal.demoCode, password: portal.demoCode });
    portal.control.clearLog();
    portal.control.addFault({ method: "POST", path: "/api/auth/client/login", times: 1, status: 429, retryAfter: 5 });
    expect(await attempt()).toBe(429);
    clock.now += 4_000;
    expect(await attempt()).toBe(429);
    clock.now += 2_000;
    expect(Array.isArray(await panelApi("/profiles"))).toBe(true);
    expect(calls().filter((c) => c.startsWith("POST /auth/client/login"))).toEqual(["POST /auth/client/login 429", "POST /auth/client/login 200"]);
  });

  it("leaves no memo after a network failure", async () => {
    await addEntry({ type: "xtream", title: "Plim TV", serverUrl: portal.endpoints.edge, username: portal.demoCode, password: portal.demoCode });
    useEndpoints({ ...portal.endpoints, edge: "http://127.0.0.2:1" });
    expect(await panelApi("/profiles").catch((e) => (e as PanelError).status ?? "network")).toBe("network");
    useEndpoints(portal.endpoints);
    expect(Array.isArray(await panelApi("/profiles"))).toBe(true);
  });
});

describe("the playback token", () => {
  it("is kept while it has more than 30 minutes, and replaced when minted for another device", async () => {
    await signIn();
    const clock = fakeClock();
    await storePlaybackToken({ token: "mine", expiresAt: clock.now + 31 * 60_000, device: getDeviceId() });
    expect(await ensurePlaybackToken()).toBe("mine");
    await storePlaybackToken({ token: "theirs", expiresAt: clock.now + 10 * 3_600_000, device: "another-device" });
    const minted = await ensurePlaybackToken();
    expect(minted).not.toBe("theirs");
    expect(calls()).toEqual(["POST /token 200"]);
    expect(getStoredPlaybackToken()).toMatchObject({ token: minted, device: getDeviceId() });
  });

  it("lasts 6 hours when the answer has no expiry, and the timer fires 30 minutes before", async () => {
    await signIn();
    const clock = fakeClock();
    portal.control.addFault({ method: "POST", path: "/api/app/token", times: 1, status: 200, body: { data: { token: "t-6h" } } });
    expect(await forceRenewPlaybackToken()).toBe("t-6h");
    expect(getStoredPlaybackToken()!.expiresAt).toBe(clock.now + 21_600_000);
    const live = clock.timers.filter((t) => !t.cleared);
    expect(live.map((t) => t.ms)).toEqual([19_800_000]);
  });

  it("reads an expiry given in seconds, and a short-lived token is not minted again and again", async () => {
    expect(parseExpiresAt(1_900_000_000, 0)).toBe(1_900_000_000_000);
    expect(parseExpiresAt("1900000000", 0)).toBe(1_900_000_000_000);
    expect(parseExpiresAt(1_900_000_000_000, 0)).toBe(1_900_000_000_000);
    expect(parseExpiresAt("2030-01-01T00:00:00Z", 0)).toBe(Date.parse("2030-01-01T00:00:00Z"));
    expect(parseExpiresAt("soon", 5)).toBe(5 + 21_600_000);

    await signIn();
    const clock = fakeClock();
    portal.control.addFault({ method: "POST", path: "/api/app/token", status: 200, body: { data: { token: "short", expiresAt: Math.floor(clock.now / 1000) + 600 } } });
    expect(await ensurePlaybackToken()).toBe("short");
    expect(getValidPlaybackToken(clock.now)!.expiresAt).toBe((Math.floor(clock.now / 1000) + 600) * 1000);
    for (let i = 0; i < 5; i++) expect(await ensurePlaybackToken()).toBe("short");
    expect(calls()).toEqual(["POST /token 200"]);
    const armed = clock.timers.filter((t) => !t.cleared);
    expect(armed).toHaveLength(1);
    expect(armed[0].ms).toBe(60_000);

    // The timer fires a minute later: one mint, and the next timer again a minute away.
    clock.now += 60_000;
    const seen = clock.timers.length;
    armed[0].fn();
    await new Promise((r) => setTimeout(r, 50));
    await ensurePlaybackToken();
    expect(calls()).toEqual(["POST /token 200", "POST /token 200"]);
    const next = clock.timers.slice(seen).filter((t) => !t.cleared);
    expect(next).toHaveLength(1);
    expect(next[0].ms).toBe(60_000);
  });

  it("pauses 15 seconds after a failed mint and falls back to the old token", async () => {
    await signIn();
    const clock = fakeClock();
    await storePlaybackToken({ token: "old", expiresAt: clock.now - 1, device: getDeviceId() });
    expect(getValidPlaybackToken(clock.now)).toBeNull();
    expect(getStoredPlaybackToken()!.token).toBe("old");
    portal.control.addFault({ method: "POST", path: "/api/app/token", times: 5, status: 500 });
    expect(await ensurePlaybackToken()).toBe("old");
    clock.now += 14_000;
    expect(await ensurePlaybackToken()).toBe("old");
    expect(calls()).toEqual(["POST /token 500"]);
    clock.now += 2_000;
    expect(await ensurePlaybackToken()).toBe("old");
    expect(calls()).toEqual(["POST /token 500", "POST /token 500"]);
  });
});
