// Shared set-up of the catalogue page tests: a signed-in app with its catalogue warmed on a portal
// of its own, screenshots kept under build/test-results/screenshots, and a script runner.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, quitApp, removeHome, repoRoot, signIn, startKeyring, startPortalFor, until } from "./accounts-support.mjs";
import { withHooks } from "./catalogue-support.mjs";

const shots = join(repoRoot, "build", "test-results", "screenshots");

export async function screenshot(app, name) {
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, name), Buffer.from(await app.driver.takeScreenshot(), "base64"));
}

export const js = (app, body, ...args) => app.driver.executeScript(body, ...args);

/** Warms the active playlist's catalogue; answers its id. */
export function warm(app) {
  return withHooks(app, `
    const r = await (await hooks.catalogLoader()).warmupActive();
    if (Object.keys(r.errors).length) throw new Error(JSON.stringify(r.errors));
    return JSON.parse(localStorage.getItem("qz_playlists")).selectedId;`);
}

/** A signed-in app with its catalogue warmed, on its own portal; `restart()` quits and launches it again. */
export async function startSignedIn(opts = {}) {
  const home = makeHome();
  const keyring = await startKeyring(home);
  const { portal, endpointsFile } = await startPortalFor(home, opts);
  const s = { home, keyring, portal, app: await launch(home, endpointsFile) };
  await signIn(s.app, portal.demoCode);
  s.entryId = await warm(s.app);
  s.restart = async () => {
    await quitApp(s.app);
    s.app = await launch(home, endpointsFile);
  };
  s.stop = async () => {
    await quitApp(s.app);
    await portal.close();
    await keyring.stop();
    removeHome(home);
  };
  return s;
}

/** Loads an address (path and query) as a whole document and waits for the new document, its splash gone. */
export async function openAt(app, url) {
  await app.driver.executeScript("window.__qzLeft = true; location.assign(arguments[0])", url);
  await until(
    () => js(app, "return !window.__qzLeft && location.pathname + location.search === arguments[0] && document.readyState === 'complete' && !!window.__QZ_SHELL__ && !document.getElementById('qz-app-splash')", url),
    { what: `page ${url}` },
  );
}
