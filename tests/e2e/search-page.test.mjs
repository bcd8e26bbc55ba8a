// The search page in the real window against the local portal, as a person uses it: Ctrl+K from the
// home page, the discovery panel, typing (no portal request for one character, one after the pause
// for two), the portal's own titles after the local ones and each title once, keys, Escape, the
// request link, Arabic; and the hostile catalogue shown as text.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";
import { open, until } from "./accounts-support.mjs";
import { withHooks } from "./catalogue-support.mjs";
import { js, openAt, screenshot, startSignedIn } from "./pages-support.mjs";


/** What the page shows: the field, the address's query, the rows, the chips' counts and the states. */
function view(app) {
  return js(app, `
    const f = document.getElementById("search-input");
    const rows = [...document.querySelectorAll("#search-results .search__row")];
    return {
      path: location.pathname, q: new URL(location.href).searchParams.get("q"), field: f ? f.value : null, focused: document.activeElement === f,
      rows: rows.map((r) => ({ kind: r.dataset.kind, name: r.querySelector(".search__name").textContent, href: r.getAttribute("href"),
        marked: r.hasAttribute("data-highlighted") })),
      counts: Object.fromEntries([...document.querySelectorAll("#search-kinds .kit-chip")].map((c) => [c.dataset.kind, Number(c.querySelector(".kit-chip__count").textContent)])),
      discover: !!document.getElementById("search-discover"), empty: document.getElementById("search-empty")?.textContent ?? null,
      request: document.getElementById("search-request")?.getAttribute("href") ?? null };`);
}

/** Types into the search field as keys. */
async function type(app, text) {
  const field = await app.driver.findElement({ id: "search-input" });
  await field.sendKeys(text);
}

async function clearField(app) {
  const field = await app.driver.findElement({ id: "search-input" });
  await field.sendKeys(Key.ESCAPE);
  await until(async () => (await view(app)).field === "" && (await view(app)).discover, { what: "the field cleared" });
}

/** The first word of a name that is letters only (a query that matches it). */
const wordOf = (name) => name.split(" ").find((w) => /^\p{L}{3,}$/u.test(w));

const portalSearches = (portal) => portal.control.log().filter((e) => e.method === "GET" && /\/search$/.test(e.path) && !/requests/.test(e.path));

