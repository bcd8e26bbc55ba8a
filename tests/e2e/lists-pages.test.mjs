// The favourites and list pages and the settings page's list editors in the real window against
// the local portal: empty states, cards named from the catalogue across playlists (a removed one
// still shown), kind chips and the "kind" link, the favourites' order changed by drag and by the
// arrow buttons and kept across a restart, a hidden category out of search until unhidden, the
// personal page's downloads tile and offline notice, and the sidebar's account switcher.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";
import { open, until } from "./accounts-support.mjs";
import { click } from "./harness.mjs";
import { withHooks } from "./catalogue-support.mjs";
import { js, openAt, screenshot, startSignedIn } from "./pages-support.mjs";
import { downloadRecords, openAfterVaultMatch, setDownloads, setLocale, setOnline } from "./browse-support.mjs";

/** The cards the page shows. */
function cards(app) {
  return js(app, `
    const grid = document.getElementById("lists-grid");
    return {
      path: location.pathname,
      empty: document.getElementById("lists-empty")?.textContent ?? null,
      count: document.getElementById("lists-count")?.textContent ?? null,
      pressed: document.querySelector("#lists-kinds [aria-pressed='true']")?.dataset.kind ?? null,
      counts: Object.fromEntries([...document.querySelectorAll("#lists-kinds .kit-chip")].map((c) => [c.dataset.kind, Number(c.querySelector(".kit-chip__count").textContent)])),
      cards: grid ? [...grid.querySelectorAll(".lists__card")].map((c) => ({ kind: c.dataset.kind, id: Number(c.dataset.id),
        name: c.querySelector(".lists__name").textContent, playlist: c.querySelector(".lists__playlist").textContent, href: c.getAttribute("href") })) : null };`);
}

/** The favourites order editor's rows per kind. */
function editorRows(app) {
  return js(app, `
    const out = {};
    for (const g of document.querySelectorAll("#favorites-reorder .list-editor__group")) out[g.dataset.kind] = [...g.querySelectorAll(".list-editor__row")].map((r) => Number(r.dataset.id));
    return out;`);
}

/** Opens a settings row's disclosure with a click on its summary. */
async function openDisclosure(app, id) {
  await until(() => js(app, `return !!document.querySelector("#settings-root[data-started]") && document.documentElement.hasAttribute("data-splash-done")`), {
    what: "the settings page started",
  });
  const summary = await until(() => js(app, `return document.querySelector("#${id}-details > summary")`), { what: id });
  await js(app, "arguments[0].scrollIntoView({ block: 'center' })", summary);
  const loadedAt = await js(app, "window.__qzToggles = []; arguments[0].parentElement.addEventListener('toggle', (e) => window.__qzToggles.push(e.target.open)); return performance.timeOrigin", summary);
  await click(app.driver, summary);
  await until(() => js(app, `return document.querySelector("#${id} details").open`), {
    what: `${id} open`,
    timeout: 30000,
  }).catch(async (e) => {
    // Say what the click met: the element at the summary's centre, the toggles seen and whether
    // the page was loaded again meanwhile.
    const at = await js(app, `const r = arguments[0].getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { hit: hit ? hit.tagName + "#" + hit.id + "." + hit.className : null, rect: [r.top, r.height], path: location.pathname,
        reloaded: performance.timeOrigin !== arguments[1], toggles: window.__qzToggles ?? null, active: document.activeElement?.outerHTML.slice(0, 80) };`, summary, loadedAt).catch((x) => x.message);
    throw new Error(`${e.message}: ${JSON.stringify(at)}`);
  });
}

