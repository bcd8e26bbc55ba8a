// The catalogue-warming strip in the real window while the native job warms the realistic
// catalogue of the local portal: shown during a cold warm-up and hidden after it, and a kind
// that failed offers Retry, which loads it again through a new native job.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, quitApp, removeHome, repoRoot, signIn, startKeyring, startPortalFor, until } from "./accounts-support.mjs";
import { withHooks } from "./catalogue-support.mjs";

const results = join(repoRoot, "build", "test-results");
mkdirSync(results, { recursive: true });

describe("catalogue-warming strip", () => {
  let home, keyring, portal, endpointsFile, app;

  /** A screenshot once the page has painted what its DOM holds now. */
  const screenshot = async (name) => {
    await app.run("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    writeFileSync(join(results, name), Buffer.from(await app.driver.takeScreenshot(), "base64"));
  };

  /** Records, in the page, each change of the strip (with its text) and the catalogue events. */
  const watchStrip = () =>
    app.driver.executeScript(`
      const seen = () => { const s = document.querySelector(".cwi"); return s ? s.textContent : null; };
      window.__strip = { changes: [], events: [], last: seen() };
      if (window.__stripWatched) return;
      window.__stripWatched = true;
      new MutationObserver(() => {
        const now = seen();
        if (now !== window.__strip.last) { window.__strip.changes.push({ at: performance.now(), text: now }); window.__strip.last = now; }
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
      for (const n of ["qz:catalog-warming-start", "qz:catalog-warmed"])
        document.addEventListener(n, (e) => window.__strip.events.push({ at: performance.now(), type: n, detail: e.detail }));`);
  const strip = () => app.driver.executeScript("return window.__strip");
  /** Waits until no warm-up runs and the strip is gone, then empties the catalogue cache. */
  const coldCache = async () => {
    await until(async () => {
      const job = (await app.invoke("warmup_status")).ok;
      return (!job || job.state !== "running") && !(await app.driver.executeScript("return !!document.querySelector('.cwi')"));
    }, { timeout: 30000, what: "a quiet page" });
    await withHooks(app, `await (await hooks.catalogCache()).clearAll(); return true;`);
  };
  // Forced, a warm-up is never the one the loader remembers from the last 1.5 s.
  const warm = (force = false) =>
    withHooks(app, `const r = await (await hooks.catalogLoader()).warmupActive(undefined, { force: args[0] }); return { errors: r.errors, counts: [r.live.length, r.vod.length, r.series.length] };`, force);

  before(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    ({ portal, endpointsFile } = await startPortalFor(home, { size: "realistic" }));
    app = await launch(home, endpointsFile);
    await signIn(app, portal.demoCode);
    // The first warm-up of the signed-in page, whatever it showed.
    await warm();
    await until(
      () => app.driver.executeScript(`return !!document.querySelector('astro-island[component-url*="CatalogWarmingIndicator"]:not([ssr])')`),
      { what: "the strip's island" },
    );
  });

  after(async () => {
    await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    if (home) removeHome(home);
  });

  it("shows during a cold warm-up through the native job and hides 420 ms after it", async () => {
    // A slower portal, so that the lists arrive over a second or more.
    const slow = portal.control.addFault({ path: "/player_api.php", rateBytesPerSec: 2_000_000 });
    await coldCache();
    await watchStrip();
    const r = await warm(true);
    portal.control.removeFault(slow);
    assert.deepEqual(r.errors, {});
    assert.ok(r.counts.every((n) => n > 1000), JSON.stringify(r.counts));
    await until(async () => (await strip()).changes.at(-1)?.text === null, { timeout: 5000, what: "the strip to hide" }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await strip())}`);
    });
    const s = await strip();
    const job = (await app.invoke("warmup_status")).ok;
    assert.deepEqual([job?.force, job?.kinds.map((k) => `${k.kind} ${k.state}`)], [true, ["live ingested", "vod ingested", "series ingested"]], "the lists came from the native job");
    const start = s.events.find((e) => e.type === "qz:catalog-warming-start").at;
    const warmed = s.events.find((e) => e.type === "qz:catalog-warmed").at;
    const shown = s.changes.find((c) => c.text !== null);
    assert.ok(shown && shown.at >= start + 150 && shown.at < warmed, JSON.stringify(s.changes.slice(0, 3)));
    assert.match(shown.text, /^Loading catalog/);
    // While it loads, readouts of bytes or percent; at the end, each kind's count.
    assert.ok(s.changes.some((c) => c.text && /\d+(\.\d)? (KB|MB)|\d+%/.test(c.text)), `a byte or percent readout: ${JSON.stringify(s.changes.map((c) => c.text))}`);
    // Each kind ends with its count (still running up when the strip goes).
    const lastShown = s.changes.filter((c) => c.text !== null).at(-1).text;
    const shownCounts = /Channels([\d,]+)Movies([\d,]+)Series([\d,]+)3\/3$/.exec(lastShown)?.slice(1).map((x) => Number(x.replace(/,/g, "")));
    assert.ok(shownCounts && shownCounts.every((n, i) => n > 0 && n <= r.counts[i]), lastShown);
    const hidden = s.changes.at(-1).at;
    assert.ok(hidden >= warmed + 400, `hidden ${Math.round(hidden - warmed)} ms after`);
  });

  it("keeps showing a kind that failed, with Retry, which loads it through a new native job", async () => {
    const failing = portal.control.addFault({ path: "/player_api.php", query: { action: "get_series" }, status: 500 });
    await coldCache();
    await watchStrip();
    const r = await warm(true);
    assert.deepEqual(Object.keys(r.errors), ["series"]);
    const view = await until(() => app.driver.executeScript(`
      const s = document.querySelector(".cwi"); if (!s) return null;
      const kinds = [...s.querySelectorAll(".cwi-kind")].map((k) => [k.dataset.kind, k.dataset.state, k.querySelector("button")?.textContent ?? null]);
      return { kinds, dismiss: s.querySelector(".cwi-dismiss")?.getAttribute("aria-label") ?? null, role: s.getAttribute("role") };`), { what: "the strip" });
    assert.deepEqual(view, { kinds: [["live", "done", null], ["vod", "done", null], ["series", "error", "Retry"]], dismiss: "Dismiss", role: "status" });
    await screenshot("warming-error-en.png");
    await withHooks(app, `await (await hooks.i18n()).setLocale("ar"); return true;`);
    await until(() => app.driver.executeScript(`return document.documentElement.dir === "rtl" && !/Retry/.test(document.querySelector(".cwi")?.textContent ?? "Retry")`), { what: "the Arabic strip" });
    await screenshot("warming-error-ar.png");
    await withHooks(app, `await (await hooks.i18n()).setLocale("en"); return true;`);

    portal.control.removeFault(failing);
    const jobs = portal.control.log({ path: "/player_api.php" }).filter((e) => e.query.action === "get_series").length;
    await app.driver.executeScript(`document.querySelector('.cwi-kind[data-kind="series"] .cwi-retry').click()`);
    await until(async () => (await strip()).changes.at(-1)?.text === null, { timeout: 30000, what: "the strip to hide after the retry" });
    const texts = (await strip()).changes.map((c) => c.text).filter(Boolean);
    assert.ok(texts.some((t) => /Series/.test(t) && !/Retry/.test(t)), "the series kind pending, then done");
    assert.ok(portal.control.log({ path: "/player_api.php" }).filter((e) => e.query.action === "get_series").length > jobs);
    const cached = await withHooks(app, `const c = await hooks.catalogCache(); const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId;
      await c.hydrate(id, "series"); return c.getCachedRaw(id, "series")?.data?.length ?? 0;`);
    assert.ok(cached > 1000);
  });
});
