// Shared set-up of the catalogue tests in the real window: page access to the catalogue modules
// (under automation the layout exposes them as window.__qzTestHooks), IndexedDB reads, events.
import { until } from "./harness.mjs";

/** Runs `body` in the page with `hooks` (the module loaders) and `done`. */
export async function withHooks(app, body, ...args) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await runWithHooks(app, body, ...args);
    } catch (e) {
      // The document may still be replaced right after sign-in: run again in the new one.
      if (attempt >= 3 || !/unload|no such window|stale/i.test(String(e?.message ?? e))) throw e;
      await new Promise((r) => setTimeout(r, 500));
    }
  }
}

function runWithHooks(app, body, ...args) {
  return app.run(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     (async () => {
       while (!window.__qzTestHooks || !window.__qzTestHooks.catalogCache) await new Promise((r) => setTimeout(r, 20));
       const hooks = window.__qzTestHooks;
       return await (async (hooks, ...args) => { ${body} })(hooks, ...args);
     })().then((v) => done({ ok: v }), (e) => done({ err: String(e && e.stack || e) }));`,
    ...args,
  ).then((r) => {
    if (r.err) throw new Error(r.err);
    return r.ok;
  });
}

/** {key: {fetchedAt, ttl, count}} of the page's "qz_cache" database. */
export function cacheSummary(app) {
  return app.run(`
    const done = arguments[0];
    const req = indexedDB.open("qz_cache");
    req.onerror = () => done({});
    req.onsuccess = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains("entries")) return done({});
      const out = {};
      const cur = db.transaction("entries").objectStore("entries").openCursor();
      cur.onsuccess = () => {
        const c = cur.result;
        if (!c) { db.close(); return done(out); }
        const v = c.value;
        out[c.key] = { fetchedAt: v.fetchedAt, ttl: v.ttl, count: Array.isArray(v.data) ? v.data.length : null };
        c.continue();
      };
    };`);
}

/** Starts recording the catalogue events of this document. */
export function recordCatalogEvents(app) {
  return app.driver.executeScript(`
    window.__catEvents = [];
    for (const n of ["qz:catalog-warming-start", "qz:catalog-warming-progress", "qz:catalog-warmed", "qz:cache-revalidated"])
      document.addEventListener(n, (e) => window.__catEvents.push({ type: n, detail: e.detail }));`);
}

export function catalogEvents(app) {
  return app.driver.executeScript("return window.__catEvents || []");
}

export async function waitForWarmed(app, timeout = 60000) {
  return until(async () => (await catalogEvents(app)).find((e) => e.type === "qz:catalog-warmed"), { timeout, what: "qz:catalog-warmed" });
}