describe("the favourites and list pages", () => {
  let s, cat;

  before(async () => {
    s = await startSignedIn();
    cat = await withHooks(s.app, `
      const c = await hooks.catalogCache();
      const pick = (kind, n) => c.getCached(args[0], kind).data.filter((x) => /^[\\p{L}\\p{N} ]+$/u.test(x.name)).slice(0, n).map((x) => ({ id: x.id, name: x.name, category: x.category }));
      return { live: pick("live", 3), vod: pick("vod", 3), series: pick("series", 2) };`, s.entryId);
  });
  after(async () => s?.stop());

  it("shows the empty states with their way out", async () => {
    const { app } = s;
    for (const [path, title] of [["/favorites", "No favourites yet"], ["/watchlist", "Your list is empty"]]) {
      await openAt(app, path);
      const v = await until(async () => { const v = await cards(app); return v.empty ? v : null; }, { what: `${path} empty` });
      assert.match(v.empty, new RegExp(title));
      if (path === "/favorites") await screenshot(app, "favorites-empty-en.png");
    }
  });

  it("lists favourites across playlists by their catalogue names, with chips; a removed playlist still shows", async () => {
    const { app, entryId } = s;
    await withHooks(app, `
      const prefs = await hooks.prefs();
      await prefs.ensurePrefsLoaded();
      const [id, cat] = args;
      for (const c of cat.live) prefs.toggleFavorite(id, "live", c.id);
      for (const f of cat.vod) prefs.toggleFavorite(id, "vod", f.id);
      prefs.toggleFavorite(id, "series", cat.series[0].id);
      prefs.toggleFavorite("gone-playlist", "vod", 424242, { name: "A film of an old account" });
      prefs.toggleWatchlist(id, "vod", cat.vod[2].id);
      prefs.toggleWatchlist(id, "series", cat.series[1].id);
      await prefs.flushPrefs();`, entryId, cat);
    await open(app, "/favorites");
    let v = await until(async () => { const v = await cards(app); return v.cards?.length ? v : null; }, { what: "the favourites" });
    assert.deepEqual(v.counts, { all: 8, live: 3, vod: 4, series: 1 });
    assert.deepEqual(v.cards.filter((c) => c.kind === "live").map((c) => c.name), cat.live.map((c) => c.name));
    assert.equal(v.cards.find((c) => c.kind === "live").href, `/livetv?channel=${cat.live[0].id}`);
    const gone = v.cards.find((c) => c.id === 424242);
    assert.deepEqual([gone.name, gone.playlist.trim()], ["A film of an old account", "↗ Removed playlist"]);
    // The names from the catalogue are kept with the favourites.
    const kept = await withHooks(app, `return (await hooks.prefs()).getFavoriteMeta(args[0], "vod", args[1])?.name ?? null;`, entryId, cat.vod[0].id);
    assert.equal(kept, cat.vod[0].name);
    await screenshot(app, "favorites-en.png");

    await (await app.driver.findElement({ css: "#lists-kinds .kit-chip[data-kind='live']" })).click();
    v = await until(async () => { const v = await cards(app); return v.pressed === "live" ? v : null; }, { what: "the live chip" });
    assert.deepEqual([...new Set(v.cards.map((c) => c.kind))], ["live"]);
    assert.equal(await js(app, "return location.search"), "?kind=live");

    // The list page, reached with its kind preselected.
    await openAt(app, "/watchlist?kind=series");
    v = await until(async () => { const v = await cards(app); return v.cards ? v : null; }, { what: "the list" });
    assert.equal(v.pressed, "series");
    assert.deepEqual(v.cards.map((c) => c.name), [cat.series[1].name]);
    assert.deepEqual(v.counts, { all: 2, vod: 1, series: 1 });

    await withHooks(app, `await (await hooks.i18n()).setLocale("ar");`);
    await open(app, "/favorites");
    await until(async () => (await cards(app)).cards?.length && (await js(app, "return document.documentElement.dir")) === "rtl", { what: "Arabic favourites" });
    await screenshot(app, "favorites-ar.png");
    await withHooks(app, `await (await hooks.i18n()).setLocale("en");`);
  });

  it("reorders favourites by drag and by the arrows on the settings page, kept across a restart", async () => {
    await open(s.app, "/settings");
    await openDisclosure(s.app, "settings-favorites-order");
    let rows = await until(async () => { const r = await editorRows(s.app); return r.live?.length === 3 ? r : null; }, { what: "the order editor" });
    const live = cat.live.map((c) => c.id);
    assert.deepEqual(rows.live, live);
    await until(async () => (await js(s.app, "return document.getElementById('settings-favorites-order-count').textContent")) === "7 favorites", {
      what: "the count of 7 favorites",
    });
    // Drag the first channel onto the last.
    await js(s.app, `
      const rows = [...document.querySelectorAll("#favorites-reorder [data-kind='live'] .list-editor__row")];
      const dt = new DataTransfer();
      const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
      fire(rows[0], "dragstart"); fire(rows[2], "dragover"); fire(rows[2], "drop"); fire(rows[0], "dragend");`);
    rows = await until(async () => { const r = await editorRows(s.app); return r.live[2] === live[0] ? r : null; }, { what: "the dragged order" });
    assert.deepEqual(rows.live, [live[1], live[2], live[0]]);
    // Up on the first row is impossible; down on it swaps.
    const first = await s.app.driver.findElement({ css: "#favorites-reorder [data-kind='vod'] .list-editor__row [data-move='up']" });
    assert.equal(await first.getAttribute("disabled"), "true");
    await (await s.app.driver.findElement({ css: "#favorites-reorder [data-kind='vod'] .list-editor__row [data-move='down']" })).click();
    rows = await until(async () => { const r = await editorRows(s.app); return r.vod[1] === cat.vod[0].id ? r : null; }, { what: "moved down" });
    await screenshot(s.app, "favorites-order-en.png");
    await withHooks(s.app, `await (await hooks.prefs()).flushPrefs();`);

    await s.restart();
    await open(s.app, "/favorites");
    const v = await until(async () => { const v = await cards(s.app); return v.cards?.length ? v : null; }, { what: "the favourites after a restart" });
    assert.deepEqual(v.cards.filter((c) => c.kind === "live").map((c) => c.id), rows.live);
    assert.deepEqual(v.cards.filter((c) => c.kind === "vod" && c.id !== 424242).map((c) => c.id), rows.vod);
  });

  it("a hidden category leaves search, shows in the editor, and comes back when pressed", async () => {
    const { app, entryId } = s;
    const film = cat.vod.find((f) => /^[\p{L}\p{N} ]+$/u.test(f.name));
    const hide = (on) => withHooks(app, `const p = await hooks.prefs(); await p.ensurePrefsLoaded(); p.setCategoryHidden(args[0], "vod", args[1], args[2]);`, entryId, film.category, on);
    const found = async () => {
      await openAt(app, `/search?q=${encodeURIComponent(film.name)}`);
      return until(() => js(app, `return document.querySelector(".search__body")?.dataset.portal === arguments[0].trim()
        ? { listed: [...document.querySelectorAll("#search-results .search__row")].some((r) => r.getAttribute("href") === arguments[1]) } : null`, film.name, `/movies/detail?id=${film.id}`),
      { what: "the search answer" }).then((x) => x.listed);
    };
    assert.equal(await found(), true);
    await hide(true);
    assert.equal(await found(), false, "hidden: neither the local index nor the portal lists it");
    await open(app, "/settings");
    await openDisclosure(app, "settings-hidden-categories");
    const chip = await until(() => js(app, `return document.querySelector('#hidden-categories .kit-chip[data-category="' + CSS.escape(arguments[0]) + '"]')`, film.category), { what: "the hidden category" });
    assert.equal(await js(app, "return document.getElementById('settings-hidden-categories-count').textContent"), "1 hidden");
    await js(app, "arguments[0].scrollIntoView({ block: 'center' })", chip);
    await chip.click();
    await until(() => js(app, "return document.getElementById('settings-hidden-categories-count').textContent === 'No hidden categories'"), { what: "unhidden" });
    assert.equal(await found(), true);
  });
  it("/my counts the downloads on its tile, and offline leads to them", async () => {
    const { app, entryId } = s;
    const films = cat.vod.map((f) => ({ id: f.id, name: f.name }));
    const tile = () => js(app, "return document.querySelector('#my-tiles [data-tile=downloads] .my__tile-sub')?.textContent ?? null");
    const notice = () => js(app, "const b = document.querySelector('.my [data-offline-downloads]'); return b ? b.getAttribute('href') : null");
    await openAfterVaultMatch(app, "/my");
    await until(async () => (await tile()) === "Nothing ready yet", { what: "no download" });
    // A table of lists and the tile's line for each.
    for (const [done, running, line] of [
      [2, 1, "2 ready · 1 downloading"],
      [0, 2, "0 ready · 2 downloading"],
      [1, 0, "1 ready to watch"],
      [3, 0, "3 ready to watch"],
    ]) {
      await setDownloads(app, downloadRecords(entryId, { done: films.slice(0, done), running: films.slice(done, done + running) }));
      await until(async () => (await tile()) === line, { what: line });
    }
    assert.equal(await notice(), null, "online: no notice");
    await setOnline(app, false);
    assert.equal(await until(notice, { what: "the offline notice" }), "/downloads");
    await setLocale(app, "ar");
    await until(async () => (await tile()) === "3 أعمال جاهزة للمشاهدة", { what: "the Arabic plural" });
    await screenshot(app, "my-offline-ar.png");
    await setLocale(app, "en");
    await setDownloads(app, downloadRecords(entryId, { running: films.slice(0, 1) }));
    await until(async () => (await notice()) === null, { what: "no notice without a finished download" });
    await setOnline(app, true);
    await setDownloads(app, []);
  });

  it("the sidebar's account switcher shows the account, lists it, refreshes it, and closes on Escape and outside", async () => {
    const { app } = s;
    const title = await js(app, "const d = JSON.parse(localStorage.getItem('qz_playlists')); return d.entries.find((e) => e._id === d.selectedId).title");
    const state = () => js(app, `const t = document.getElementById("ps-trigger"), p = document.getElementById("ps-popover");
      return t && { badge: document.getElementById("ps-badge").textContent, title: document.getElementById("ps-title").textContent, expanded: t.getAttribute("aria-expanded"),
        open: p.dataset.open, rows: [...document.querySelectorAll("#ps-list .playlist-card")].map((r) => ({ active: r.dataset.active, title: r.querySelector(".playlist-title").textContent })),
        focus: document.activeElement === t ? "trigger" : document.activeElement?.closest("#ps-popover") ? document.activeElement.className : null }`);
    await openAt(app, "/favorites");
    await until(async () => (await state())?.title === title, { what: "the switcher's account" });
    assert.equal((await state()).badge, "QZ");
    const trigger = await app.driver.findElement({ id: "ps-trigger" });
    await trigger.click();
    let v = await until(async () => { const v = await state(); return v.open === "true" && v.rows.length && v.focus ? v : null; }, { what: "the popover with its list" });
    assert.deepEqual([v.expanded, v.rows, v.focus], ["true", [{ active: "true", title }], "playlist-main"]);
    await screenshot(app, "account-switcher-en.png");
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    v = await until(async () => { const v = await state(); return v.open === "false" ? v : null; }, { what: "closed by Escape" });
    assert.deepEqual([v.expanded, v.focus, await js(app, "return location.pathname")], ["false", "trigger", "/favorites"]);
    await trigger.click();
    await until(async () => (await state()).open === "true", { what: "open again" });
    await (await app.driver.findElement({ css: "main h1" })).click();
    await until(async () => (await state()).open === "false", { what: "closed by a press outside" });
    await trigger.click();
    await until(async () => (await state()).open === "true", { what: "open again" });
    assert.equal(await js(app, "return window.__qzBack()"), "handled");
    await until(async () => (await state()).open === "false", { what: "closed by Back" });
    assert.equal(await js(app, "return location.pathname"), "/favorites");
    await trigger.click();
    await until(async () => (await state()).open === "true", { what: "open again" });
    assert.equal(await js(app, "return document.querySelector('#ps-popover a[href=\"/login\"]').textContent"), "Change activation code");
    await (await app.driver.findElement({ id: "ps-refresh" })).click();
    await until(async () => (await state()).open === "false", { what: "closed by the refresh" });
    await until(() => js(app, "return (document.querySelector('#_qz_toast_container')?.textContent ?? '').includes('Account refreshed')"), { what: "the refresh's toast", timeout: 60000 });
  });
});
