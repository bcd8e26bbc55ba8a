// The film and series detail pages as a subscriber uses them in the real window against the local
// portal (titles play from their Xtream addresses): reached from a link, read (title, meta, plot, tabs, facts, similar
// titles), the list button, a similar title and back, Play; a series' seasons and an episode row;
// a title that is gone and a page without a title; the same pages in Arabic. Screenshots of each
// in English and Arabic under build/test-results/screenshots.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openDetail, page, screenshot, startSignedIn, until, waitAdvance, withoutGrants } from "./player-support.mjs";
import { withHooks } from "./catalogue-support.mjs";

const js = (app, script, ...args) => app.driver.executeScript(script, ...args);
const text = (app, css) => js(app, "return (document.querySelector(arguments[0])?.textContent || '').trim()", css);
const shown = (app, css) => js(app, "const e = document.querySelector(arguments[0]); return !!e && !e.hidden && e.getClientRects().length > 0", css);
/** The router's page transition has ended: until then its snapshot covers the page. */
const settled = (app) => until(() => js(app,
  "return !document.documentElement.hasAttribute('data-astro-transition') && document.getAnimations().every((a) => !String(a.effect?.pseudoElement ?? '').startsWith('::view-transition'))"),
{ what: "the page transition to end" });

/** A real click on an element once it is on screen (scrolled to the middle of the view). */
async function click(app, css) {
  await settled(app);
  await until(() => js(app, "const e = document.querySelector(arguments[0]); if (!e || e.hidden || !e.getClientRects().length) return false; e.scrollIntoView({ block: 'center' }); return true", css), { what: `${css} on screen` });
  await (await app.driver.findElement({ css })).click();
}