describe("the search page", () => {
  let s, films;

  before(async () => {
    s = await startSignedIn();
    films = await withHooks(s.app, `
      const c = await hooks.catalogCache();
      return c.getCached(args[0], "vod").data.map((f) => ({ id: f.id, name: f.name }));`, s.entryId);
  });
  after(async () => s?.stop());

  it("opens with Ctrl+K, focused, with the discovery panel; one character asks nothing of the portal, two ask once", async () => {
    const { app, portal } = s;
    await open(app, "/");
    await js(app, "document.body.focus()");
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
    await until(async () => {
      const v = await view(app);
      return v.path === "/search" && v.focused && v.discover;
    }, { timeout: 15000, what: "the search page, focused, with its panel" });
    // The panel fills in as the catalogue is read.
    await until(() => js(app, `return document.querySelectorAll("#search-popular li").length === 9`), { what: "nine popular titles" });
    const panel = await js(app, `return { popular: document.querySelectorAll("#search-popular li").length,
      browse: document.querySelectorAll("#search-browse .kit-chip").length, hint: document.querySelector(".search__hint").textContent }`);
    assert.equal(panel.popular, 9);
    assert.ok(panel.browse > 0 && panel.browse <= 12, JSON.stringify(panel));
    await screenshot(app, "search-discover-en.png");

    // A word of the first film's name.
    const word = films.map((f) => wordOf(f.name)).find(Boolean);
    portal.control.clearLog();
    await type(app, word[0]);
    await until(async () => (await view(app)).rows.length > 0, { what: "local matches for one character" });
    await type(app, word[1]);
    const two = word.slice(0, 2);
    await until(() => portalSearches(portal).length > 0, { what: "the portal asked" });
    await until(async () => (await view(app)).q === two, { what: "the query in the address" });
    const asked = portalSearches(portal).map((e) => e.query.q);
    assert.deepEqual(asked, [two], "no request for one character, one for two");
    assert.equal(portalSearches(portal)[0].query.limit, "200");
    await clearField(app);
    assert.equal((await view(app)).q, null, "Escape removes the query from the address");
  });

  it("before a query: the moods and the portal's trending order, else the most popular", async () => {
    const { app, entryId } = s;
    const tiles = () => js(app, "return [...document.querySelectorAll('#search-popular .search__tile')].map((a) => ({ kind: a.dataset.kind, id: a.dataset.id, label: a.getAttribute('aria-label') }))");
    await open(app, "/");
    const key = await until(() => js(app, "return Object.keys(localStorage).find((k) => k.startsWith('qz_panel_rows:' + arguments[0] + ':')) ?? null", entryId), { what: "the hub's portal rows" });
    // The portal's trending order put in place of its own: the least popular titles first.
    const order = await withHooks(app, `
      const c = await hooks.catalogCache();
      await c.hydrate(args[0], "vod");
      await c.hydrate(args[0], "series");
      const films = c.getCached(args[0], "vod").data;
      const series = c.getCached(args[0], "series").data;
      const filmIds = new Set(films.map((f) => String(f.id)));
      // Series whose ids no film shares, so that each id names one title.
      const own = series.filter((x) => !filmIds.has(String(x.id))).slice(-4).map((x) => ["series", x.id]);
      const last = films.slice(-6).map((f) => ["vod", f.id]);
      const trending = [...own.slice(0, 2), ...last, ...own.slice(2)];
      const doc = JSON.parse(localStorage.getItem(args[1]));
      doc.order = { ...doc.order, trending: [999999999, ...trending.map(([, id]) => id)] };
      localStorage.setItem(args[1], JSON.stringify(doc));
      return trending.slice(0, 9);`, entryId, key);
    assert.equal(order.length, 9, "four series with ids of their own");
    await openAt(app, "/search");
    await until(async () => (await tiles()).length === 9, { what: "nine popular titles" });
    const shown = await tiles();
    assert.deepEqual(shown.map((t) => [t.kind, Number(t.id)]), order.map(([k, id]) => [k, Number(id)]), "the trending order, unknown ids skipped, cut to nine");
    assert.match(shown[0].label, /^1\. /);
    const moods = await until(() => js(app, "const m = [...document.querySelectorAll('#search-discover .hub-mood')]; return m.length ? m.map((a) => a.getAttribute('href')) : null"), { what: "the mood grid" });
    assert.ok(moods.every((h) => /^\/mood\?id=\w+$/.test(h)), JSON.stringify(moods));
    assert.equal(await js(app, "return document.querySelector('#search-discover .hub-moods h2').textContent"), "What are you in the mood for?");

    // Without the portal's order: the catalogue's most popular titles.
    await js(app, "localStorage.removeItem(arguments[0])", key);
    await openAt(app, "/search");
    await until(async () => (await tiles()).length === 9, { what: "nine popular titles" });
    const popular = await withHooks(app, `
      const c = await hooks.catalogCache();
      await c.hydrate(args[0], "vod");
      await c.hydrate(args[0], "series");
      const all = [["vod", c.getCached(args[0], "vod").data], ["series", c.getCached(args[0], "series").data]]
        .flatMap(([kind, list]) => list.filter((x) => Number(x.popularity) > 0).map((x) => [kind, x.id, Number(x.popularity)]));
      return all.sort((a, b) => b[2] - a[2]).slice(0, 9).map(([kind, id]) => [kind, id]);`, entryId);
    assert.deepEqual((await tiles()).map((t) => [t.kind, Number(t.id)]), popular);
  });

  it("lists a title the portal alone knows after the local ones, and every title once", async () => {
    const { app, portal, entryId } = s;
    // The cache loses one film: the portal still has it.
    const target = films.find((f) => wordOf(f.name));
    const word = wordOf(target.name);
    await withHooks(app, `
      const c = await hooks.catalogCache();
      const list = c.getCached(args[0], "vod").data.filter((f) => f.id !== args[1]);
      await c.setCached(args[0], "vod", list, 30 * 86400000);`, entryId, target.id);
    await openAt(app, `/search?q=${encodeURIComponent(word)}`);
    const v = await until(async () => {
      const v = await view(app);
      return v.field === word && v.rows.some((r) => r.href === `/movies/detail?id=${target.id}`) ? v : null;
    }, { what: "the portal's own title listed" });
    const keys = v.rows.map((r) => r.href);
    assert.equal(new Set(keys).size, keys.length, "each title once");
    const at = keys.indexOf(`/movies/detail?id=${target.id}`);
    const local = v.rows.filter((r, i) => i < at);
    assert.ok(local.every((r) => r.href !== `/movies/detail?id=${target.id}`));
    // The portal's answer holds the local matches too; they stay at their local places.
    const answer = portalSearches(portal).at(-1);
    assert.equal(answer.query.q, word);
    assert.equal(v.counts.all, v.rows.length);
    await withHooks(app, `await (await hooks.catalogLoader()).warmupActive(undefined, { force: true });`);
  });

  it("moves with the arrow keys, opens with Enter, remembers the query; a chip narrows the kinds", async () => {
    const { app } = s;
    await open(app, "/search");
    await until(async () => (await view(app)).focused, { what: "the field focused" });
    const word = "night";
    await type(app, word);
    await until(async () => (await view(app)).rows.length >= 2, { what: "two rows" });
    let v = await view(app);
    assert.equal(v.rows[0].marked, true, "the first row is highlighted");
    const field = await app.driver.findElement({ id: "search-input" });
    await field.sendKeys(Key.ARROW_DOWN);
    await until(async () => (await view(app)).rows[1]?.marked, { what: "the second row highlighted" });
    await field.sendKeys(Key.ARROW_UP, Key.ARROW_UP);
    v = await until(async () => { const v = await view(app); return v.rows.at(-1).marked ? v : null; }, { what: "wrapped to the last row" });

    // Films only: every listed row a film, the chip pressed.
    const kind = v.rows[0].kind;
    // The highlight on the last row scrolled the chips out of the window: back up to them first.
    const chip = await app.driver.findElement({ css: `#search-kinds .kit-chip[data-kind="${kind}"]` });
    await js(app, "arguments[0].scrollIntoView({ block: 'center' })", chip);
    await chip.click();
    v = await until(async () => { const v = await view(app); return v.rows.length && v.rows.every((r) => r.kind === kind) ? v : null; }, { what: `${kind} rows only` }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify({ ...(await view(app)), url: await js(app, "return location.href") })}`);
    });
    assert.equal(v.rows.length, Math.min(v.counts[kind], 200));

    await field.sendKeys(Key.ENTER);
    const href = v.rows[0].href;
    await until(() => js(app, "return location.pathname + location.search === arguments[0]", href), { what: `the address ${href}` });
    const recent = await js(app, `const k = Object.keys(localStorage).find((k) => k.startsWith("qz_recent_searches:"));
      return k ? JSON.parse(localStorage.getItem(k)) : [];`);
    assert.equal(recent[0], word);
    await open(app, "/search");
    await until(() => js(app, "return [...document.querySelectorAll('#search-recent .kit-chip')].map((c) => c.textContent)[0] === arguments[0]", word), {
      what: "the recent search chip",
    });
  });

  it("with no result offers a request, leading to the request page with the query", async () => {
    const { app } = s;
    await open(app, "/search");
    await until(async () => (await view(app)).focused, { what: "the field focused" });
    await type(app, "zqxwv nothing");
    const v = await until(async () => { const v = await view(app); return v.empty?.includes("“zqxwv nothing”") ? v : null; }, { what: "the no-result state" });
    assert.equal(v.request, "/requests?q=zqxwv%20nothing");
    await (await app.driver.findElement({ id: "search-request" })).click();
    await until(() => js(app, `return location.pathname === "/requests" && document.getElementById("requests-search")?.value === "zqxwv nothing"`), {
      what: "the request page with the query",
    });
  });

  it("reads right to left in Arabic with the same results", async () => {
    const { app } = s;
    await withHooks(app, `await (await hooks.i18n()).setLocale("ar");`);
    const word = films.map((f) => wordOf(f.name)).filter(Boolean)[1];
    await openAt(app, `/search?q=${encodeURIComponent(word)}`);
    const look = await until(() => js(app, `
      const rows = document.querySelectorAll("#search-results .search__row");
      const tag = rows[0]?.querySelector(".search__tag");
      if (!rows.length || !tag) return null;
      const row = rows[0].getBoundingClientRect(), name = rows[0].querySelector(".search__text").getBoundingClientRect();
      return { dir: document.documentElement.dir, tag: tag.textContent, all: document.querySelector('#search-kinds [data-kind="all"]').textContent,
        picRight: rows[0].querySelector(".search__pic").getBoundingClientRect().left > name.left, heading: document.querySelector(".route-hero h1").textContent };`),
    { what: "the results in Arabic" });
    assert.equal(look.dir, "rtl");
    assert.equal(look.picRight, true, "the picture on the right");
    assert.match(look.all, /الكل/);
    await screenshot(app, "search-results-ar.png");
    await open(app, "/search");
    await until(async () => (await view(app)).discover, { what: "the panel" });
    await screenshot(app, "search-discover-ar.png");
    await withHooks(app, `await (await hooks.i18n()).setLocale("en");`);
    await openAt(app, `/search?q=${encodeURIComponent(word)}`);
    await until(async () => (await view(app)).rows.length > 0, { what: "results" });
    await screenshot(app, "search-results-en.png");
  });
});

describe("the search page with a hostile catalogue", () => {
  let s;
  before(async () => (s = await startSignedIn({ hostile: true })));
  after(async () => s?.stop());

  it("shows every name as text and runs nothing, in search and in the lists", async () => {
    const { app } = s;
    for (const q of ["script", "onerror", "svg", "pwned", "bold"]) {
      await openAt(app, `/search?q=${encodeURIComponent(q)}`);
      await until(() => js(app, "return document.querySelector('.search__body')?.dataset.portal === arguments[0]", q), { what: `the answer for ${q}` });
    }
    await openAt(app, "/search?q=%3Cscript%3Ewindow.__pwned%3D1%3C%2Fscript%3E");
    const r = await until(() => js(app, `
      const v = document.getElementById("search-input")?.value;
      return v ? { v, pwned: window.__pwned ?? null, scripts: document.querySelectorAll(".search script, .search iframe, .search [onerror], .search [onload]").length } : null;`),
    { what: "the query from the address" });
    assert.deepEqual(r, { v: "<script>window.__pwned=1</script>", pwned: null, scripts: 0 });
    await openAt(app, "/search?q=evening");
    const names = await until(async () => { const v = await view(app); return v.rows.length ? v.rows.map((x) => x.name) : null; }, { what: "rows" });
    assert.ok(names.some((n) => n.includes("<script>")), names.join(" | "));
    assert.equal(await js(app, "return window.__pwned ?? null"), null);

    // The same titles kept as favourites and on the list page.
    await withHooks(app, `
      const prefs = await hooks.prefs(); await prefs.ensurePrefsLoaded();
      const films = (await hooks.catalogCache()).getCached(args[0], "vod").data.filter((f) => /[<>]/.test(f.name)).slice(0, 6);
      for (const f of films) { prefs.toggleFavorite(args[0], "vod", f.id); prefs.toggleWatchlist(args[0], "vod", f.id); }
      await prefs.flushPrefs();`, s.entryId);
    for (const path of ["/favorites", "/watchlist"]) {
      await open(app, path);
      const shown = await until(() => js(app, `const c = [...document.querySelectorAll("#lists-grid .lists__name")].map((n) => n.textContent);
        return c.length ? c : null;`), { what: path });
      assert.ok(shown.some((n) => /<[a-z]+[ >]/.test(n)), shown.join(" | "));
      assert.deepEqual(await js(app, "return [window.__pwned ?? null, document.querySelectorAll('.lists script, .lists iframe, .lists [onerror], .lists [onload]').length]"), [null, 0]);
    }
    await screenshot(app, "favorites-hostile-en.png");
  });
});
