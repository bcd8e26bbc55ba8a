// Every browse page over the portal's hostile catalogue (markup, scripts, quotes and foreign
// schemes in names, categories, plots, audio codes, backdrops, logos, sagas, people, the editors'
// note and team names): no script runs (a canary global stays unset), no address other than
// http(s) or the app's own is requested or linked, and the text shows as written.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { click, go, js, startSignedIn, until } from "./browse-support.mjs";

describe("browse pages over a hostile catalogue", () => {
  let s, app;

  before(async () => {
    s = await startSignedIn({ size: "small", hostile: true });
    ({ app } = s);
  });
  after(async () => s?.stop());

  /** The page's addresses that are neither http(s), nor relative, nor the app's own scheme. */
  const foreignAddresses = () =>
    js(app, `
      const bad = [];
      const ok = (v) => {
        if (!v || v.startsWith("#")) return true;
        try {
          return /^(https?|plim):$/i.test(new URL(v, location.href).protocol);
        } catch {
          return false;
        }
      };
      for (const el of document.querySelectorAll("[src], [href], [srcset], [poster], [style]")) {
        for (const a of ["src", "href", "srcset", "poster"]) {
          const v = el.getAttribute(a);
          if (v !== null && !ok(v)) bad.push(a + "=" + v.slice(0, 60));
        }
        const bg = el.style?.backgroundImage;
        const m = bg && /url\\("?([^")]*)"?\\)/.exec(bg);
        if (m && !ok(m[1])) bad.push("background=" + m[1].slice(0, 60));
      }
      for (const e of performance.getEntriesByType("resource")) if (!/^(https?|plim):/i.test(e.name)) bad.push("request " + e.name.slice(0, 60));
      return bad;`);

  async function check(path, ready) {
    await go(app, path);
    await until(() => js(app, `return (${ready})()`), { what: `content of ${path}`, timeout: 20000 });
    assert.equal(await js(app, "return window.__pwned ?? null"), null, `no script ran on ${path}`);
    assert.deepEqual(await foreignAddresses(), [], `only http(s) addresses on ${path}`);
    const markup = await js(app, `
      const bad = [];
      for (const el of document.querySelectorAll("*")) {
        for (const a of el.getAttributeNames()) if (/^on/i.test(a)) bad.push(el.tagName + "[" + a + "]");
        if (/^(IFRAME|OBJECT|EMBED)$/.test(el.tagName) || (el.tagName === "SCRIPT" && el.textContent.includes("__pwned"))) bad.push(el.tagName);
      }
      return bad;`);
    assert.deepEqual(markup, [], `no markup from the catalogue on ${path}`);
  }

  it("the hub shows hostile names, notes and teams as text", async () => {
    await check("/", "() => document.querySelector('.hub-hero[data-hero-kind]') && document.querySelectorAll('.hub-card').length > 4");
    const texts = await js(app, "return [...document.querySelectorAll('.hub-card__name, .hub-hero__name, .hub-hero__note')].map((e) => e.textContent)");
    assert.ok(texts.some((t) => t.includes("<script>window.__pwned=1</script>") || t.includes("<img src=x")), texts.slice(0, 5).join(" | "));
    await js(app, "document.querySelectorAll('.hub-card').forEach((c) => c.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })))");
    assert.equal(await js(app, "return window.__pwned ?? null"), null);
  });

  it("the libraries, their category picker and the context menu keep hostile text inert", async () => {
    for (const [path, grid] of [["/library", "movie"], ["/library/series", "series"]]) {
      await check(path, `() => document.querySelectorAll('#${grid}-grid .movie-card').length > 0`);
      await click(app, `#${grid}-category-picker-trigger`);
      await until(() => js(app, `return document.getElementById('${grid}-category-picker-dialog').open`), { what: "the picker" });
      const labels = await js(app, `return [...document.querySelectorAll('#${grid}-category-picker-list .kit-cat-row__label')].map((e) => e.textContent)`);
      assert.ok(labels.some((l) => l.includes("<")), `a hostile category name shows as text: ${labels.join(" | ")}`);
      await js(app, `document.getElementById('${grid}-category-picker-dialog').close()`);
      await js(app, `document.querySelector('#${grid}-grid .movie-card').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 100, clientY: 100 }))`);
      await until(() => js(app, "return !!document.getElementById('qz-poster-menu')"), { what: "the poster menu" });
      await js(app, "document.getElementById('qz-poster-menu').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
      assert.equal(await js(app, "return window.__pwned ?? null"), null);
    }
    await js(app, "const s = document.querySelector('[data-sort-menu-button]'); s.click(); document.querySelector('.kit-sort__panel [data-value=az]').click();");
    await until(() => js(app, "return [...document.querySelectorAll('#series-grid .movie-card__title')].some((t) => t.textContent.includes('<'))"), { what: "hostile series names as text" });
    assert.equal(await js(app, "return document.querySelectorAll('.kit-badges *:not(.kit-badge):not(svg):not(svg *)').length"), 0, "badges hold only their own markup");
  });

  it("recently added, top rated, sagas, moods and a hostile person", async () => {
    await check("/recently-added", "() => document.querySelectorAll('[data-browse=recent] .movie-card').length > 0");
    assert.ok(await js(app, "return [...document.querySelectorAll('.movie-card__title')].some((t) => t.textContent.includes('<'))"));
    await check("/top-rated", "() => !!document.querySelector('[data-browse=recent] [data-role=status]').textContent");
    // The sagas come from the portal over the cached films: wait for the one this catalogue names.
    await check("/collection", "() => [...document.querySelectorAll('.saga-tile')].some((t) => t.textContent.includes('<b'))");
    const saga = await js(app, "return [...document.querySelectorAll('.saga-tile')].find((t) => t.textContent.includes('<b'))?.getAttribute('href') ?? null");
    assert.ok(saga, `the saga with a hostile name is listed, as text: ${await js(app, "return document.querySelector('[data-browse=collection]')?.textContent.slice(0, 300)")}`);
    await check(saga, "() => !!document.querySelector('.saga-hero h1')");
    assert.equal(await js(app, "return document.querySelector('.saga-hero h1').textContent"), "<b onmouseover=window.__pwned=1>Saga</b>");
    await check("/mood?id=family", "() => !!document.querySelector('[data-browse=mood] .saga-film, [data-browse=mood] .kit-empty')");
    await check("/person?id=1&name=%3Cscript%3Ewindow.__pwned%3D1%3C%2Fscript%3E", "() => document.getElementById('person-status').hidden || document.getElementById('person-status').textContent !== 'Loading details…'");
    assert.ok((await js(app, "return document.getElementById('person-name').textContent")).includes("<"), "the person's name as text");
    assert.equal(await js(app, "return document.querySelector('#person-photo img') ? document.querySelector('#person-photo img').getAttribute('src') : null"), null, "a javascript: photo is never loaded");
  });
});
