// Profiles of the operator's account in the real window: the gate and its editor, a PIN with its
// lockout on the portal, a kids profile, and a state upload that meets a newer state.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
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

describe("profiles", () => {
  let home, keyring, portal, endpointsFile, app;

  before(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    ({ portal, endpointsFile } = await startPortalFor(home));
    app = await launch(home, endpointsFile);
    await signIn(app, portal.demoCode);
    assert.equal(await app.driver.executeScript("return localStorage.getItem('qz_profiles_mode')"), "remote");
  });

  after(async () => {
    await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    if (home) removeHome(home);
  });

  const js = (body, ...args) => app.driver.executeScript(body, ...args);
  const gateMode = () => js("return document.querySelector('.pg-backdrop')?.dataset.mode ?? null");
  const errorText = () => js("const e = document.querySelector('.pg-error'); return e && !e.hidden ? e.textContent : ''");
  const click = (selector) =>
    until(() => js("const b = document.querySelector(arguments[0]); if (!b || b.disabled) return false; b.click(); return true;", selector), {
      what: `clicking ${selector}`,
    });
  const type = (selector, value) =>
    until(
      () =>
        js(
          `const f = document.querySelector(arguments[0]);
           if (!f || f.disabled) return false;
           f.value = arguments[1];
           f.dispatchEvent(new Event("input", { bubbles: true }));
           return true;`,
          selector,
          value,
        ),
      { what: `typing into ${selector}` },
    );
  const openGate = async (mode) => {
    // The gate listens once its island has hydrated (Astro then drops the island's "ssr" mark).
    await until(() => js("return !!document.querySelector('astro-island[component-url*=\"ProfileGate\"]:not([ssr])')"), { what: "the gate island" });
    // The island may drop its mark a moment before its listener is in place: ask again until it opens.
    await until(async () => {
      if ((await gateMode()) === mode) return true;
      await js("document.dispatchEvent(new CustomEvent('qz:open-profiles', { detail: { mode: arguments[0] } }))", mode);
      await sleep(200);
      return (await gateMode()) === mode;
    }, { what: `the gate in ${mode} mode` });
  };
  const profiles = async () => JSON.parse(await js("return localStorage.getItem('qz_profiles')")).profiles;
  const afterReload = async (marker) => {
    await until(async () => (await js("return window.__testMarker ?? null").catch(() => marker)) !== marker, { what: "the page to reload" });
    await until(() => js("return document.readyState === 'complete' && !!window.__QZ_SHELL__"), { what: "the new page" });
  };

  it("adds a profile with a PIN in the editor", async () => {
    await openGate("manage");
    await click(".pg-add");
    await until(async () => (await gateMode()) === "form", { what: "the editor" });
    await type("#pg-name", "  Dad  ");
    await click("[data-avatar='avatar-05']");
    await click("#pg-set-pin");
    await type("#pg-pin", "1234");
    await until(async () => /again/.test(await js("return document.getElementById('pg-title').textContent")), { what: "the second PIN" });
    await type("#pg-pin", "9999");
    await until(async () => /don't match/.test(await errorText()), { what: "the mismatch" });
    await type("#pg-pin", "1234");
    await type("#pg-pin", "1234");
    await until(async () => (await gateMode()) === "form", { what: "back in the editor" });
    await click("#pg-save");
    await until(async () => (await profiles()).some((p) => p.name === "Dad"), { what: "the new profile" });
    const dad = (await profiles()).find((p) => p.name === "Dad");
    assert.deepEqual([dad.avatar, dad.hasPin, dad.isKids, dad.pin], ["avatar-05", true, false, null]);
    // The PIN itself is nowhere in the page's storage; only a salted hash for offline checks.
    const stored = await js("return JSON.stringify({ ...localStorage })");
    assert.ok(!stored.includes('"1234"'), "no plain PIN");
    assert.ok(JSON.parse(await js("return localStorage.getItem('qz_profile_pins')"))[dad.id].hash.length === 64);
    assert.equal(await gateMode(), "pick");
  });

  it("locks a profile after five wrong PINs", async () => {
    const dad = (await profiles()).find((p) => p.name === "Dad");
    if (!(await gateMode())) await openGate("pick");
    await click(`.pg-tile[data-profile-id='${dad.id}']`);
    await until(async () => (await gateMode()) === "pin", { what: "the PIN pad" });
    const texts = [];
    for (let i = 0; i < 5; i++) {
      const before = await errorText();
      await type("#pg-pin", "0000");
      const text = await until(async () => {
        const t = await errorText();
        return t && (t !== before || i === 0) ? t : null;
      }, { what: `the answer to try ${i + 1}` });
      texts.push(text);
      assert.equal(await js("return document.getElementById('pg-pin').value"), "", "a failed PIN empties the field");
    }
    assert.deepEqual(texts, [
      "Wrong PIN. 4 tries left.",
      "Wrong PIN. 3 tries left.",
      "Wrong PIN. 2 tries left.",
      "Wrong PIN. 1 tries left.",
      "Too many tries. Try again in 5 min.",
    ]);
    // Even the right PIN is refused while locked.
    const verify = () => portal.control.log({ path: `/api/app/profiles/${dad.id}/verify-pin`, method: "POST" }).map((e) => e.status);
    assert.equal(verify().length, 5);
    await type("#pg-pin", "1234");
    await until(() => verify().length === 6, { what: "the sixth check" });
    await until(async () => (await js("return document.getElementById('pg-pin')?.value")) === "", { what: "the field emptied" });
    assert.match(await errorText(), /Too many tries/);
    assert.equal(await gateMode(), "pin");
    assert.deepEqual(verify(), [403, 403, 403, 403, 403, 403]);
    await js("document.querySelector('.pg-dialog').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    await until(async () => (await gateMode()) === "pick", { what: "back to the picker" });
  });

  it("keeps a kids profile inside: no changes, and the activation code to leave it", async () => {
    await openGate("manage");
    await click(".pg-add");
    await until(async () => (await gateMode()) === "form", { what: "the editor" });
    await type("#pg-name", "Kid");
    await click("#pg-kids");
    await until(() => js("return !!document.getElementById('pg-bedtime')"), { what: "the bedtime choice" });
    await js("const s = document.getElementById('pg-bedtime'); s.value = '20:30'; s.dispatchEvent(new Event('change', { bubbles: true }))");
    await click("#pg-save");
    await until(async () => (await profiles()).some((p) => p.name === "Kid"), { what: "the kids profile" });
    const kid = (await profiles()).find((p) => p.name === "Kid");
    assert.equal(kid.isKids, true);
    assert.equal(await js("return localStorage.getItem('qz_kids_bedtime:' + arguments[0])", kid.id), "20:30");

    await js("window.__testMarker = 'before'");
    await click(`.pg-tile[data-profile-id='${kid.id}']`);
    await afterReload("before");
    assert.equal(await js("return localStorage.getItem('qz_active_profile')"), kid.id);

    await openGate("pick");
    assert.equal(await js("return !!document.querySelector('.pg-add')"), false, "no add tile");
    assert.equal(await js("return [...document.querySelectorAll('.pg-text-button')].some((b) => /Manage/.test(b.textContent))"), false);
    // Manage is refused to a kids profile.
    await js("document.dispatchEvent(new CustomEvent('qz:open-profiles', { detail: { mode: 'manage' } }))");
    await sleep(200);
    assert.equal(await gateMode(), "pick");

    const main = (await profiles()).find((p) => !p.isKids && !p.hasPin);
    await click(`.pg-tile[data-profile-id='${main.id}']`);
    await until(async () => (await gateMode()) === "forgot", { what: "the activation-code form" });
    assert.match(await js("return document.getElementById('pg-title').textContent"), /Leave the kids profile/);
    await type("#pg-code", "000000000000");
    await click(".pg-code button[type='submit']");
    await until(async () => /doesn't match/.test(await errorText()), { what: "the wrong code" });
    await js("window.__testMarker = 'kid'");
    await type("#pg-code", portal.demoCode);
    await click(".pg-code button[type='submit']");
    await afterReload("kid");
    assert.equal(await js("return localStorage.getItem('qz_active_profile')"), main.id);
  });

  it("uploads a profile's state over a newer one by retrying once on the portal's version", async () => {
    const id = await js("return localStorage.getItem('qz_active_profile')");
    // This document's synchronisation has started: it has pulled the state (the other device's
    // write below comes after that pull) and listens for changes.
    const started = await app.run(`const done = arguments[0];
      (async () => {
        for (let i = 0; i < 100 && !window.__qzTestHooks?.profileSync; i++) await new Promise((r) => setTimeout(r, 50));
        await (await window.__qzTestHooks.profileSync()).initProfileSync();
      })().then(() => done(true), (e) => done(String(e)));`);
    assert.equal(started, true);
    await until(() => js("return !!localStorage.getItem('qz_profile_synced__' + arguments[0])", id), { what: "the synced marker" });
    const { accessToken } = JSON.parse((await secrets(app)).qz_panel_session);
    const stateUrl = `${portal.urls.app}/profiles/${id}/state`;
    const auth = { Authorization: `Bearer ${accessToken}`, "Content-Type": "application/json" };
    // Another device writes a newer state.
    const current = (await (await fetch(stateUrl, { headers: auth })).json()).data;
    const put = await fetch(stateUrl, {
      method: "PUT",
      headers: auth,
      body: JSON.stringify({ state: { prefs: null, settings: { videoQuality: "480" } }, baseUpdatedAt: current.updatedAt }),
    });
    assert.equal(put.status, 200);
    const since = portal.control.log().at(-1).seq;
    await js(
      `localStorage.setItem(arguments[0] === "main" ? "qz_video_quality" : "qz_video_quality__p_" + arguments[0], "720");
       document.dispatchEvent(new CustomEvent("qz:profile-settings-changed"));`,
      id,
    );
    await until(() => portal.control.log({ since, path: `/api/app/profiles/${id}/state`, method: "PUT" }).length >= 2, {
      timeout: 10000,
      what: "the state upload",
    });
    assert.deepEqual(portal.control.log({ since, path: `/api/app/profiles/${id}/state`, method: "PUT" }).map((e) => e.status), [409, 200]);
    const after = (await (await fetch(stateUrl, { headers: auth })).json()).data;
    assert.equal(after.state.settings.videoQuality, "720");
    // The page notes the portal's version once it has read the answer, a moment after the portal logged it.
    await until(async () => (await js("return localStorage.getItem('qz_profile_synced__' + arguments[0])", id)) === after.updatedAt, {
      what: "the synced marker at the portal's version",
    });
  });
});
