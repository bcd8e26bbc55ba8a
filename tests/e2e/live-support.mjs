// Shared set-up of the live-TV tests: one keyring, one portal and one signed-in app, with helpers
// that read the page the way a person sees it (rows, panels, the video) and, under automation,
// the page's own state and timings (window.__qzLive).
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, open, quitApp, removeHome, repoRoot, signIn, sleep, startKeyring, startPortalFor, until } from "./accounts-support.mjs";

export { open, sleep, until };

export const artifacts = join(repoRoot, "build", "test-results");
mkdirSync(artifacts, { recursive: true });

/** AC-3 decoders ranked off, so AC-3 audio goes through the app's own transcoding proxy. */
export const NO_AC3 = "avdec_ac3:NONE,avdec_ac3_fixed:NONE,a52dec:NONE,avdec_eac3:NONE";

export async function startLive({ env = {}, portalOptions = {} } = {}) {
  const home = makeHome();
  let keyring = null;
  let portal = null;
  let app = null;
  const stop = async () => {
    await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    removeHome(home);
  };
  try {
    keyring = await startKeyring(home);
    let endpointsFile;
    ({ portal, endpointsFile } = await startPortalFor(home, portalOptions));
    app = await launch(home, endpointsFile, { PLIM_TV_TEST_CA: portal.caCert, GST_PLUGIN_FEATURE_RANK: NO_AC3, ...env });
    guardDriver(app.driver);
    await signIn(app, portal.demoCode);
  } catch (e) {
    // What did start is ended, or it would keep the test process alive.
    await stop().catch(() => undefined);
    throw e;
  }
  return { home, keyring, portal, app, fixtures: portal.fixtures, stop };
}

/**
 * A web process stuck in the media engine answers no WebDriver call, and a waiting test would hang
 * until the runner's limit. Every call into the page is bounded; after one goes unanswered the
 * page is taken as hung and later calls fail at once, saying so.
 */
function guardDriver(driver, limitMs = 60_000) {
  let hung = null;
  for (const name of ["executeScript", "executeAsyncScript", "takeScreenshot"]) {
    const call = driver[name].bind(driver);
    driver[name] = (...args) => {
      if (hung) return Promise.reject(new Error(hung));
      let timer;
      const late = new Promise((_, fail) => {
        timer = setTimeout(() => {
          hung = `the page stopped answering (no answer to ${name} in ${limitMs / 1000} s)`;
          fail(new Error(hung));
        }, limitMs);
      });
      return Promise.race([call(...args), late]).finally(() => clearTimeout(timer));
    };
  }
}

/** Opens the live-TV page (a whole document) and waits for its rows. */
export async function openLive(app, query = "") {
  await app.driver.executeScript("window.__qzLeft = true; location.assign(arguments[0])", `/livetv${query}`);
  await until(
    () => app.driver.executeScript("return !window.__qzLeft && location.pathname === '/livetv' && document.readyState === 'complete' && !!window.__QZ_SHELL__ && !document.getElementById('qz-app-splash')"),
    { timeout: 30000, what: "the live-TV page" },
  );
  await until(() => app.driver.executeScript("return !!window.__qzLive && document.querySelectorAll('#list .channel-row[data-channel-id]').length > 0"), {
    timeout: 60000,
    what: "the channel rows",
  });
}

export function liveState(app) {
  return app.driver.executeScript("return window.__qzLive && window.__qzLive.state()");
}

export function tunes(app) {
  return app.driver.executeScript("return window.__qzLive ? window.__qzLive.tunes() : []");
}

/** Shortens some of the page's waits for this document (the names of window.__qzLive.timing). */
export function setTiming(app, patch) {
  return app.driver.executeScript("Object.assign(window.__qzLive.timing, arguments[0])", patch);
}

export function resetTiming(app) {
  return app.driver.executeScript("Object.assign(window.__qzLive.timing, JSON.parse(JSON.stringify(window.__qzLive.defaults)))");
}

/** The video's clock and size as the page's element reports them. */
export function videoFacts(app) {
  return app.driver.executeScript(`
    const v = document.querySelector("#player-wrap video");
    if (!v) return null;
    return { t: v.currentTime, paused: v.paused, ready: v.readyState, w: v.videoWidth, h: v.videoHeight, error: v.error ? v.error.code : null };`);
}

/** Waits until the video's clock advances by `seconds` within `within` ms; a timeout says what the page showed. */
export async function playsFor(app, seconds, within) {
  try {
    const first = await until(async () => {
      const v = await videoFacts(app);
      return v && v.t > 0 && !v.paused ? v : null;
    }, { timeout: within, what: "the video to start" });
    const t0 = Date.now();
    return await until(async () => {
      const v = await videoFacts(app);
      return v && v.t - first.t > seconds ? { advanced: v.t - first.t, ms: Date.now() - t0 } : null;
    }, { timeout: Math.max(1000, within), interval: 250, what: `the video to advance ${seconds} s` });
  } catch (e) {
    const seen = await app.driver
      .executeScript(
        `const p = document.querySelector("[data-playback-failure]");
         return { state: window.__qzLive && window.__qzLive.state(), tunes: window.__qzLive && window.__qzLive.tunes().slice(-4),
           failure: p && p.textContent, overlay: (document.querySelector(".tuning-overlay") || {}).textContent || null };`,
      )
      .catch(() => null);
    e.message += ` (video ${JSON.stringify(await videoFacts(app).catch(() => null))}, page ${JSON.stringify(seen)})`;
    throw e;
  }
}

/** Clicks the play button of a channel's row, scrolling the list to it first. */
export async function clickRow(app, id) {
  await until(
    () =>
      app.driver.executeScript(
        `const id = arguments[0];
         const row = document.querySelector('#list .channel-row[data-channel-id="' + id + '"] .play-btn');
         if (!row) { document.querySelector("#search").value = ""; return false; }
         row.scrollIntoView({ block: "center" });
         row.click();
         return true;`,
        id,
      ),
    { what: `the row of channel ${id}` },
  );
}

/** Types keys as a person would, on the page itself (not in a field). */
export async function pressKeys(app, keys) {
  await app.driver.executeScript("if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur()");
  await app.driver.actions().sendKeys(...keys).perform();
}

export async function screenshot(app, name) {
  writeFileSync(join(artifacts, name), Buffer.from(await app.driver.takeScreenshot(), "base64"));
}

/** The failure panel's texts, or null. */
export function failurePanel(app) {
  return app.driver.executeScript(`
    const p = document.querySelector("[data-playback-failure]");
    if (!p) return null;
    return { title: p.querySelector(".playback-failure__title").textContent, reason: p.querySelector("[data-failure-reason]").textContent,
      buttons: Array.from(p.querySelectorAll("button")).map((b) => b.dataset.action) };`);
}

/** ffmpeg processes started by the app (its descendants). */
export async function converterPids(app) {
  const { execFileSync } = await import("node:child_process");
  const pid = await app.appPid();
  if (!pid) return [];
  const kids = (p) => {
    try {
      return execFileSync("pgrep", ["-P", String(p)]).toString().trim().split("\n").map(Number).filter(Boolean);
    } catch {
      return [];
    }
  };
  const out = [];
  const walk = (p) => {
    for (const k of kids(p)) {
      let comm = "";
      try {
        comm = execFileSync("ps", ["-o", "comm=", "-p", String(k)]).toString().trim();
      } catch {
        /* gone */
      }
      if (/ffmpeg/.test(comm)) out.push(k);
      walk(k);
    }
  };
  walk(pid);
  return out;
}
