// The settings page in the real window, signed in against the local portal with the real
// gnome-keyring: search and its disclosures, the deep link, text size and Arabic, the converter
// path with Browse (the desktop's own file chooser, driven through the X display) and Test against
// real ffmpeg, close-to-tray without a tray, the cache, refresh, and sign-out.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { By, Key } from "selenium-webdriver";
import { Select } from "selenium-webdriver/lib/select.js";
import {
  keyringItems,
  launch,
  localStorageDump,
  makeHome,
  quitApp,
  removeHome,
  repoRoot,
  secrets,
  signIn,
  startKeyring,
  startPortalFor,
  until,
} from "./accounts-support.mjs";
import { cacheSummary } from "./catalogue-support.mjs";

const run = promisify(execFile);
const shots = join(repoRoot, "build", "test-results", "screenshots");

async function screenshot(app, name) {
  writeFileSync(join(shots, name), Buffer.from(await app.driver.takeScreenshot(), "base64"));
}

/** Waits until the section list marks `hash` and its highlight has come to rest under it. */
function railAt(app, hash) {
  return until(() => js(app, `
    const link = document.querySelector(".settings-nav a[aria-current='true']");
    const rail = document.querySelector(".settings-nav-rail");
    if (!link || link.hash !== arguments[0] || rail.hidden) return false;
    return Math.abs(rail.getBoundingClientRect().top - link.getBoundingClientRect().top) < 1;`, hash), { what: `the section list at ${hash}` });
}

/** Loads /settings (with an optional fragment) as a whole document and waits for its script. */
async function openSettings(app, hash = "") {
  // A reload, so that a fragment on the same page still loads a new document.
  await app.driver.executeScript("window.__qzLeft = true; history.replaceState(null, '', arguments[0]); location.reload()", `/settings${hash}`);
  await until(
    () =>
      app.driver.executeScript(`return !window.__qzLeft && location.pathname === "/settings"
        && !!document.querySelector("#settings-root[data-started]")
        && document.querySelector("#settings-account-card").dataset.state !== "loading"`),
    { timeout: 20000, what: "the settings page" },
  );
}

const js = (app, body, ...args) => app.driver.executeScript(body, ...args);
const $ = (app, css) => app.driver.findElement(By.css(css));

/** The element, scrolled to the middle of the page (clear of the sticky search box). */
async function inView(app, css) {
  const el = await $(app, css);
  await js(app, `arguments[0].scrollIntoView({ block: "center" })`, el);
  return el;
}

/** What the search left visible: ids of matching rows, open disclosures, the empty line. */
function searchView(app) {
  return js(app, `
    const main = document.querySelector(".settings-main");
    const shown = (el) => el.getClientRects().length > 0;
    return {
      rows: [...main.querySelectorAll("[data-settings-item]")].filter(shown).map((r) => r.id || r.querySelector(".settings-row__title").textContent.trim()),
      advancedOpen: document.getElementById("settings-advanced-details").open,
      empty: document.getElementById("settings-search-empty").hidden ? null : document.querySelector("[data-search-empty-text]").textContent,
      emptyHasImg: !!document.querySelector("#settings-search-empty img"),
      prefix: document.querySelector("[data-settings-item][data-search='match'] .settings-row__title")?.getAttribute("data-search-prefix") ?? null,
    };`);
}

async function typeSearch(app, text) {
  const input = await $(app, "#settings-search-input");
  await input.clear();
  if (text) await input.sendKeys(text);
}

/** Picks an option as a person does (the option is clicked in the opened list), once the
 * control has stopped moving (a text-size change animates the whole page). */
