// The portal client in the real window: access-token renewal and the retry after a 401, the
// playback token of a short-lived or oddly dated answer, and the failover to a mirror server.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  launch,
  makeHome,
  open,
  quitApp,
  removeHome,
  secrets,
  signIn,
  sleep,
  startKeyring,
  startPortalFor,
  until,
} from "./accounts-support.mjs";

const appCalls = (portal, since = 0) =>
  portal.control
    .log({ since })
    .filter((e) => e.method !== "OPTIONS" && (e.path.startsWith("/api/") || e.path === "/player_api.php"))
    .map((e) => `${e.method} ${e.path.replace(/^\/api(\/app)?/, "")} ${e.status}`);

/** A call to the operator's server as the server sees it, without the account's credentials. */
const callOf = ({ query: { username, password, ...rest } }) => JSON.stringify(rest, Object.keys(rest).sort());

const lastSeq = (portal) => portal.control.log().at(-1)?.seq ?? 0;

function appLog(app) {
  return readdirSync(app.logDir)
    .map((f) => readFileSync(join(app.logDir, f), "utf8"))
    .join("\n");
}

/** Waits until the portal has seen no request for a while (the page settled). */
async function settled(portal, quietMs = 700) {
  let seen = -1;
  await until(async () => {
    const n = lastSeq(portal);
    if (n === seen) return true;
    seen = n;
    await sleep(quietMs);
    return false;
  }, { timeout: 20000, interval: 10, what: "the page to settle" });
}

/** Waits until the app's calls to the portal since `since` satisfy `done`, and returns them. */
async function callsUntil(portal, since, done, what) {
  let calls = [];
  await until(() => done((calls = appCalls(portal, since))), { timeout: 30000, what });
  return calls;
}

describe("the portal session", () => {
  let home, keyring, portal, endpointsFile, app;

  before(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    ({ portal, endpointsFile } = await startPortalFor(home));
    app = await launch(home, endpointsFile);
    await signIn(app, portal.demoCode);
    await settled(portal);
    // The profiles moved to the portal: from now on every page asks for them.
    assert.equal(await app.driver.executeScript("return localStorage.getItem('qz_profiles_mode')"), "remote");
  });

  after(async () => {
    await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    if (home) removeHome(home);
  });

  beforeEach(() => portal.control.clearFaults());

  it("uses an access token with more than a minute left as it is", async () => {
    const since = lastSeq(portal);
    await open(app, "/");
    const calls = await callsUntil(portal, since, (c) => c.includes("GET /profiles 200"), "the profiles call");
    assert.ok(!calls.some((c) => c.includes("/auth/client/")), calls.join("\n"));
  });

  it("signs in again after a first 401 and tries the call once more; a second 401 is given up", async () => {
    portal.control.addFault({ method: "GET", path: "/api/app/profiles", times: 1, expiredToken: true });
    let since = lastSeq(portal);
    await open(app, "/");
    const ofSession = (c) => c.includes("/profiles") || c.includes("/auth/");
    const session = (c) => c.filter(ofSession);
    let calls = session(await callsUntil(portal, since, (c) => session(c).indexOf("GET /profiles 401") >= 0 &&
      session(c).length >= session(c).indexOf("GET /profiles 401") + 3, "the 401 and what follows it"));
    const first = calls.indexOf("GET /profiles 401");
    assert.deepEqual(calls.slice(first, first + 3), ["GET /profiles 401", "POST /auth/client/login 200", "GET /profiles 200"]);

    portal.control.addFault({ method: "GET", path: "/api/app/profiles", times: 2, expiredToken: true });
    since = lastSeq(portal);
    await open(app, "/");
    // From the first 401 on: a call the page left running (a title's progress) may come before it.
    const fromFirst401 = (c) => session(c).slice(Math.max(0, session(c).indexOf("GET /profiles 401")));
    calls = fromFirst401(await callsUntil(portal, since, (c) => session(c).includes("GET /profiles 401") && fromFirst401(c).length >= 3,
      "the two 401s and the sign-in between"));
    assert.deepEqual(calls.slice(0, 3), ["GET /profiles 401", "POST /auth/client/login 200", "GET /profiles 401"]);
    await until(() => appLog(app).includes("[qz:profiles] sync unavailable:"), { what: "the sync failure in the log" });
  });

  it("renews an access token with less than a minute left before using it", async () => {
    // A new session whose access token lives 61 s: after a second it has under a minute.
    portal.control.setSettings({ accessTtl: 61 });
    portal.control.addFault({ method: "GET", path: "/api/app/profiles", times: 1, expiredToken: true });
    let since = lastSeq(portal);
    await open(app, "/");
    // The 401 signs in again (the new session's token lives 61 s) and the call is made once more.
    await callsUntil(portal, since, (c) => c.lastIndexOf("GET /profiles 200") > c.indexOf("POST /auth/client/login 200") &&
      c.includes("POST /auth/client/login 200"), "the sign-in after the 401 and the call again");
    const before = JSON.parse((await secrets(app)).qz_panel_session);
    await sleep(1500);
    since = lastSeq(portal);
    await open(app, "/");
    const calls = await callsUntil(portal, since, (c) => c.includes("POST /auth/client/refresh 200") &&
      c.some((x) => x.startsWith("GET /profiles")), "the refresh and the profiles call");
    const refresh = calls.indexOf("POST /auth/client/refresh 200");
    assert.ok(calls.findIndex((c) => c.startsWith("GET /profiles")) > refresh, calls.join("\n"));
    const afterwards = JSON.parse((await secrets(app)).qz_panel_session);
    assert.notEqual(afterwards.accessToken, before.accessToken);
    assert.equal(afterwards.refreshToken, before.refreshToken);
    portal.control.setSettings({ accessTtl: 900 });
  });
});

