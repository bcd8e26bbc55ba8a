// Sign-in with an activation code in the real window against the local portal: where the
// account's secrets end up, how each refusal of the portal reads, and sign-out.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  filesContaining,
  keyringItems,
  launch,
  localStorageDump,
  loginStatus,
  makeHome,
  open,
  pathname,
  quitApp,
  removeHome,
  secrets,
  signIn,
  startKeyring,
  startPortalFor,
  storeVaultLikeItem,
  submitCode,
  until,
} from "./accounts-support.mjs";

describe("signing in with an activation code", () => {
  let home, keyring, portal, endpointsFile, app;

  before(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    ({ portal, endpointsFile } = await startPortalFor(home));
    app = await launch(home, endpointsFile);
  });

  after(async () => {
    await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    if (home) removeHome(home);
  });

  it("keeps the account's secrets in the keyring and nowhere else", async () => {
    // The code as a user pastes it: spaces and a zero-width space around the digits.
    const code = portal.demoCode;
    const typed = ` ${code.slice(0, 4)} \u200b${code.slice(4)} `;
    await signIn(app, typed);

    const local = await localStorageDump(app);
    const doc = JSON.parse(local.qz_playlists);
    assert.equal(doc.entries.length, 1);
    const entry = doc.entries[0];
    assert.equal(doc.selectedId, entry._id);
    assert.equal(entry.type, "xtream");
    assert.equal(entry.title, "Plim TV");
    assert.equal(entry.serverUrl, portal.endpoints.edge.replace(/\/+$/, ""));
    assert.ok(!("username" in entry) && !("password" in entry), "the stored entry holds no credentials");

    const kept = await secrets(app);
    assert.deepEqual(JSON.parse(kept[`qz_entry:${entry._id}`]), { username: code, password: code, mirrors: [] });
    const session = JSON.parse(kept.qz_panel_session);
    assert.ok(session.accessToken.split(".").length === 3 && session.refreshToken);
    const playback = JSON.parse(kept.qz_panel_playback);
    assert.ok(playback.token && playback.expiresAt > Date.now() && playback.device === local.qz_device_id);
    assert.ok(!local.qz_panel_session && !local.qz_panel_playback);

    const minted = portal.control.log({ path: "/api/app/token", method: "POST" });
    assert.equal(minted.length, 1);
    assert.equal(minted[0].headers.authorization, "Bearer");

    // Stop the app so local storage and the store file reach the disk, then look at every file.
    await quitApp(app);
    app = null;
    const needles = [code, session.accessToken, session.refreshToken, playback.token];
    assert.deepEqual(filesContaining(home, needles), []);
    // The scan does reach the stores: the entry's id is found in them.
    assert.ok(filesContaining(home, [entry._id]).length >= 2, "local storage and the store file were scanned");
    app = await launch(home, endpointsFile);
    // A new run reads the account back from the keyring.
    const again = await secrets(app);
    assert.equal(again.qz_panel_session, kept.qz_panel_session);
  });

  it("shows each refusal of the portal in the status line and stays on the page", async () => {
    const rows = [
      ["PLIM-EXPIRED", "expired", /expired on [A-Z][a-z]+ \d{1,2}, \d{4}/],
      ["PLIM-DISABLED", "expired", /disabled/],
      ["PLIM-BANNED", "expired", /blocked/],
      ["PLIM-INACTIVE", "expired", /isn't active/],
      ["PLIM-RATELIMIT", "unavailable", /Try again in 30 seconds/],
      ["WRONG-CODE-1", "unavailable", /isn't valid/],
      ["PLIM-DOWN", "unavailable", /unavailable right now/],
    ];
    await open(app, "/login");
    for (const [code, kind, text] of rows) {
      await submitCode(app, code);
      const s = await until(async () => {
        const st = await loginStatus(app);
        return st.kind !== "info" && !/Checking/.test(st.text) ? st : null;
      }, { what: `the status for ${code}` });
      assert.equal(s.kind, kind, code);
      assert.match(s.text, text, code);
      const field = await app.driver.executeScript(
        "const f = document.getElementById('code'); return { invalid: f.getAttribute('aria-invalid'), focused: document.activeElement === f, value: f.value }",
      );
      assert.deepEqual(field, { invalid: "true", focused: true, value: code });
      assert.equal(await pathname(app), "/login");
    }
    // Typing clears the mark and the status line.
    await app.driver.executeScript("const f = document.getElementById('code'); f.value += '9'; f.dispatchEvent(new Event('input', { bubbles: true }));");
    const cleared = await app.driver.executeScript("return { hidden: document.getElementById('login-status').hidden, invalid: document.getElementById('code').getAttribute('aria-invalid') }");
    assert.deepEqual(cleared, { hidden: true, invalid: null });
  });

  it("shows a missing retry-after as 60 seconds, and an empty code asks for one", async () => {
    portal.control.addFault({ path: "/api/auth/client/login", times: 1, status: 429, code: "rate_limited", message: "slow down" });
    await open(app, "/login");
    await submitCode(app, "123456789012");
    const s = await loginStatus(app);
    assert.equal(s.kind, "unavailable");
    assert.match(s.text, /Try again in 60 seconds/);
    await submitCode(app, " \u200b ");
    const empty = await until(async () => {
      const st = await loginStatus(app);
      return /Enter your activation code/.test(st.text) ? st : null;
    }, { what: "the empty-code status" });
    assert.equal(empty.kind, "info");
  });

  it("signing in again with the same code keeps the entry; another code signs the device out first", async () => {
    const before = JSON.parse((await localStorageDump(app)).qz_playlists).entries[0];
    await signIn(app, portal.demoCode);
    const same = JSON.parse((await localStorageDump(app)).qz_playlists);
    assert.equal(same.entries.length, 1);
    assert.equal(same.entries[0]._id, before._id, "updated in place");

    // What the old account leaves: a vault key beside it in the keyring, a cached catalogue,
    // a language choice and other local keys.
    const vaultDir = join(home, ".local/share/tv.plim.desktop/vault");
    await storeVaultLikeItem(home, vaultDir, "device-key-bytes");
    await app.run(`const done = arguments[0];
      localStorage.setItem("qz_locale", "fr");
      localStorage.setItem("qz_profile_progress__main", "{}");
      sessionStorage.setItem("qz_cache:x:live", "1");
      (async () => {
        for (let i = 0; i < 100 && !window.__qzTestHooks?.catalogCache; i++) await new Promise((r) => setTimeout(r, 50));
        const cache = await window.__qzTestHooks.catalogCache();
        await cache.setCached("x", "live", [1], 3600000);
        await cache.whenWritten();
      })().then(() => done(true), (e) => done(String(e)));`);
    const oldSecrets = Object.keys(await secrets(app));
    assert.ok(oldSecrets.includes(`qz_entry:${before._id}`));

    await signIn(app, "PLIM-EXPIRING");

    const local = await localStorageDump(app);
    const doc = JSON.parse(local.qz_playlists);
    assert.equal(doc.entries.length, 1);
    assert.notEqual(doc.entries[0]._id, before._id);
    assert.equal(local.qz_locale, "fr", "the language choice stays");
    assert.equal(local.qz_profile_progress__main, undefined);
    const now = await secrets(app);
    assert.deepEqual(Object.keys(now).sort(), [`qz_entry:${doc.entries[0]._id}`, "qz_panel_playback", "qz_panel_session"].sort());
    assert.equal(JSON.parse(now[`qz_entry:${doc.entries[0]._id}`]).password, "PLIM-EXPIRING");
    // The old account's cached catalogue is gone (the store is emptied, not the database).
    const cached = await app.run(`const done = arguments[0];
      (async () => {
        for (let i = 0; i < 100 && !window.__qzTestHooks?.catalogCache; i++) await new Promise((r) => setTimeout(r, 50));
        const cache = await window.__qzTestHooks.catalogCache();
        await cache.hydrate("x", "live");
        return cache.getCachedRaw("x", "live");
      })().then((v) => done(v), (e) => done(String(e)));`);
    assert.equal(cached, null);
    assert.equal(await app.driver.executeScript("return sessionStorage.getItem('qz_cache:x:live')"), null);
    assert.equal((await keyringItems({ service: "tv.plim.desktop.vault" })).length, 1, "the vault's key stays");
    assert.equal((await keyringItems({ service: "tv.plim.desktop.account" })).length, 3);
  });
});
