// Shared set-up of the browse and hub tests: a signed-in app over the local portal with its
// catalogue loaded, and page helpers that act as a person does (router links, clicks, keys).
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { launch, makeHome, open, quitApp, removeHome, repoRoot, signIn, stablePage, startKeyring, startPortalFor, until } from "./accounts-support.mjs";
import { withHooks } from "./catalogue-support.mjs";

export { Key, open, until, withHooks };

const artifacts = join(repoRoot, "build", "test-results");

/** Signs in to a fresh portal of the given size and waits until the catalogue is in the cache. */
export async function startSignedIn(portalOptions = {}) {
  const home = makeHome();
  let keyring, portal, app;
  const stop = async () => {
    if (app) await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    removeHome(home);
  };
  try {
    keyring = await startKeyring(home);
    let endpointsFile;
    ({ portal, endpointsFile } = await startPortalFor(home, portalOptions));
    app = await launch(home, endpointsFile);
    await signIn(app, portal.demoCode);
    // The operator's account moves the device to the portal's profiles once, with a reload. A
    // move that failed (the portal busy serving a large catalogue) is tried again by the next
    // document, as a person's next page would.
    const remote = () => js(app, "return localStorage.getItem('qz_profiles_mode') === 'remote'").catch(() => false);
    for (let attempt = 0; !(await until(remote, { timeout: 30000, what: "the portal's profiles" }).catch(() => false)); attempt++) {
      if (attempt === 3) throw new Error("the device never moved to the portal's profiles");
      await open(app, "/");
    }
    await stablePage(app);
    await app.driver.manage().setTimeouts({ script: 120000 });
    const entryId = await app.run("const done = arguments[0]; done(JSON.parse(localStorage.getItem('qz_playlists')).selectedId);");
    const counts = await withHooks(app, `
      const r = await (await hooks.catalogLoader()).warmupActive();
      return [r.vod.length, r.series.length];`);
    return { home, portal, app, entryId, films: counts[0], series: counts[1], stop };
  } catch (e) {
    // A failed start leaves no keyring, portal or app behind to keep the test process alive.
    await stop().catch(() => {});
    throw e;
  }
}

export function js(app, script, ...args) {
  return app.driver.executeScript(script, ...args);
}

/** Clicks the first element matching the selector once it exists (the router listens to clicks). */
export async function click(app, selector, what = selector) {
  await until(() => js(app, "const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true;", selector), { what });
}

/** A router navigation, as a click on a link of the page; resolves once the new page has loaded. */
export async function go(app, path) {
  await js(app, `
    window.__qzSwapped = false;
    document.addEventListener("astro:page-load", () => { window.__qzSwapped = true; }, { once: true });
    const a = document.createElement("a");
    a.href = arguments[0];
    document.body.append(a);
    a.click();
    a.remove();`, path);
  await until(
    () => js(app, "return location.pathname + location.search === arguments[0] && window.__qzSwapped !== false && document.readyState === 'complete'", path),
    { what: `page ${path}` },
  );
}

export async function press(app, key, times = 1) {
  for (let i = 0; i < times; i++) await app.driver.actions().sendKeys(key).perform();
}

/** Scrolls the content column to its end (the paged grid and the lazy rows watch this region). */
export function scrollToEnd(app) {
  return js(app, "const s = document.querySelector('.qz-content'); s.scrollTop = s.scrollHeight; return s.scrollTop;");
}

export async function screenshot(app, name) {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, name), Buffer.from(await app.driver.takeScreenshot(), "base64"));
}

/** Screenshots in English and Arabic ("<base>-en.png", "<base>-ar.png"), back in English after. */
export async function screenshotsEnAr(app, base) {
  await js(app, "document.activeElement?.blur()");
  await screenshot(app, `${base}-en.png`);
  await setLocale(app, "ar");
  await screenshot(app, `${base}-ar.png`);
  await setLocale(app, "en");
}

export async function setLocale(app, code) {
  await withHooks(app, `await (await hooks.i18n()).setLocale(args[0]); return true;`, code);
  await until(() => js(app, "return document.documentElement.lang === arguments[0]", code), { what: `locale ${code}` });
  // Texts built by code render again on the locale event; give them a frame to paint.
  await js(app, "return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
}

/** Films of the portal's Xtream list (with category names) and its film categories. */
export async function xtream(portal, action, extra = "") {
  const code = portal.demoCode;
  const r = await fetch(`${portal.urls.http}/player_api.php?username=${code}&password=${code}&action=${action}${extra}`);
  return r.json();
}

/** Replaces the downloads list and announces it, as the downloads client does after a change. */
export function setDownloads(app, records) {
  return js(app, "localStorage.setItem('qz_downloads', JSON.stringify(arguments[0])); document.dispatchEvent(new CustomEvent('qz:downloads-changed'))", records);
}

/**
 * Loads the page as a whole document and waits until its start has matched the downloads list
 * with the vault (a probe record the vault does not hold is dropped), so that records put in
 * place afterwards stay.
 */
export async function openAfterVaultMatch(app, path) {
  await js(app, "localStorage.setItem('qz_downloads', JSON.stringify([{ id: 'vod-probe', kind: 'vod', contentId: 'probe', state: 'done', addedAt: 1 }]))");
  await open(app, path);
  await until(() => js(app, "return !(localStorage.getItem('qz_downloads') ?? '').includes('vod-probe')"), { what: "the downloads list matched with the vault" });
}

/** Finished and unfinished download records of the given films. */
export function downloadRecords(playlistId, { done = [], running = [] }) {
  const record = (f, state, i) => ({ id: `vod-${f.id}`, playlistId, kind: "vod", contentId: String(f.id), name: f.name, state, bytes: 1000, total: 1000, addedAt: 1000 + i });
  return [...done.map((f, i) => record(f, "done", i)), ...running.map((f, i) => record(f, "running", done.length + i))];
}

/** The browser's connectivity events, as the network going away or coming back raises them. */
export function setOnline(app, online) {
  return js(app, "window.dispatchEvent(new Event(arguments[0] ? 'online' : 'offline'))", online);
}