describe("the playback token", () => {
  let home, keyring, portal, endpointsFile, app;

  before(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    ({ portal, endpointsFile } = await startPortalFor(home, { settings: { playbackTtl: 600 } }));
    app = await launch(home, endpointsFile);
  });

  after(async () => {
    await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    if (home) removeHome(home);
  });

  it("lives ten minutes here and is not minted again on every page", async () => {
    await signIn(app, portal.demoCode);
    for (let i = 0; i < 3; i++) {
      await open(app, "/");
      await settled(portal, 400);
    }
    const mints = portal.control.log({ path: "/api/app/token", method: "POST" });
    const trail = () =>
      appLog(app)
        .split("\n")
        .filter((l) => /\[qz:(panel|creds|panel-token)\]|\[secrets\]/.test(l))
        .join("\n");
    assert.equal(mints.length, 1, `${mints.map((m) => m.at).join(", ")}\n${trail()}`);
    const record = JSON.parse((await secrets(app)).qz_panel_playback);
    assert.ok(Math.abs(record.expiresAt - (Date.now() + 600_000)) < 60_000, String(record.expiresAt));
    // Stream addresses of the operator's server carry "app" and the token.
    const xtream = portal.control.log({ path: "/player_api.php", method: "GET" }).at(-1);
    assert.deepEqual([xtream.query.username, xtream.query.password], ["app", record.token]);
  });

  it("reads an expiry sent in seconds as a date two hours away", async () => {
    const at = Math.floor(Date.now() / 1000) + 7200;
    portal.control.addFault({ method: "POST", path: "/api/app/token", status: 200, body: { data: { token: "seconds-token", expiresAt: at } } });
    // Without a stored token the next sign-in (the same code: the entry stays) mints one.
    await open(app, "/login");
    assert.ok(!(await app.invoke("plugin:secrets|delete", { key: "qz_panel_playback" })).err);
    await signIn(app, portal.demoCode);
    for (let i = 0; i < 2; i++) {
      await open(app, "/");
      await settled(portal, 400);
    }
    const record = JSON.parse((await secrets(app)).qz_panel_playback);
    assert.deepEqual([record.token, record.expiresAt], ["seconds-token", at * 1000]);
    portal.control.clearFaults();
  });
});