async function choose(app, css, value) {
  const select = await $(app, css);
  let last = "";
  await until(() => js(app, `return !document.documentElement.classList.contains("qz-fontscale-animating")`), { what: "the text size to settle" });
  await js(app, `arguments[0].scrollIntoView({ block: "center" })`, select);
  await until(async () => {
    const now = JSON.stringify(await select.getRect());
    const still = now === last;
    last = now;
    return still;
  }, { interval: 50, what: `${css} to stay in place` });
  await new Select(select).selectByValue(value).catch(async (e) => {
    const over = await js(app, `const r = arguments[0].getBoundingClientRect(); const el = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return [r.x, r.y, r.width, r.height, el && el.outerHTML.slice(0, 120)]`, select);
    throw new Error(`${e.name} ${e.message}: ${JSON.stringify(over)}`);
  });
}

async function openAudioFix(app) {
  await js(app, `document.getElementById("settings-advanced-details").open = true;`);
  const details = await $(app, "#settings-audio-fix-details");
  if (!(await details.getAttribute("open"))) await (await $(app, "#settings-audio-fix-details > summary")).click();
  await until(() => js(app, `return document.querySelector("#settings-ffmpeg-status .settings-status__line") && !document.getElementById("settings-ffmpeg-status").hasAttribute("aria-busy")`), {
    what: "the converter status",
  });
}

/** Empties the converter status, so that the next lines shown are those of the next check. */
const forgetStatus = (app) => js(app, `document.getElementById("settings-ffmpeg-status").replaceChildren()`);

/** The converter status lines once a check has ended: [[text, tone, child elements]]. */
function converterStatus(app) {
  return until(() => js(app, `
      const s = document.getElementById("settings-ffmpeg-status");
      const lines = [...s.querySelectorAll(".settings-status__line")];
      return s.hasAttribute("aria-busy") || !lines.length ? null : lines.map((l) => [l.textContent, l.dataset.tone, l.children.length]);`),
    { timeout: 15000, what: "the converter status" });
}

/**
 * Types a path into the app's own GTK file chooser (its location entry) and presses Open, as a
 * person would. While the chooser is still reading the folder the typed path points into it can
 * let Open pass without answering; a person presses it again, and so does this.
 */
async function chooseFile(title, path) {
  const xdo = (...args) => run("xdotool", args).then((r) => r.stdout.trim());
  const chooser = () => xdo("search", "--onlyvisible", "--name", `^${title}$`).catch(() => "");
  const id = await until(async () => (await chooser()).split("\n")[0], { timeout: 15000, what: "the file chooser" });
  await xdo("windowfocus", "--sync", id);
  await xdo("key", "--clearmodifiers", "ctrl+l");
  await xdo("type", "--delay", "5", path);
  for (let press = 1; ; press++) {
    // The Open button by its mnemonic: a Return could go to the entry's completion instead.
    await xdo("key", "--clearmodifiers", "alt+o");
    const closed = await until(async () => !(await chooser()), { timeout: 3000, what: "the chooser to close" }).catch(() => false);
    if (closed) return;
    if (press === 5) {
      await run("ffmpeg", ["-y", "-loglevel", "error", "-f", "x11grab", "-i", process.env.DISPLAY, "-frames:v", "1", join(shots, `chooser-${Date.now()}.png`)]).catch(() => {});
      throw new Error(`the file chooser did not take ${path}`);
    }
  }
}