describe("film and series detail pages", { timeout: 600_000 }, () => {
  let ctx, app, portal, fixtures, catalogue;

  before(async () => {
    ctx = await startSignedIn();
    ({ app, portal, fixtures } = ctx);
    withoutGrants(portal);
    // The catalogue a subscriber has once the app's first warm-up ended (similar titles come from it).
    await withHooks(app, "await (await hooks.catalogLoader()).warmupActive();");
    const api = (q) => fetch(`${portal.urls.http}/player_api.php?username=${portal.demoCode}&password=${portal.demoCode}&${q}`).then((r) => r.json());
    catalogue = {
      film: (await api(`action=get_vod_info&vod_id=${fixtures.movieMp4}`)).movie_data.name,
      series: await api(`action=get_series_info&series_id=${fixtures.series}`),
    };
  });
  after(async () => ctx?.stop());

  /** Follows a link from the page on screen, as a list page's poster would: the router swaps the page in. */
  async function follow(href) {
    const pathname = href.split("?")[0];
    await js(app, "const a = document.createElement('a'); a.href = arguments[0]; a.id = 'qz-test-link'; a.textContent = 'open'; document.querySelector('main').prepend(a);", href);
    await click(app, "#qz-test-link");
    await until(() => js(app,
      "return location.pathname === arguments[0] && !document.getElementById('qz-test-link') && (document.querySelector('.detail-title')?.textContent || '').length > 0",
      pathname), { what: `the page ${href}`, timeout: 20000 });
  }

  /** Screenshots once the router's page transition has ended (its snapshot is not the page). */
  async function shot(name) {
    await settled(app);
    await page(app, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    await screenshot(app, name);
  }

  async function fromSettings(href) {
    await openNeutral();
    await follow(href);
  }

  async function openNeutral() {
    await js(app, "window.__qzLeft = true; location.assign('/settings')");
    await until(() => js(app, "return !window.__qzLeft && location.pathname === '/settings' && document.readyState === 'complete' && !!window.__QZ_SHELL__ && !document.getElementById('qz-app-splash')"), { what: "the settings page", timeout: 30000 });
  }

  it("shows a film reached from a link: its facts, similar titles and list button; a similar title and back; Play", async () => {
    await fromSettings(`/movies/detail?id=${fixtures.movieMp4}`);
    assert.equal(await text(app, "#movie-detail-title"), catalogue.film);
    await until(() => js(app, "return document.activeElement?.id === 'movie-detail-play' && !document.activeElement.disabled"), { what: "the play button focused" });
    assert.equal(await text(app, "#movie-detail-play-label"), "Play");
    assert.match(await text(app, "#movie-detail-meta"), /\d{4}/, "the year leads the meta line");
    await until(async () => !/^Loading/.test(await text(app, "#movie-detail-plot")), { what: "the plot" });

    await until(() => js(app, "return document.querySelectorAll('#movie-detail-similar a[href*=\"/movies/detail\"]').length"), { what: "similar titles" });
    assert.equal(await shown(app, '[data-detail-panel="similar"]'), true, "similar titles open first");
    await click(app, '[data-tab="details"]');
    assert.equal(await shown(app, '[data-detail-panel="details"]'), true);
    assert.equal(await shown(app, '[data-detail-panel="similar"]'), false);
    const facts = await js(app, "return Array.from(document.querySelectorAll('#movie-detail-facts dt')).map((d) => d.textContent.trim())");
    for (const f of ["Genre", "Runtime"]) assert.ok(facts.includes(f), `${f} in ${facts}`);
    await click(app, '[data-tab="similar"]');
    assert.equal(await shown(app, '[data-detail-panel="similar"]'), true);

    await click(app, "#movie-detail-watch");
    await until(() => js(app, "return document.getElementById('movie-detail-watch').getAttribute('aria-pressed') === 'true'"), { what: "the list button on" });
    assert.equal(await text(app, "#movie-detail-watch"), "On your list");
    await shot("detail-film-en.png");
    await click(app, "#movie-detail-watch");
    await until(() => js(app, "return document.getElementById('movie-detail-watch').getAttribute('aria-pressed') === 'false'"), { what: "the list button off" });

    const other = await js(app, "const a = document.querySelector('#movie-detail-similar a[href*=\"/movies/detail\"]'); return new URL(a.href).searchParams.get('id')");
    await click(app, '#movie-detail-similar a[href*="/movies/detail"]');
    await until(() => js(app, "return location.search === '?id=' + arguments[0] && document.querySelector('.detail-title')?.textContent.trim() !== arguments[1]", other, catalogue.film), { what: "the similar title's page" });
    await click(app, "#movie-detail-back");
    await until(async () => (await text(app, "#movie-detail-title")) === catalogue.film && (await js(app, "return location.search")) === `?id=${fixtures.movieMp4}`, { what: "back on the first film" });

    await until(() => js(app, "return !document.getElementById('movie-detail-play').disabled"), { what: "the play button ready" });
    await click(app, "#movie-detail-play");
    await waitAdvance(app, 2, { timeout: 20000 });
    assert.equal(await shown(app, "#movie-detail-player-wrap"), true);
    assert.equal(await shown(app, "#movie-detail-play"), false, "the play button gives way to the player");
  });

  it("lists a series' seasons and episodes, switches season, and plays the episode clicked", async () => {
    await fromSettings(`/series/detail?id=${fixtures.series}`);
    assert.equal(await text(app, "#series-detail-title"), catalogue.series.info.name);
    const seasons = Object.keys(catalogue.series.episodes).sort((a, b) => a - b);
    const seasonTabs = await until(async () => {
      const n = await js(app, "return document.querySelectorAll('#series-season-tabs [data-season]').length");
      return n === seasons.length ? n : null;
    }, { what: "one tab per season" });
    assert.equal(await js(app, "return document.querySelector('[data-tab=\"episodes\"]').getAttribute('aria-selected')"), "true");
    assert.equal(await text(app, "#series-detail-play-label"), "Play S1 E1");
    const rows = () => js(app, "return Array.from(document.querySelectorAll('#series-episode-list [data-episode-id]')).map((r) => r.dataset.episodeId)");
    assert.deepEqual(await rows(), catalogue.series.episodes[seasons[0]].map((e) => String(e.id)));
    await shot("detail-series-en.png");

    const season = seasonTabs >= 2 ? seasons[1] : seasons[0];
    if (seasonTabs >= 2) {
      await click(app, `#series-season-tabs [data-season="${season}"]`);
      const want = catalogue.series.episodes[season].map((e) => String(e.id));
      await until(async () => JSON.stringify(await rows()) === JSON.stringify(want), { what: `season ${season}'s episodes` });
    }
    const episode = catalogue.series.episodes[season][1] ?? catalogue.series.episodes[season][0];
    await click(app, `#series-episode-list [data-episode-id="${episode.id}"] .series-episode__main`);
    await waitAdvance(app, 2, { timeout: 20000 });
    const now = await until(async () => (await shown(app, "#series-now-playing")) && text(app, "#series-now-playing"), { what: "the now-playing line" });
    assert.ok(now.startsWith(`S${season}E${episode.episode_num} · `), now);
    assert.equal(await js(app, "return document.querySelector('[data-now-playing]')?.dataset.episodeId"), String(episode.id));
  });

  it("says so when a title is gone or the address names none", async () => {
    await openDetail(app, "/movies/detail?id=1");
    await until(async () => (await text(app, "#movie-detail-title")) === "This title is no longer available.", { what: "the removed state" });
    assert.equal(await shown(app, "[data-detail-tabs]"), false);
    assert.equal(await shown(app, "#movie-detail-play"), false);
    await shot("detail-removed-en.png");

    await openDetail(app, "/series/detail");
    assert.equal(await text(app, "#series-detail-plot"), "No series was chosen.");
    assert.equal(await js(app, "return document.getElementById('series-detail-play').disabled"), true);
  });

  it("reads right to left in Arabic: the film, the series and the removed title", async () => {
    await page(app, "while (!window.__qzTestHooks) await new Promise((r) => setTimeout(r, 50)); await (await window.__qzTestHooks.i18n()).setLocale('ar');");
    try {
      const arabic = (s) => /[\u0600-\u06FF]/.test(s);
      await fromSettings(`/movies/detail?id=${fixtures.movieMp4}`);
      assert.equal(await js(app, "return document.documentElement.dir"), "rtl");
      await until(async () => arabic(await text(app, "#movie-detail-play-label")), { what: "the Arabic play label" });
      await until(() => js(app, "return document.querySelectorAll('#movie-detail-similar a').length > 0"), { what: "similar titles" });
      await shot("detail-film-ar.png");

      await follow(`/series/detail?id=${fixtures.series}`);
      await until(async () => arabic(await text(app, "#series-detail-play-label")) && (await js(app, "return document.querySelectorAll('#series-episode-list [data-episode-id]').length")) > 0, { what: "the Arabic series page" });
      assert.ok(arabic(await text(app, "#series-season-tabs [data-season]")));
      await shot("detail-series-ar.png");

      await openDetail(app, "/movies/detail?id=1");
      await until(async () => arabic(await text(app, "#movie-detail-title")), { what: "the removed state in Arabic" });
      await shot("detail-removed-ar.png");
    } finally {
      await page(app, "await (await window.__qzTestHooks.i18n()).setLocale('en');");
    }
  });
});
