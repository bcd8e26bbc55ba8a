// Test set-up of the catalogue modules: a fresh page over a fresh in-memory IndexedDB, the local
// portal as the operator, and a signed-in account.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { freshPage, useEndpoints, type TestPortal } from "../accounts/test-env";
import { addEntry } from "../accounts/playlists";
import { keepPanelSession, tryActivationCode } from "../portal/api";
import { __resetPrefsForTests } from "../settings/prefs";
import { __resetCacheForTests, cacheTiming, whenWritten } from "./cache";
import { __resetCategoriesForTests } from "./categories";
import { __resetLoaderForTests, loaderTiming } from "./loader";
import { syncTiming } from "./panel-sync";

export { startTestPortal, type TestPortal } from "../accounts/test-env";

export function freshCataloguePage(endpoints?: Record<string, string>): void {
  freshPage();
  globalThis.indexedDB = new IDBFactory();
  __resetCacheForTests();
  __resetCategoriesForTests();
  __resetLoaderForTests();
  __resetPrefsForTests();
  cacheTiming.now = () => Date.now();
  cacheTiming.idle = () => {};
  syncTiming.now = () => Date.now();
  loaderTiming.now = () => Date.now();
  if (endpoints) useEndpoints(endpoints);
}

/** A new page over the same storage: module memories gone, IndexedDB and local storage kept. */
export async function reloadCataloguePage(): Promise<void> {
  await whenWritten();
  __resetCacheForTests();
  __resetLoaderForTests();
  cacheTiming.idle = () => {};
}

export async function signInToPortal(portal: TestPortal, code = portal.demoCode) {
  const entry = await addEntry({ type: "xtream", title: "Plim TV", serverUrl: portal.endpoints.edge, username: code, password: code });
  await keepPanelSession(await tryActivationCode(code));
  portal.control.clearLog();
  return entry;
}

/** "METHOD /route" of the portal's log, without the route prefixes. */
export function portalCalls(portal: TestPortal): string[] {
  return portal.control
    .log()
    .filter((e) => e.method !== "OPTIONS")
    .map((e) => `${e.method} ${e.path.replace(/^\/api(\/app)?/, "")}`);
}