describe("the settings page", () => {
  let home, keyring, portal, endpointsFile, app, scratch;

  before(async () => {
    home = makeHome();
    scratch = mkdtempSync(join(tmpdir(), "plim-settings-"));
    mkdirSync(shots, { recursive: true });
    keyring = await startKeyring(home);
    ({ portal, endpointsFile } = await startPortalFor(home));
    app = await launch(home, endpointsFile);
    await signIn(app, portal.demoCode);
    // The lists reach the cache in the background after sign-in.
    await until(async () => {
      const keys = Object.keys(await cacheSummary(app));
      return ["live", "vod", "series"].every((k) => keys.some((key) => key.endsWith(`:${k}`)));
    }, { timeout: 60000, what: "the catalogue in the cache" });
    // As a person gets there: the sidebar's Settings link, swapped in by the client router.
    const origin = await js(app, "return performance.timeOrigin");
    const link = await $(app, ".qz-sidebar a[data-nav-link][href='/settings']");
    await link.click().catch(async (e) => {
      throw new Error(`${e.name}: ${JSON.stringify(await js(app, `const r = arguments[0].getBoundingClientRect(); const el = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return [r.x, r.y, r.width, r.height, el && el.outerHTML.slice(0, 150), document.documentElement.hasAttribute("data-splash-done")]`, link))}`);
    });
    await until(() => js(app, `return location.pathname === "/settings" && !!document.querySelector("#settings-root[data-started]")
      && document.querySelector("#settings-account-card").dataset.state !== "loading"`), { what: "the settings page from the sidebar" });
    assert.equal(await js(app, "return performance.timeOrigin"), origin, "swapped in, not reloaded");
  });

  after(async () => {
    await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    if (home) removeHome(home);
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("shows the account, the version, and every group in the section list", async () => {
    const card = await until(() => js(app, `
      const c = document.getElementById("settings-account-card");
      const text = (s) => c.querySelector(s).hidden ? null : c.querySelector(s).textContent.trim();
      return c.dataset.state === "active" && text("[data-account-updated]") ? {
        name: text("[data-account-name]"), chip: text("[data-account-status]"), expiry: text("[data-account-expiry]"),
        updated: text("[data-account-updated]"), link: text("[data-account-link]"),
      } : null;`), { timeout: 20000, what: "the active account" });
    assert.equal(card.name, "Plim TV");
    assert.equal(card.chip, "Active");
    assert.match(card.expiry, /^(Expires .+ · \d+ days? left|No expiry date)$/);
    assert.match(card.updated, /^Content updated /);
    assert.equal(card.link, "Change activation code");
    assert.match(await (await $(app, "#update-current")).getText(), /^1\.8\.0 \(10800\)$/);
    const nav = await js(app, `return [...document.querySelectorAll(".settings-nav a")].map((a) => [a.hash, a.textContent.trim()])`);
    assert.deepEqual(nav.map(([h]) => h), [
      "#settings-account", "#settings-playback", "#settings-livetv", "#settings-display",
      "#settings-lists", "#settings-storage", "#settings-help", "#settings-advanced",
    ]);
    // Reached from the sidebar: its Settings link is the current entry.
    assert.equal(await js(app, `return document.querySelector(".qz-sidebar a[href='/settings'][aria-current='page']") !== null`), true);
    await railAt(app, "#settings-account");
    await screenshot(app, "settings-en.png");
  });

  it("searches: 1080 finds video quality, a match in Advanced opens it and clearing closes it", async () => {
    await typeSearch(app, "1080");
    let view = await until(async () => {
      const v = await searchView(app);
      return v.rows.includes("settings-quality-row") ? v : null;
    }, { what: "the quality row for 1080" });
    // The version row's value, "1.8.0 (10800)", holds 1080 too: current values are searched.
    assert.deepEqual(view.rows, ["settings-quality-row", "Version"]);
    assert.equal(view.prefix, "Playback & subtitles › ");
    assert.equal(view.advancedOpen, false);

    await typeSearch(app, "overscan");
    view = await until(async () => {
      const v = await searchView(app);
      return v.rows.includes("settings-tv-overscan-row") ? v : null;
    }, { what: "the safe-area row" });
    assert.deepEqual(view.rows, ["settings-tv-overscan-row"]);
    assert.equal(view.advancedOpen, true);
    // Escape in the box clears it, and the disclosure the search opened closes again.
    await (await $(app, "#settings-search-input")).sendKeys(Key.ESCAPE);
    view = await until(async () => {
      const v = await searchView(app);
      return !v.advancedOpen && v.rows.length > 10 ? v : null;
    }, { what: "the search to end" });
    assert.equal(view.empty, null);

    const hostile = `<img src=x onerror="document.title='hit'">`;
    await typeSearch(app, hostile);
    view = await until(async () => {
      const v = await searchView(app);
      return v.empty ? v : null;
    }, { what: "the empty line" });
    assert.equal(view.empty, `No settings match “${hostile}”.`);
    assert.equal(view.emptyHasImg, false);
    assert.deepEqual(view.rows, []);
    await screenshot(app, "settings-search-empty-en.png");
    await (await $(app, "#settings-search-clear")).click();
    assert.equal(await js(app, `return document.activeElement.id`), "settings-search-input");
    assert.equal((await searchView(app)).empty, null);
  });

  it("opens at the Advanced group from its address fragment", async () => {
    await openSettings(app, "#settings-advanced");
    const at = await until(() => js(app, `
      const adv = document.getElementById("settings-advanced");
      const box = adv.closest(".qz-content").getBoundingClientRect();
      const top = adv.getBoundingClientRect().top - box.top;
      const current = document.querySelector(".settings-nav a[aria-current='true']");
      window.__seen = { top, open: document.getElementById("settings-advanced-details").open, current: current?.hash, hash: location.hash, scroll: adv.closest(".qz-content").scrollTop };
      return document.getElementById("settings-advanced-details").open && current && top < 200 ? { top, current: current.hash } : null;`), {
      what: "the Advanced group at the top",
    }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await js(app, "return window.__seen"))}`);
    });
    assert.equal(at.current, "#settings-advanced");
    await openSettings(app);
  });

  it("text size X-Large gives the title bar 2.25rem at 1.5 times the root size", async () => {
    await choose(app, "#settings-font-scale", "1.5");
    const sizes = await until(async () => {
      const s = await js(app, `
        const root = parseFloat(getComputedStyle(document.documentElement).fontSize);
        const bar = document.getElementById("qz-titlebar").getBoundingClientRect().height;
        const base = Math.min(48, Math.max(16, innerWidth * 0.0084));
        return { root, bar, expected: 2.25 * base * 1.5, stored: localStorage.getItem("qz_font_scale"),
                 animating: document.documentElement.classList.contains("qz-fontscale-animating") };`);
      return !s.animating && Math.abs(s.bar - s.expected) < 0.5 ? s : null;
    }, { what: "the title bar at text size 1.5" });
    assert.equal(sizes.stored, "1.5");
    assert.ok(Math.abs(sizes.root - sizes.expected / 2.25) < 0.1, JSON.stringify(sizes));
    await choose(app, "#settings-font-scale", "1");
    await until(() => js(app, `return localStorage.getItem("qz_font_scale") === null && getComputedStyle(document.documentElement).getPropertyValue("--qz-font-scale").trim() === "1"`), {
      what: "the default text size",
    });
  });

  it("switching to Arabic mirrors the page at once", async () => {
    await choose(app, "#settings-locale", "ar");
    const mirrored = await until(() => js(app, `
      const root = document.documentElement;
      const side = document.querySelector(".qz-sidebar").getBoundingClientRect();
      const content = document.querySelector(".qz-content").getBoundingClientRect();
      const nav = document.querySelector(".settings-nav").getBoundingClientRect();
      const main = document.querySelector(".settings-main").getBoundingClientRect();
      return root.dir === "rtl" && root.lang === "ar" && side.left > content.left && nav.left > main.left
        ? { title: document.querySelector(".settings-hero h1").textContent, stored: localStorage.getItem("qz_locale") } : null;`), {
      what: "the mirrored page",
    });
    assert.equal(mirrored.stored, "ar");
    assert.match(mirrored.title, /[\u0600-\u06ff]/);
    await js(app, `document.querySelector(".qz-content").scrollTop = 0`);
    await railAt(app, "#settings-account");
    await screenshot(app, "settings-ar.png");
    await choose(app, "#settings-locale", "en");
    await until(() => js(app, `return document.documentElement.dir === "ltr" && document.querySelector(".settings-hero h1").textContent === "Settings"`), {
      what: "English again",
    });
  });

  it("tests the converter path: real ffmpeg by Browse, then files that are not a converter", async () => {
    await openAudioFix(app);
    const ffmpeg = realpathSync(execFileSync("sh", ["-c", "command -v ffmpeg"]).toString().trim());
    const version = execFileSync(ffmpeg, ["-version"]).toString().split("\n")[0].split(/\s+/)[2];

    // Browse: the desktop's file chooser hands back the path, which is stored and tested.
    await forgetStatus(app);
    await (await inView(app, "#settings-ffmpeg-browse")).click();
    await chooseFile("FFmpeg path", ffmpeg);
    let status = await converterStatus(app);
    assert.deepEqual(status, [[`Ready (${version}, custom path)`, "ok", 0]]);
    assert.equal(await (await $(app, "#settings-ffmpeg-path")).getAttribute("value"), ffmpeg);
    assert.equal((await localStorageDump(app)).qz_ffmpeg_path, ffmpeg);
    assert.equal(await js(app, `return document.getElementById("settings-audio-fix-switch").disabled`), false);

    // Files that are not a converter: the system's ffmpeg stays in use and the reason shows, as text.
    const plain = join(scratch, "ffmpeg-not-executable");
    writeFileSync(plain, "#!/bin/sh\necho 'ffmpeg version 9'\n");
    chmodSync(plain, 0o644);
    const script = join(scratch, "not-a-converter.sh");
    writeFileSync(script, "#!/bin/sh\necho '<b>backup tool</b> 2.1'\n");
    chmodSync(script, 0o755);
    const cases = [
      { path: plain, browse: true, reason: /^PERMISSION|Permission denied/i },
      { path: scratch, browse: false, reason: /Permission denied|Is a directory/i },
      { path: script, browse: false, reason: /not ffmpeg: -version answered "<b>backup tool<\/b> 2\.1"/ },
    ];
    for (const c of cases) {
      await forgetStatus(app);
      if (c.browse) {
        await (await inView(app, "#settings-ffmpeg-browse")).click();
        await chooseFile("FFmpeg path", c.path);
      } else {
        const field = await inView(app, "#settings-ffmpeg-path");
        await field.clear();
        await field.sendKeys(c.path);
        await (await inView(app, "#settings-ffmpeg-test")).click();
      }
      status = await converterStatus(app);
      assert.equal(status.length, 2, `${c.path}: ${JSON.stringify(status)}`);
      assert.deepEqual(status[0], [`Ready (${version}, system)`, "ok", 0]);
      assert.equal(status[1][1], "warn");
      assert.equal(status[1][2], 0, "the reason is text, not markup");
      assert.match(status[1][0], /^The custom FFmpeg path isn't usable \(/);
      assert.match(status[1][0], c.reason, c.path);
      assert.equal((await localStorageDump(app)).qz_ffmpeg_path, c.path);
    }
    await js(app, `document.getElementById("settings-ffmpeg-status").scrollIntoView({ block: "center" })`);
    await screenshot(app, "settings-converter-en.png");

    const field = await inView(app, "#settings-ffmpeg-path");
    await field.clear();
    await forgetStatus(app);
    await (await inView(app, "#settings-ffmpeg-test")).click();
    status = await converterStatus(app);
    assert.deepEqual(status, [[`Ready (${version}, system)`, "ok", 0]]);
    assert.equal((await localStorageDump(app)).qz_ffmpeg_path, undefined);
  });

  it("the close-to-tray switch springs back with a toast when there is no tray", async () => {
    const toggle = await $(app, "#settings-close-to-tray");
    await js(app, `arguments[0].scrollIntoView({ block: "center" })`, toggle);
    assert.equal(await toggle.isSelected(), true, "on by default");
    await toggle.click();
    await until(async () => (await localStorageDump(app)).qz_close_to_tray === "0", { what: "close-to-tray off" });
    assert.equal(await toggle.isSelected(), false);
    await toggle.click();
    const toast = await until(() => js(app, `
      const t = [...document.querySelectorAll("._qz_toast")].find((el) => /close-to-tray/.test(el.textContent));
      return t ? t.textContent : null;`), { what: "the error toast" });
    assert.match(toast, /Couldn't apply the close-to-tray setting/);
    await until(async () => !(await toggle.isSelected()), { what: "the switch to spring back" });
    assert.equal((await localStorageDump(app)).qz_close_to_tray, "0");
  });

  it("clears the catalogue cache, and Refresh content fetches the lists again", async () => {
    const before = await cacheSummary(app);
    assert.ok(Object.keys(before).some((k) => /:(live|vod|series)$/.test(k)), Object.keys(before).join(" "));
    const clear = await $(app, "#settings-cache-clear");
    await js(app, `arguments[0].scrollIntoView({ block: "center" })`, clear);
    await until(() => clear.isEnabled(), { what: "the Clear button" });
    await clear.click();
    const message = await until(() => js(app, `const m = document.getElementById("settings-cache-message"); return m.hidden ? null : m.textContent`), {
      what: "the cleared message",
    });
    assert.match(message, /^Cleared · .+ freed$/);
    assert.deepEqual(await cacheSummary(app), {});
    await until(async () => !(await clear.isEnabled()), { what: "Clear disabled on an empty cache" });

    portal.control.clearLog();
    const refresh = await $(app, "#settings-refresh-active");
    await js(app, `arguments[0].scrollIntoView({ block: "center" })`, refresh);
    await refresh.click();
    await until(() => js(app, `return [...document.querySelectorAll("._qz_toast")].some((el) => el.textContent.includes("Account refreshed"))`), {
      timeout: 60000,
      what: "the refreshed toast",
    });
    const actions = new Set(portal.control.log({ path: "/player_api.php" }).map((e) => e.query.action).filter(Boolean));
    for (const a of ["get_live_streams", "get_vod_streams", "get_series"]) assert.ok(actions.has(a), [...actions].join(" "));
    const after = await cacheSummary(app);
    assert.ok(Object.keys(after).some((k) => /:live$/.test(k)), Object.keys(after).join(" "));
    await until(() => clear.isEnabled(), { what: "Clear enabled again" });
    assert.equal(await refresh.isEnabled(), true);
  });

  it("signs out from the dialog and leaves no secret and no catalogue behind", async () => {
    const open = await $(app, "#settings-signout-open");
    await js(app, `arguments[0].scrollIntoView({ block: "center" })`, open);
    await open.click();
    await until(() => js(app, `return document.getElementById("settings-reset-dialog").open && document.activeElement?.matches("[data-signout-cancel]")`), {
      what: "the dialog with Cancel focused",
    });
    await until(() => js(app, `return document.getElementById("settings-reset-dialog").getAnimations({ subtree: true }).every((a) => a.playState !== "running")`), { what: "the dialog's entrance" });
    await screenshot(app, "settings-signout-en.png");
    await (await $(app, "[data-signout-cancel]")).click();
    await until(() => js(app, `return !document.getElementById("settings-reset-dialog").open && document.activeElement?.id === "settings-signout-open"`), {
      what: "the dialog closed, focus back on the row",
    });
    assert.ok(Object.keys(await secrets(app)).length >= 3, Object.keys(await secrets(app)).join(" "));

    await open.click();
    await until(() => js(app, `return document.getElementById("settings-reset-dialog").open`), { what: "the dialog" });
    await (await $(app, "[data-signout-confirm]")).click();
    await until(() => js(app, `return location.pathname === "/login" && document.readyState === "complete" && !!window.__QZ_SHELL__`), {
      timeout: 20000,
      what: "the sign-in page",
    });
    assert.deepEqual(await secrets(app), {});
    assert.deepEqual(await keyringItems({ service: "tv.plim.desktop.account" }), []);
    assert.deepEqual(await cacheSummary(app), {});
    const local = await localStorageDump(app);
    assert.equal(local.qz_playlists, undefined);
    assert.deepEqual(Object.keys(local).filter((k) => k.startsWith("qz_cache")), []);
  });
});