describe("a mirror of the operator's server", () => {
  let home, keyring, portal, mirror, endpointsFile, app, entryId;

  before(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    ({ portal, endpointsFile } = await startPortalFor(home));
    ({ portal: mirror } = await startPortalFor(home)); // same seed: the same accounts
    app = await launch(home, endpointsFile);
    await signIn(app, portal.demoCode);
    await settled(portal);
    // The account gets the mirror (its address in the stored entry, its account in the keyring).
    const id = (entryId = await app.run(
      `const [mirrorEdge, done] = arguments;
       const doc = JSON.parse(localStorage.getItem("qz_playlists"));
       doc.entries[0].mirrors = [{ serverUrl: mirrorEdge }];
       localStorage.setItem("qz_playlists", JSON.stringify(doc));
       done(doc.entries[0]._id);`,
      mirror.endpoints.edge,
    ));
    const name = `qz_entry:${id}`;
    const entrySecrets = JSON.parse((await secrets(app))[name]);
    entrySecrets.mirrors = [{ username: portal.demoCode, password: portal.demoCode }];
    const r = await app.invoke("plugin:secrets|set", { key: name, value: JSON.stringify(entrySecrets) });
    assert.ok(!r.err, r.err);
  });

  after(async () => {
    await quitApp(app);
    await portal?.close();
    await mirror?.close();
    await keyring?.stop();
    if (home) removeHome(home);
  });

  beforeEach(async () => {
    portal.control.clearFaults();
    mirror.control.clearFaults();
    // Account information is cached for an hour across documents: forget it so the next page asks.
    const r = await app.run(`const [id, done] = arguments;
      (async () => {
        for (let i = 0; i < 100 && !window.__qzTestHooks?.catalogCache; i++) await new Promise((r) => setTimeout(r, 50));
        const cache = await window.__qzTestHooks.catalogCache();
        await cache.invalidate(id, "user_info");
      })().then(() => done(true), (e) => done(String(e)));`, entryId);
    assert.equal(r, true);
  });

  const toasts = (a) =>
    a.driver.executeScript("return [...document.querySelectorAll('#_qz_toast_container li')].map((li) => li.textContent)");

  it("moves to the mirror when the primary server fails, and says so once", async () => {
    portal.control.addFault({ method: "GET", path: "/player_api.php", status: 503 });
    const since = lastSeq(portal);
    const mirrorSince = lastSeq(mirror);
    await open(app, "/");
    await until(async () => (await toasts(app)).length > 0, { what: "the failover notice" });
    await settled(portal);
    const notices = await toasts(app);
    assert.equal(notices.length, 1, JSON.stringify(notices));
    assert.match(notices[0], /Switched to a backup server/);
    // Callers already under way may each meet the failing primary once before the switch is
    // remembered; every one of them then moves on to the mirror, and none asks the primary again.
    const primary = appCalls(portal, since).filter((c) => c.includes("player_api"));
    assert.ok(primary.length >= 1, "the primary was asked first");
    assert.ok(primary.every((c) => c === "GET /player_api.php 503"), primary.join(", "));
    const used = mirror.control.log({ since: mirrorSince, path: "/player_api.php", method: "GET" });
    assert.ok(used.every((u) => u.query.username === portal.demoCode));
    const mirrored = used.map(callOf);
    for (const call of portal.control.log({ since, path: "/player_api.php", method: "GET" }).map(callOf)) {
      const at = mirrored.indexOf(call);
      assert.ok(at >= 0, `${call} was not asked of the mirror after the primary failed`);
      mirrored.splice(at, 1);
    }
    await until(() => appLog(app).includes("[qz:api] : pinned candidate 0 failed, switching to 1"), { what: "the switch in the log" });
  });

  it("asks only the remembered server for 15 s after every server failed", async () => {
    portal.control.addFault({ method: "GET", path: "/player_api.php", status: 503 });
    mirror.control.addFault({ method: "GET", path: "/player_api.php", status: 502 });
    const since = lastSeq(portal);
    const mirrorSince = lastSeq(mirror);
    await open(app, "/");
    await settled(portal, 2500);
    // The account request: a first round over both, then its two retries go to the pinned one.
    // Another call already under way may make its own first round; none goes to the mirror twice.
    const count = (server, from) => {
      const n = new Map();
      for (const c of server.control.log({ since: from, path: "/player_api.php", method: "GET" }).map(callOf)) n.set(c, (n.get(c) ?? 0) + 1);
      return n;
    };
    const primary = count(portal, since);
    const mirrored = count(mirror, mirrorSince);
    const account = callOf({ query: {} });
    assert.equal(primary.get(account), 3, JSON.stringify([...primary]));
    assert.equal(mirrored.get(account), 1, JSON.stringify([...mirrored]));
    for (const [call, n] of mirrored) assert.ok(n === 1 && primary.get(call) >= 1, `${call}: ${n} on the mirror`);
    assert.ok(appCalls(portal, since).filter((c) => c.includes("player_api")).every((c) => c.endsWith(" 503")));
    assert.deepEqual(await toasts(app), []);
  });
});
