// Shared set-up of the player and detail-page tests in the real window: a signed-in app against
// the local portal, and page helpers to open a title, read the player and take screenshots.
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  launch, makeHome, open, quitApp, removeHome, signIn, startKeyring, startPortalFor, until,
} from "./accounts-support.mjs";
import { guardDriver, repoRoot, sleep } from "./harness.mjs";

export { until, sleep, open };
export { knownEngineFaults } from "./engine-faults.mjs";

export const screenshots = join(repoRoot, "build", "test-results", "screenshots");

/**
 * A keyring, the portal (its media prepared), the app signed in with the demo code. `env` goes
 * to the app (the GStreamer rank override, for instance); `endpoints` replace some of the portal's.
 */
export async function startSignedIn({ env = {}, endpoints = null } = {}) {
  const home = makeHome();
  const keyring = await startKeyring(home);
  let portal, app;
  try {
    let endpointsFile;
    ({ portal, endpointsFile } = await startPortalFor(home));
    if (endpoints) writeFileSync(endpointsFile, JSON.stringify({ ...portal.endpoints, ...endpoints }));
    await portal.control.prepareMedia();
    app = await launch(home, endpointsFile, { PLIM_TV_TEST_CA: portal.caCert, ...env });
    guardDriver(app);
    await signIn(app, portal.demoCode);
  } catch (e) {
    // A failed start leaves nothing running: a live portal or keyring would keep the file from ending.
    if (app) await quitApp(app).catch(() => {});
    await portal?.close().catch(() => {});
    await keyring.stop().catch(() => {});
    removeHome(home);
    throw e;
  }
  const fixtures = portal.control.info().fixtures;
  return {
    home, keyring, portal, app, fixtures,
    async stop() {
      await quitApp(app);
      await portal.close();
      await keyring.stop();
      removeHome(home);
    },
  };
}

/** Runs an async page function body; `done` is bound, `player` is the detail page's player handle. */
export function page(app, body, ...args) {
  return app.run(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     (async () => { const player = window.__qzPlayer; ${body} })().then((v) => done({ ok: v }), (e) => done({ err: String(e && e.stack || e) }));`,
    ...args,
  ).then((r) => {
    if (r.err) throw new Error(r.err);
    return r.ok;
  });
}

/** The playing video's state, or null before the player exists. */
export function videoState(app) {
  return app.driver.executeScript(`
    const p = window.__qzPlayer; const v = p && p.getMediaElement();
    if (!v || !v.isConnected) return null;
    const tracks = Array.from(v.textTracks).map((t) => ({ label: t.label, language: t.language, mode: t.mode,
      cues: t.cues ? Array.from(t.cues).map((c) => ({ start: c.startTime, end: c.endTime, text: c.text })) : [] }));
    const ranges = (r) => Array.from({ length: r.length }, (_, i) => [r.start(i), r.end(i)].map((x) => Math.round(x * 10) / 10));
    return { t: v.currentTime, paused: v.paused, src: v.currentSrc || v.src, error: v.error && v.error.code,
      w: v.videoWidth, duration: v.duration, codec: p.codecInfo(), tracks, muted: v.muted,
      ready: v.readyState, network: v.networkState, seeking: v.seeking, buffered: ranges(v.buffered) };`);
}

/** Waits until the video advanced more than `by` seconds past `from` (default: where it is now). */
export async function waitAdvance(app, by, { timeout = 15000, from } = {}) {
  const start = from ?? (await until(async () => {
    const s = await videoState(app);
    return s && s.t > 0 ? s : null;
  }, { timeout, what: "the video to start" })).t;
  let last = null;
  return until(async () => {
    const s = (last = await videoState(app));
    return s && s.t > start + by ? s : null;
  }, { timeout, what: `the video to pass ${(start + by).toFixed(1)} s`, interval: 200 }).catch((e) => {
    const { tracks, ...seen } = last ?? {};
    throw new Error(`${e.message}; last seen: ${JSON.stringify(seen)}`);
  });
}

/** Opens a detail address as a whole document and waits for its title. */
export async function openDetail(app, path) {
  await open(app, path, { ready: "(document.querySelector('.detail-title')?.textContent || '').length > 0", what: `the detail page ${path}`, timeout: 20000 });
}

/** Texts of the toasts on screen. */
export function toasts(app) {
  return app.driver.executeScript("return Array.from(document.querySelectorAll('._qz_toast')).filter((t) => !t.dataset.leaving).map((t) => ({ title: t.querySelector('._qz_toast_title')?.textContent, action: t.querySelector('._qz_toast_action')?.textContent || null }))");
}

/** Sends keys to the focused element through the driver (real key events). */
export async function keys(app, ...sequence) {
  await app.driver.actions({ async: true }).sendKeys(...sequence).perform();
}

export async function screenshot(app, name) {
  mkdirSync(screenshots, { recursive: true });
  writeFileSync(join(screenshots, name), Buffer.from(await app.driver.takeScreenshot(), "base64"));
}

/** Lines of the app's log files that match a pattern. */
export function logLines(app, pattern) {
  const out = [];
  try {
    for (const f of readdirSync(app.logDir)) {
      const p = join(app.logDir, f);
      if (!statSync(p).isFile()) continue;
      for (const line of readFileSync(p, "utf8").split("\n")) if (pattern.test(line)) out.push(line);
    }
  } catch {
    // no log yet
  }
  return out;
}

/** Runs a wait; when it fails, its error carries the video's state and the player's last log lines. */
export async function explained(app, wait) {
  try {
    return await wait;
  } catch (e) {
    const { tracks, ...seen } = (await videoState(app).catch(() => null)) ?? {};
    const lines = logLines(app, /\[qz:(player|movie-detail|series-detail)\]/).slice(-8).map((l) => l.replace(/^\S+ /, ""));
    throw new Error(`${e.message}; video ${JSON.stringify(seen)}; log ${JSON.stringify(lines)}`);
  }
}

/** Stops playback and its faults between cases. */
export async function resetPortal(portal) {
  portal.control.clearFaults();
  portal.control.clearLog();
}

/** Refuses the portal's play grants, so titles play from their Xtream address (MP4, Matroska). */
export function withoutGrants(portal) {
  return portal.control.addFault({ path: "/api/app/play", method: "POST", status: 404, code: "NOT_FOUND" });
}
