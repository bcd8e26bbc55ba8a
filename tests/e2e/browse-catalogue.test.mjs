// Browsing the local portal's realistic catalogue (6,000 films, 1,200 series) in the real window,
// one launch for every case: the library grids (paging, an empty category, a hidden active
// category, per-profile state, keyboard and Back), the home hub (the featured title's precedence
// with a fixed clock, deferred rows, a 429 honoured, continue watching and up next), the other
// browse pages, and screenshots in English and Arabic.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
  click, downloadRecords, go, js, Key, open, openAfterVaultMatch, press, screenshotsEnAr, scrollToEnd, setDownloads, setLocale, setOnline, startSignedIn, until, withHooks, xtream,
} from "./browse-support.mjs";

const DAY = 86_400_000;

describe("browsing the catalogue", () => {
  let s, app, portal, entryId;

  before(async () => {
    s = await startSignedIn({ size: "realistic" });
    ({ app, portal, entryId } = s);
  });
  after(async () => s?.stop());

  const cards = () => js(app, "return document.querySelectorAll('#movie-grid .movie-card').length");
  const status = () => js(app, "return document.getElementById('movie-list-status').textContent");
  const sentinel = () => js(app, "const s = document.querySelector('#movie-grid .kit-grid__sentinel'); return s ? { tag: s.tagName, text: s.textContent } : null");
  const fmt = (n) => n.toLocaleString("en");
  const gateMode = () => js(app, "return document.querySelector('.pg-backdrop')?.dataset.mode ?? null");

  async function library(path = "/library", grid = "movie") {
    await go(app, path);
    await until(() => js(app, `return !!document.querySelector("#${grid}-grid .movie-card, #${grid}-grid .kit-empty")`), { what: `the ${grid} grid` });
  }

  async function openPicker() {
    await click(app, "#movie-category-picker-trigger");
    await until(() => js(app, "return document.getElementById('movie-category-picker-dialog').open"), { what: "the picker" });
  }

  /** Clicks the picker row of a category (or, with `role`, that row's button). */
  async function clickRow(name, role = null) {
    await until(
      () =>
        js(app, `const row = [...document.querySelectorAll("#movie-category-picker-list [data-value]")].find((r) => r.dataset.value === arguments[0]);
          const target = row && (arguments[1] ? row.querySelector("[data-role='" + arguments[1] + "']") : row);
          if (!target) return false;
          target.click();
          return true;`, name, role),
      { what: `the row of ${name}` },
    );
  }

  async function pickCategory(name) {
    await openPicker();
    await clickRow(name);
    await until(() => js(app, "return !document.getElementById('movie-category-picker-dialog').open"), { what: "the picker to close" });
  }

  /** Film categories of the portal with their number of films, largest first. */
  async function filmCategories() {
    const films = await xtream(portal, "get_vod_streams");
    const categories = await xtream(portal, "get_vod_categories");
    const byId = new Map(categories.map((c) => [String(c.category_id), c.category_name]));
    const counts = new Map();
    for (const f of films) {
      const name = byId.get(String(f.category_id));
      counts.set(name, (counts.get(name) ?? 0) + 1);
    }
    return [...counts].filter(([n]) => n && !n.includes("<")).sort((a, b) => b[1] - a[1]);
  }

  it("shows 60 films per step up to 300, then Load more with the number left", async () => {
    await library();
    assert.equal(await cards(), 60);
    assert.equal(await status(), "");
    assert.deepEqual(await sentinel(), { tag: "DIV", text: `Showing 60 of ${fmt(s.films)}` });
    for (const n of [120, 180, 240, 300]) {
      await scrollToEnd(app);
      await until(async () => (await cards()) === n, { what: `${n} cards` });
    }
    assert.deepEqual(await sentinel(), { tag: "BUTTON", text: `Load more (${fmt(s.films - 300)} left)` });
    await scrollToEnd(app);
    assert.equal(await cards(), 300, "no more cards by scrolling past 300");
    await click(app, "#movie-grid button.kit-grid__sentinel");
    await until(async () => (await cards()) === 360, { what: "360 cards" });
    assert.equal((await sentinel()).text, `Load more (${fmt(s.films - 360)} left)`);
  });

  it("a category with no titles says so and leads back to every category", async () => {
    const categories = await xtream(portal, "get_vod_categories");
    const films = await xtream(portal, "get_vod_streams");
    const used = new Set(films.map((f) => String(f.category_id)));
    const empty = categories.find((c) => !used.has(String(c.category_id)));
    assert.ok(empty, "the portal has an empty film category");
    await library(`/library?cat=${encodeURIComponent(empty.category_name)}`);
    assert.equal(await js(app, "return document.querySelector('#movie-grid .kit-empty__title').textContent"), "No movies in this category.");
    await click(app, "#movie-grid .kit-empty button");
    await until(async () => (await cards()) === 60, { what: "every film again" });
    assert.equal(await js(app, "return location.search"), "");
    assert.equal(await js(app, "return document.getElementById('movie-category-picker-label').textContent"), "All categories");
  });

  it("hiding the active category returns the grid to every category", async () => {
    await library();
    const [category, count] = (await filmCategories())[0];
    await pickCategory(category);
    await until(async () => (await status()) === `${fmt(count)} of ${fmt(s.films)} movies`, { what: "the category's films" });
    assert.equal(await js(app, "return new URLSearchParams(location.search).get('cat')"), category);
    await openPicker();
    await clickRow(category, "hide");
    await until(() => js(app, "return new URLSearchParams(location.search).get('cat') === null"), { what: "the category to reset" });
    assert.equal(await js(app, "return document.getElementById('movie-category-picker-label').textContent"), "All categories");
    assert.ok((await js(app, "return document.querySelector('#_qz_toast_container')?.textContent ?? ''")).includes(`${category} is hidden`));
    await until(async () => (await status()) === `${fmt(s.films - count)} of ${fmt(s.films)} movies`, { what: "the hidden category left out" });
    await click(app, "#movie-category-picker-close");
    await withHooks(app, `(await hooks.prefs()).setCategoryHidden(args[0], "vod", args[1], false); return true;`, entryId, category);
    await until(async () => (await status()) === "", { what: "every film again" });
  });

  it("keeps the category and the order per profile", async () => {
    const profiles = async () => JSON.parse(await js(app, "return localStorage.getItem('qz_profiles')")).profiles;
    const openGate = async (mode) => {
      await until(() => js(app, "return !!document.querySelector('astro-island[component-url*=\"ProfileGate\"]:not([ssr])')"), { what: "the gate island" });
      await until(async () => {
        if ((await gateMode()) === mode) return true;
        await js(app, "document.dispatchEvent(new CustomEvent('qz:open-profiles', { detail: { mode: arguments[0] } }))", mode);
        return (await gateMode()) === mode;
      }, { what: `the gate in ${mode} mode` });
    };
    const switchTo = async (id) => {
      await openGate("pick");
      await js(app, "window.__marker = 1");
      await click(app, `.pg-tile[data-profile-id='${id}']`);
      await until(() => js(app, "return window.__marker !== 1 && document.readyState === 'complete' && !!window.__QZ_SHELL__").catch(() => false), { what: "the profile's page" });
    };
    // The account's own profile, chosen in the picker as a person does.
    const first = (await profiles())[0].id;
    if ((await js(app, "return localStorage.getItem('qz_active_profile')")) !== first) await switchTo(first);
    await library();
    const [category] = (await filmCategories())[1];
    await pickCategory(category);
    await click(app, "[data-sort-menu-button]");
    await click(app, ".kit-sort__panel [data-value='az']");
    await until(() => js(app, "return document.querySelector('[data-sort-menu-label]').textContent === 'A to Z'"), { what: "A to Z" });

    await openGate("manage");
    await click(app, ".pg-add");
    await until(async () => (await gateMode()) === "form", { what: "the editor" });
    await js(app, "const f = document.getElementById('pg-name'); f.value = 'Second'; f.dispatchEvent(new Event('input', { bubbles: true }));");
    await click(app, "#pg-save");
    const second = await until(async () => (await profiles()).find((p) => p.name === "Second"), { what: "the new profile" });
    await until(async () => (await gateMode()) === "pick", { what: "the picker" });
    await switchTo(second.id);
    await open(app, "/library");
    await until(async () => (await cards()) === 60, { what: "the second profile's grid" }).catch(async (e) => {
      throw new Error(`${e.message} ${await js(app, "return JSON.stringify({ url: location.href, active: localStorage.getItem('qz_active_profile'), gate: document.querySelector('.pg-backdrop')?.dataset.mode ?? null, status: document.getElementById('movie-list-status')?.textContent, grid: document.getElementById('movie-grid')?.innerText.slice(0, 300), cards: document.querySelectorAll('#movie-grid .movie-card').length })")}`);
    });
    assert.equal(await js(app, "return document.getElementById('movie-category-picker-label').textContent"), "All categories");
    assert.equal(await js(app, "return document.querySelector('[data-sort-menu-label]').textContent"), "Recently added");

    await switchTo(first);
    await open(app, "/library");
    await until(() => js(app, "return document.getElementById('movie-category-picker-label').textContent === arguments[0]", category), { what: "the first profile's category" }).catch(async (e) => {
      const d = await js(app, "return JSON.stringify({ active: localStorage.getItem('qz_active_profile'), keys: Object.keys(localStorage).filter((k) => k.includes('active_cat') || k.includes('profile')).map((k) => k + '=' + localStorage.getItem(k).slice(0, 80)), label: document.getElementById('movie-category-picker-label').textContent, url: location.href })");
      throw new Error(`${e.message} ${d} first=${first} second=${second.id} category=${category}`);
    });
    // The picker shows its stored category at once; the order follows once the preferences are read.
    await until(() => js(app, "return document.querySelector('[data-sort-menu-label]').textContent === 'A to Z'"), { what: "the first profile's order" });
    await click(app, "[data-sort-menu-button]");
    await click(app, ".kit-sort__panel [data-value='added']");
    await pickCategory("");
  });

  it("reaches every card with the arrow keys; Back closes the dialog and the menu first", async () => {
    // Twelve favourites: the favourites row of the picker gives a grid of a few rows.
    const films = (await xtream(portal, "get_vod_streams")).slice(0, 12).map((f) => f.stream_id);
    await withHooks(app, `const prefs = await hooks.prefs(); await prefs.ensurePrefsLoaded(); for (const id of args[1]) if (!prefs.isFavorite(args[0], "vod", id)) prefs.toggleFavorite(args[0], "vod", id); return true;`, entryId, films);
    await library("/library?cat=__favorites__");
    await until(async () => (await cards()) === 12, { what: "the favourites" });
    const ids = await js(app, "return [...document.querySelectorAll('#movie-grid .movie-card')].map((c) => c.dataset.id)");
    // Spatial navigation starts on an idle moment or the first arrow key.
    await press(app, Key.ARROW_DOWN);
    await until(() => js(app, "return !!window.SpatialNavigation"), { what: "spatial navigation" });
    await js(app, "document.querySelector('#movie-grid .movie-card a').focus()");
    await until(() => js(app, "return !!document.activeElement?.closest('#movie-grid .movie-card')"), { what: "a card with the focus" });
    // The focused element as "card id:element kind" (the link or the star of a card).
    const focused = () => js(app, "const a = document.activeElement; const c = a?.closest('.movie-card'); return c ? c.dataset.id + ':' + (a.dataset.role || a.tagName) : null");
    const card = (f) => f?.split(":")[0] ?? null;
    /** Presses the key until the focus reaches another card; null when it stops moving. */
    const step = async (key) => {
      const start = await focused();
      let at = start;
      for (let i = 0; i < 3; i++) {
        await js(app, "window.__stepFrom = document.activeElement");
        await press(app, key);
        const now = await focused();
        if (!now) await js(app, "window.__stepFrom.focus()"); // left the grid: back to where it was
        if (!now || now === at) return null;
        if (card(now) !== card(start)) return card(now);
        at = now;
      }
      return null;
    };
    const seen = new Set([card(await focused())]);
    // A snake through the grid: across the row, down, back across, down.
    for (let forward = true; ; forward = !forward) {
      for (let next; (next = await step(forward ? Key.ARROW_RIGHT : Key.ARROW_LEFT)); ) seen.add(next);
      const below = await step(Key.ARROW_DOWN);
      if (!below) break;
      seen.add(below);
    }
    assert.deepEqual([...seen].sort(), [...ids].sort(), "every card took the focus");

    await click(app, "#movie-category-picker-trigger");
    await until(() => js(app, "return document.getElementById('movie-category-picker-dialog').open"), { what: "the picker" });
    assert.equal(await js(app, "return window.__qzBack()"), "handled");
    assert.equal(await js(app, "return document.getElementById('movie-category-picker-dialog').open"), false);
    assert.equal(await js(app, "return location.pathname"), "/library");
    await js(app, "document.querySelector('#movie-grid .movie-card').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }))");
    await until(() => js(app, "return !!document.getElementById('qz-poster-menu')"), { what: "the poster menu" });
    assert.equal(await js(app, "return window.__qzBack()"), "handled");
    await until(() => js(app, "return !document.getElementById('qz-poster-menu')"), { what: "the menu to close" });
    assert.equal(await js(app, "return location.pathname"), "/library");
  });

  it("shows the library in English and Arabic", async () => {
    await library("/library/series", "series");
    await until(() => js(app, "return document.querySelectorAll('#series-grid .movie-card').length === 60"), { what: "the series grid" });
    await library("/library");
    // The keyboard's highlight left with the card it framed on the page before.
    assert.equal(await js(app, "return document.getElementById('qz-focus-glide')?.hasAttribute('data-visible') ?? false"), false);
    await screenshotsEnAr(app, "browse-library");
  });

  it("continue watching and up next, newest first", async () => {
    const films = await xtream(portal, "get_vod_streams");
    const series = await xtream(portal, "get_series");
    const [f1, f2] = [films[3], films[5]];
    const [s1, s2] = series.filter((x) => !String(x.name).includes("<")).slice(0, 2);
    const info2 = await xtream(portal, "get_series_info", `&series_id=${s2.series_id}`);
    const seasons = Object.keys(info2.episodes).sort((a, b) => a - b);
    const first = info2.episodes[seasons[0]];
    assert.ok(first.length >= 2, "a season with two episodes");
    const info1 = await xtream(portal, "get_series_info", `&series_id=${s1.series_id}`);
    const ep1 = info1.episodes[Object.keys(info1.episodes)[0]][1];
    await go(app, "/");
    await withHooks(app, `
      const [pl, f1, f2, s1, ep1, s2, info2, last] = args;
      const prefs = await hooks.prefs();
      const cache = await hooks.catalogCache();
      await prefs.ensurePrefsLoaded();
      await cache.setCached(pl, "series_info_" + s2, info2, 604800000);
      const tick = () => new Promise((r) => setTimeout(r, 5));
      prefs.saveProgress(pl, "vod", f1, 600, 6000);
      await tick();
      prefs.saveProgress(pl, "episode", ep1.id, 100, 1000, { seriesId: s1, season: ep1.season, episodeNum: ep1.episode_num });
      await tick();
      prefs.addRecent(pl, "series", s2, "S2");
      prefs.markCompleted(pl, "episode", last.id, { seriesId: s2, season: last.season, episodeNum: last.episode_num });
      await tick();
      prefs.saveProgress(pl, "vod", f2, 60, 6000);
      return true;`, entryId, f1.stream_id, f2.stream_id, s1.series_id, ep1, s2.series_id, info2, first[0]);
    const expected = [String(f2.stream_id), String(first[1].id), String(ep1.id), String(f1.stream_id)];
    await until(async () => JSON.stringify(await js(app, "return [...document.querySelectorAll('[data-strip=hub-continue] .hub-resume')].map((c) => c.dataset.id)")) === JSON.stringify(expected), {
      what: "the continue-watching cards in order",
      timeout: 15000,
    });
    const upNext = await js(app, "const c = document.querySelectorAll('[data-strip=hub-continue] .hub-resume')[1]; return { tag: c.querySelector('.hub-resume__tag')?.textContent, href: c.querySelector('a').getAttribute('href') }");
    assert.equal(upNext.tag, "Up next");
    assert.equal(upNext.href, `/series/detail?id=${s2.series_id}&autoplay=1&episode=${first[1].id}`);
    // The time left, in Arabic: the word for "remaining" in its plain written form, no vowel marks.
    const detail = () => js(app, "return document.querySelector('[data-strip=hub-continue] .hub-resume[data-id=\"' + arguments[0] + '\"] .hub-card__sub')?.textContent ?? null", String(f1.stream_id));
    assert.match(await detail(), /^1h 30m left$/);
    await setLocale(app, "ar");
    const ar = await until(async () => { const d = await detail(); return d && !d.endsWith("left") ? d : null; }, { what: "the Arabic time left" });
    assert.match(ar, /^المتبقي \S/u, ar);
    assert.doesNotMatch(ar, /[\u064B-\u065F]/u, "no vowel marks");
    await setLocale(app, "en");
  });

  it("offline with finished downloads, the hub leads to the downloads page", async () => {
    const films = (await xtream(portal, "get_vod_streams")).slice(0, 3).map((f) => ({ id: f.stream_id, name: f.name }));
    const banner = () => js(app, "const b = document.querySelector('#hub-content [data-offline-downloads]'); return b ? { text: b.textContent, href: b.getAttribute('href'), role: b.getAttribute('role') } : null");
    await openAfterVaultMatch(app, "/");
    await until(() => js(app, "return !!document.querySelector('.hub-hero[data-hero-kind]')"), { what: "the hub" });
    await setDownloads(app, downloadRecords(entryId, { running: films.slice(0, 1) }));
    await setOnline(app, false);
    await until(() => js(app, "return document.querySelectorAll('[data-strip]').length > 0"), { what: "the strips" });
    assert.equal(await banner(), null, "nothing finished: no notice");
    await setDownloads(app, downloadRecords(entryId, { done: films.slice(1), running: films.slice(0, 1) }));
    const shown = await until(banner, { what: "the offline notice" });
    assert.deepEqual(shown, { text: "⬇You're offline. Your downloads still play.", href: "/downloads", role: "status" });
    assert.equal(await js(app, "return document.querySelector('.hub-strips').firstElementChild.matches('[data-offline-downloads]')"), true, "first under the featured title");
    await setLocale(app, "ar");
    await until(async () => (await banner())?.text.includes("غير متصل") ?? false, { what: "the Arabic notice" });
    await setLocale(app, "en");
    await setOnline(app, true);
    await until(async () => (await banner()) === null, { what: "the notice gone once online" });
    await setOnline(app, false);
    await until(banner, { what: "the notice again" });
    await click(app, "#hub-content [data-offline-downloads]");
    await until(() => js(app, "return location.pathname === '/downloads'"), { what: "the downloads page" });
    await setOnline(app, true);
    await setDownloads(app, []);
  });

  it("hub: a live match, else the editors' pick, else the day's pick, with a fixed clock", async () => {
    await open(app, "/");
    const hero = () => js(app, "const h = document.querySelector('.hub-hero[data-hero-kind]'); return h ? { kind: h.dataset.heroKind, id: h.dataset.heroId, eyebrow: h.querySelector('.hub-hero__eyebrow').textContent, note: h.querySelector('.hub-hero__note')?.textContent ?? null } : null");
    await until(async () => (await hero())?.kind === "match", { what: "the live match", timeout: 20000 });
    assert.equal((await hero()).eyebrow, "Match night");
    await until(() => js(app, "return Object.keys(localStorage).some((k) => k.startsWith('qz_panel_rows:'))"), { what: "the portal rows" });

    portal.control.addFault({ method: "GET", path: "/api/app/matches", status: 200, body: { data: { matches: [] } } });
    await withHooks(app, `await (await hooks.portalServices()).fetchMatches(true); return true;`);
    await until(async () => (await hero())?.eyebrow === "This week's pick", { what: "the editors' pick" });
    assert.equal((await hero()).note, "Chosen by our editors");
    portal.control.clearFaults();

    // Past the pick's window: the day's pick, a series on an odd day and a film on the next.
    let t = Date.now() + 3 * DAY;
    if (Math.floor(t / DAY) % 2 === 0) t += DAY;
    const setClock = (ms) => withHooks(app, `
      while (!hooks.hub) { await new Promise((r) => setTimeout(r, 20)); hooks = window.__qzTestHooks; }
      (await hooks.hub()).hubTiming.now = () => args[0];
      document.dispatchEvent(new CustomEvent("qz:editorial-changed", { detail: {} }));
      return true;`, ms);
    const eyebrowAt = (ms) => { const h = new Date(ms).getHours(); return h >= 17 || h < 4 ? "Tonight" : "Today's pick"; };
    await setClock(t);
    await until(async () => (await hero())?.kind === "series", { what: "a series on an odd day" });
    assert.equal((await hero()).eyebrow, eyebrowAt(t));
    const memory = JSON.parse(await js(app, "return localStorage.getItem(arguments[0])", `qz_hub_hero:${entryId}`));
    assert.deepEqual([memory.day, memory.kind, String(memory.id)], [Math.floor(t / DAY), "series", (await hero()).id]);
    await setClock(t + DAY);
    await until(async () => (await hero())?.kind === "vod", { what: "a film on an even day" });
  });

  it("hub: rows below the first two wait until they come near; a 429's retry-after is honoured", async () => {
    await withHooks(app, `for (const k of Object.keys(localStorage)) if (k.startsWith("qz_panel_rows:")) localStorage.removeItem(k); return true;`);
    portal.control.addFault({ method: "GET", path: "/api/app/rows", status: 429, retryAfter: 30, times: 1 });
    const t0 = Date.now();
    await open(app, "/");
    const doc = await until(async () => JSON.parse((await js(app, "return Object.entries(localStorage).find(([k]) => k.startsWith('qz_panel_rows:'))?.[1] ?? 'null'"))), { what: "the rows after a 429" });
    const t1 = Date.now();
    assert.ok(doc.at >= t0 - 600_000 + 30_000 && doc.at <= t1 - 600_000 + 60_000, `next attempt after retry-after and the spread: ${doc.at - (t0 - 600_000)}`);
    portal.control.clearLog();
    await go(app, "/library");
    await go(app, "/");
    await until(() => js(app, "return document.querySelectorAll('[data-strip^=hub-row-] .hub-card').length > 0"), { what: "the rows" });
    assert.equal(portal.control.log({ path: "/api/app/rows" }).filter((e) => e.method === "GET").length, 0, "no request before the back-off ends");
    await withHooks(app, `
      while (!hooks.hub) { await new Promise((r) => setTimeout(r, 20)); hooks = window.__qzTestHooks; }
      (await hooks.hub()).hubTiming.now = () => args[0];
      document.dispatchEvent(new CustomEvent("qz:catalog-warmed", { detail: {} }));
      return true;`, doc.at + 600_000 + 1);
    await until(() => portal.control.log({ path: "/api/app/rows" }).some((e) => e.method === "GET"), { what: "the rows asked again once due" });

    await open(app, "/");
    await until(() => js(app, "return document.querySelectorAll('[data-strip^=hub-row-] .hub-card').length > 0"), { what: "the first rows" });
    const far = await js(app, "return [...document.querySelectorAll('[data-deferred-row]')].filter((d) => d.getBoundingClientRect().top > innerHeight + 900).map((d) => d.dataset.deferredRow)");
    assert.ok(far.length > 0, "some row is far below the window");
    for (const id of far) assert.equal(await js(app, "return document.querySelectorAll(`[data-strip='${arguments[0]}'] .hub-card`).length", id), 0, `${id} waits`);
    for (let i = 0; i < 20 && (await js(app, "return document.querySelectorAll('[data-deferred-row]').length")) > 0; i++) {
      await js(app, "const s = document.querySelector('.qz-content'); s.scrollTop += 600;");
      await until(() => js(app, "return true"));
    }
    await until(() => js(app, "return document.querySelectorAll('[data-deferred-row]').length === 0"), { what: "every row once near" });
    for (const id of far) assert.ok((await js(app, "return document.querySelectorAll(`[data-strip='${arguments[0]}'] .hub-card`).length", id)) >= 4, `${id} rendered`);
  });

  it("shows the hub in English and Arabic", async () => {
    await open(app, "/");
    await until(() => js(app, "return !!document.querySelector('.hub-hero[data-hero-kind]') && document.querySelectorAll('.hub-card').length > 8"), { what: "the hub" });
    await js(app, "document.querySelector('.qz-content').scrollTop = 0");
    await screenshotsEnAr(app, "hub-home");
    await js(app, "document.querySelector('[data-strip=hub-continue]').scrollIntoView()");
    await until(() => js(app, "return document.querySelectorAll('[data-strip^=hub-row-] .hub-card').length > 4"), { what: "the rows in view" });
    await screenshotsEnAr(app, "hub-rows");
  });

  it("browses recently added, top rated, sagas, moods and people; /movies leads to /library", async () => {
    await go(app, "/recently-added");
    await until(() => js(app, "return document.querySelectorAll('[data-browse=recent] .movie-card').length === 200"), { what: "200 recent titles" });
    const total = s.films + s.series;
    assert.equal(await js(app, "return document.querySelector('[data-browse=recent] [data-role=status]').textContent"), `Showing 200 of ${fmt(total)}`);
    await click(app, "[data-browse=recent] .kit-chip[data-value=series]");
    await until(() => js(app, "return [...document.querySelectorAll('[data-browse=recent] .movie-card')].every((c) => c.dataset.kind === 'series')"), { what: "series only" });
    await click(app, "[data-browse=recent] button.kit-grid__sentinel");
    await until(() => js(app, "return document.querySelectorAll('[data-browse=recent] .movie-card').length === 400"), { what: "200 more" });

    await go(app, "/top-rated");
    await until(() => js(app, "return document.querySelectorAll('[data-browse=recent] .movie-card').length > 0"), { what: "top rated" });
    assert.match(await js(app, "return document.querySelector('[data-browse=recent] .movie-card__meta').textContent"), /^[\d,]+ votes$/);

    await go(app, "/collection");
    const saga = await until(() => js(app, "return document.querySelector('.saga-tile')?.getAttribute('href')"), { what: "the sagas" });
    await go(app, saga);
    await until(() => js(app, "return document.querySelectorAll('.saga-films .saga-film').length >= 2"), { what: "a saga's films" });
    assert.match(await js(app, "return document.querySelector('.saga-hero .btn-primary').getAttribute('href')"), /^\/movies\/detail\?id=\d+&autoplay=1$/);
    await go(app, "/collection?id=nope");
    await until(() => js(app, "return document.querySelector('.kit-empty__title')?.textContent === \"This saga isn't available here.\""), { what: "the missing saga" });

    await go(app, "/");
    const mood = await until(() => js(app, "return document.querySelector('.hub-mood')?.getAttribute('href')"), { what: "a mood tile" });
    await go(app, mood);
    await until(() => js(app, "return document.querySelectorAll('[data-browse=mood] .saga-film').length >= 6"), { what: "the mood's titles" });
    await go(app, "/mood?id=nope");
    await until(() => js(app, "return document.querySelector('[data-browse=mood] .kit-empty__title')?.textContent === 'Nothing here for this profile yet.'"), { what: "an unknown mood" });
    assert.equal(await js(app, "return document.querySelector('[data-browse=mood] h1').textContent"), "What are you in the mood for?");

    portal.control.clearLog();
    await go(app, "/person?id=2&name=Some%20One");
    await until(() => js(app, "return document.getElementById('person-status').hidden || document.getElementById('person-status').textContent !== 'Loading details…'"), { what: "the person" });
    assert.ok((await js(app, "return document.querySelectorAll('#person-movies .movie-card, #person-series .movie-card').length")) > 0);
    const people = portal.control.log({ path: "/api/people" });
    assert.equal(people.length, 1);
    const logs = await js(app, "return document.body.innerHTML");
    assert.ok(!logs.includes(portal.demoCode), "the person address is nowhere on the page");
    await go(app, "/person?id=12a");
    await until(() => js(app, "return document.getElementById('person-status').textContent === \"Couldn't load this person.\""), { what: "a refused id" });
    assert.equal(portal.control.log({ path: "/api/people" }).length, 1, "no request for an id with letters");

    await js(app, "location.assign('/movies')");
    await until(() => js(app, "return location.pathname === '/library' && document.readyState === 'complete'").catch(() => false), { what: "the redirect" });
    const redirect = await js(app, "return fetch('/movies/').then((r) => r.text())");
    assert.ok(!/<script/i.test(redirect) && /http-equiv="refresh" content="0;url=\/library"/.test(redirect), redirect);
  });
});
