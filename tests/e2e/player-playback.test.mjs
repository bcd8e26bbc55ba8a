// Watching in the real window against the local portal: an MP4 film from its Xtream address with
// its two subtitle languages, a Matroska film through the pass-through proxy with its cues, an HLS
// film from a signed grant, an episode; the start given in the address and the resume point; the
// up-next card and "still watching?"; the player's keys; screenshots in English and Arabic.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
  keys, openDetail, page, screenshot, startSignedIn, toasts, until, videoState, waitAdvance, withoutGrants,
} from "./player-support.mjs";
import { Key } from "selenium-webdriver";

const hooks = (app, body, ...args) =>
  page(app, `while (!window.__qzTestHooks) await new Promise((r) => setTimeout(r, 50)); const hooks = window.__qzTestHooks; ${body}`, ...args);

const shownCue = (app) => app.driver.executeScript("return (document.querySelector('.shaka-text-container')?.innerText || '').trim()");
// Library settings the engine merges over its own in a WebDriver session (engine.ts).
const LIBRARY_CONFIG_KEY = "qz:test:player-library-config";
const search = (app) => app.driver.executeScript("return location.search");

describe("watching films and series", () => {
  let ctx, app, portal, fixtures, grantsOff;

  before(async () => {
    ctx = await startSignedIn();
    ({ app, portal, fixtures } = ctx);
  });
  after(async () => ctx?.stop());

  const noGrants = () => (grantsOff ??= withoutGrants(portal));
  const grants = () => {
    if (grantsOff) portal.control.removeFault(grantsOff);
    grantsOff = undefined;
  };

  it("plays an MP4 film from its address, with both subtitle languages, the profile's one chosen and a delay applied", async () => {
    noGrants();
    await hooks(app, `(await hooks.settings()).setSubtitleLanguage("fr");`);
    await openDetail(app, `/movies/detail?id=${fixtures.movieMp4}&autoplay=1`);
    assert.equal(await search(app), `?id=${fixtures.movieMp4}`, "autoplay leaves the address");
    const s = await waitAdvance(app, 5, { timeout: 20000 });
    assert.match(s.src, new RegExp(`/movie/[^/]+/[^/]+/${fixtures.movieMp4}\\.mp4$`));
    const ours = s.tracks.filter((t) => t.label);
    assert.deepEqual(ours.map((t) => [t.label, t.language]), [["English", "eng"], ["French", "fre"]]);
    const french = await until(async () => {
      const t = (await videoState(app)).tracks.find((x) => x.label === "French");
      return t && t.mode !== "disabled" && t.cues.length ? t : null;
    }, { what: "French cues" });
    assert.equal((await videoState(app)).tracks.find((x) => x.label === "English").mode, "disabled");
    const first = french.cues.find((c) => c.text === "Bonjour et bienvenue");
    assert.equal(first.start, 1);
    // Z and X move the subtitles by a tenth of a second.
    await page(app, "player.el().focus();");
    await keys(app, "x", "x", "x");
    await until(async () => {
      const c = (await videoState(app)).tracks.find((x) => x.label === "French").cues.find((x) => x.text === "Bonjour et bienvenue");
      return Math.abs(c.start - 1.3) < 1e-6;
    }, { what: "the cue 0.3 s later" });
    assert.ok((await toasts(app)).some((t) => t.title === "Subtitle delay +0.3s"), JSON.stringify(await toasts(app)));
  });

  it("plays a Matroska film through the pass-through proxy, its text tracks listed and a cue shown", async () => {
    noGrants();
    await hooks(app, `(await hooks.settings()).setSubtitleLanguage("en");`);
    await openDetail(app, `/movies/detail?id=${fixtures.movieMkv}&autoplay=1`);
    const s = await waitAdvance(app, 5, { timeout: 20000 });
    assert.match(s.src, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/stream\.mkv$/);
    assert.deepEqual(s.tracks.filter((t) => t.label).map((t) => t.label), ["English", "Arabic"]);
    await page(app, "player.currentTime(0.5);");
    const text = await until(() => shownCue(app), { what: "a cue on screen", timeout: 15000 });
    assert.match(text, /Hello and welcome|This is the second line|A third line/);
  });

  it("plays an HLS film from its signed grant past 10 s, a slow start left to the engine", async () => {
    grants();
    // A slow start, made certain: the library's stall breaker acts after 50 ms without progress. On
    // this engine a seek issued while the start's own seek is pending never completes (films sat at
    // 0.3 s with everything buffered), so nothing may move the position while the element seeks.
    await app.driver.executeScript("localStorage.setItem(arguments[0], arguments[1])", LIBRARY_CONFIG_KEY, JSON.stringify({ streaming: { stallThreshold: 0.05 } }));
    try {
      await openDetail(app, `/movies/detail?id=${fixtures.movieHls}`);
      await app.driver.executeScript(`
        const native = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "currentTime");
        window.__qzSeeksWhileSeeking = [];
        Object.defineProperty(HTMLMediaElement.prototype, "currentTime", {
          configurable: true,
          get() { return native.get.call(this); },
          set(v) { if (this.seeking) window.__qzSeeksWhileSeeking.push([native.get.call(this), v]); native.set.call(this, v); },
        });`);
      await until(() => app.driver.executeScript("return !document.getElementById('movie-detail-play').disabled"), { what: "the play button ready" });
      await app.driver.findElement({ css: "#movie-detail-play" }).click();
      const s = await until(async () => {
        const v = await videoState(app);
        return v && v.t > 10 ? v : null;
      }, { timeout: 25000, what: "the HLS film past 10 s", interval: 250 });
      assert.match(s.src, /^blob:/);
      assert.equal(s.codec.videoCodec.startsWith("avc1"), true);
      assert.deepEqual(await app.driver.executeScript("return window.__qzSeeksWhileSeeking"), [], "no position set while a seek was pending");
      assert.ok(portal.control.records("grants").some((g) => g.kind === "movie" && g.id === fixtures.movieHls));
    } finally {
      await app.driver.executeScript("localStorage.removeItem(arguments[0])", LIBRARY_CONFIG_KEY);
    }
  });

  it("plays an episode from the series page; the address forgets the episode after use", async () => {
    noGrants();
    await openDetail(app, `/series/detail?id=${fixtures.series}&autoplay=1&episode=${fixtures.episode}`);
    const s = await waitAdvance(app, 5, { timeout: 20000 });
    assert.match(s.src, new RegExp(`/series/[^/]+/[^/]+/${fixtures.episode}\\.`));
    assert.equal(await search(app), `?id=${fixtures.series}`);
    const now = await app.driver.executeScript("return document.querySelector('[data-now-playing]')?.dataset.episodeId");
    assert.equal(now, String(fixtures.episode));
  });

  // Known fault: now and then a progressive film stops advancing although every byte is buffered,
  // the element playing with its ready state at 2 or 4 (about one run of this file in five, with or
  // without load); this case starts that film three times and meets it most often.
  it("starts at the address's t without touching the resume point, and offers the resume point later", { todo: "a progressive film sometimes stalls with all its data buffered (open)" }, async () => {
    noGrants();
    const id = fixtures.movieMp4;
    await openDetail(app, `/movies/detail?id=${id}&autoplay=1`);
    await waitAdvance(app, 0.5, { timeout: 20000 });
    await page(app, "player.currentTime(40); await new Promise((r) => player.one('seeked', r)); player.pause();");
    await until(async () => (await hooks(app, `return (await hooks.prefs()).getProgress(args[0], "vod", args[1])?.position;`, await playlistId(), String(id))) >= 40, { what: "the saved position" });

    await openDetail(app, `/movies/detail?id=${id}&autoplay=1&t=30`);
    const s = await until(async () => {
      const v = await videoState(app);
      return v && v.t >= 30 && !v.paused ? v : null;
    }, { timeout: 20000, what: "playback from 30 s" });
    assert.ok(s.t < 38, String(s.t));
    await waitAdvance(app, 2, { from: s.t });

    await openDetail(app, `/movies/detail?id=${id}`);
    const label = await until(() => app.driver.executeScript(
      "const b = document.getElementById('movie-detail-play'); return !b.hidden && !b.disabled && document.getElementById('movie-detail-play-sub').textContent"), { what: "the resume offer" });
    assert.equal(label, "Continue from 0:40");
    assert.equal(await app.driver.executeScript("return document.getElementById('movie-detail-play-label').textContent"), "Continue");
    await (await app.driver.findElement({ css: "#movie-detail-play" })).click();
    const resumed = await until(async () => {
      const v = await videoState(app);
      return v && !v.paused && v.t > 40 ? v : null;
    }, { timeout: 20000, what: "playback from the resume point" });
    assert.ok(resumed.t < 46, String(resumed.t));
  });

  it("ends an episode with the up-next card that plays the next one, and asks \"still watching?\" after two", async () => {
    noGrants();
    // Two automatic starts and a third countdown need four episodes in one season.
    const { seriesId, episodeId } = await seasonOfFour();
    await openDetail(app, `/series/detail?id=${seriesId}&autoplay=1&episode=${episodeId}&t=57`);
    const card = async () => app.driver.executeScript("const c = document.querySelector('.up-next-card'); return c ? c.innerText : null");
    const nextEpisode = async (from) => until(async () => {
      const id = await app.driver.executeScript("return document.querySelector('[data-now-playing]')?.dataset.episodeId");
      return id && id !== from ? id : null;
    }, { timeout: 30000, what: "the next episode" });
    let playing = String(episodeId);
    for (let round = 0; round < 2; round++) {
      const up = await until(card, { timeout: 20000, what: "the up-next card" });
      assert.match(up, /Up next/i);
      playing = await nextEpisode(playing);
      await until(async () => {
        const v = await videoState(app);
        return v && !v.paused && v.t > 0.5 && v.t < 20;
      }, { timeout: 20000, what: "the next episode playing from its start" });
      await page(app, "player.currentTime(Math.max(0, player.duration() - 2));");
    }
    const still = await until(async () => {
      const t = await card();
      return t && /Still watching/.test(t) ? t : null;
    }, { timeout: 40000, what: "the still-watching question" });
    assert.match(still, /Keep watching/);
  });

  it("answers space, the arrows, F, M and Escape in the player, and keeps focus there", async () => {
    noGrants();
    await openDetail(app, `/movies/detail?id=${fixtures.movieMp4}&autoplay=1`);
    await waitAdvance(app, 1, { timeout: 20000 });
    const inPlayer = () => app.driver.executeScript("return !!document.activeElement?.closest('[data-qz-player]')");
    assert.equal(await inPlayer(), true, "playback focuses the player");
    await keys(app, " ");
    await until(async () => (await videoState(app)).paused, { what: "space pauses" });
    await keys(app, " ");
    await until(async () => !(await videoState(app)).paused, { what: "space plays" });
    const before = (await videoState(app)).t;
    await keys(app, Key.ARROW_RIGHT);
    await until(async () => (await videoState(app)).t >= before + 4, { what: "the right arrow seeks forward" });
    await keys(app, "m");
    await until(async () => (await videoState(app)).muted, { what: "M mutes" });
    await keys(app, "m");
    await until(async () => !(await videoState(app)).muted, { what: "M unmutes" });
    await keys(app, "f");
    await until(() => app.driver.executeScript("return !!document.fullscreenElement?.querySelector('video')"), { what: "F enters fullscreen" });
    await keys(app, Key.ESCAPE);
    await until(() => app.driver.executeScript("return !document.fullscreenElement"), { what: "Escape leaves fullscreen" });
    assert.equal(await inPlayer(), true, "focus stays in the player");
  });

  it("shows the controls of a playing film in English and in Arabic", async () => {
    noGrants();
    await openDetail(app, `/movies/detail?id=${fixtures.movieMkv}&autoplay=1`);
    await waitAdvance(app, 1, { timeout: 20000 });
    const showControls = async () => {
      const player = await app.driver.findElement({ css: "[data-qz-player]" });
      await app.driver.actions({ async: true }).move({ origin: player }).move({ origin: player, x: 10, y: 10 }).perform();
      await until(() => app.driver.executeScript("return getComputedStyle(document.querySelector('.shaka-controls-container')).opacity === '1'"), { what: "the controls" });
    };
    await showControls();
    await screenshot(app, "player-playing-en.png");
    const en = await app.driver.executeScript("return document.querySelector('.shaka-play-button')?.getAttribute('aria-label')");
    await hooks(app, `await (await hooks.i18n()).setLocale("ar");`);
    await openDetail(app, `/movies/detail?id=${fixtures.movieMkv}&autoplay=1`);
    await until(() => app.driver.executeScript("return document.documentElement.dir === 'rtl'"), { what: "right to left" });
    await waitAdvance(app, 1, { timeout: 20000 });
    await showControls();
    const ar = await until(() => app.driver.executeScript("const l = document.querySelector('.shaka-play-button')?.getAttribute('aria-label'); return l && /[\\u0600-\\u06FF]/.test(l) ? l : null"), { what: "Arabic controls" });
    assert.notEqual(ar, en);
    await screenshot(app, "player-playing-ar.png");
    await hooks(app, `await (await hooks.i18n()).setLocale("en");`);
  });

  it("hides picture-in-picture here, and explains a ClearKey source the engine cannot decrypt", async () => {
    const pip = await app.driver.executeScript("const b = document.querySelector('[data-qz-control=qz_pip]'); return b ? b.hidden : 'absent'");
    assert.equal(pip, true);
    const detail = await page(app, `
      player.src({ src: args[0], type: "application/x-mpegURL", isLive: false, drm: { drmScheme: "clearkey", licenseKey: "0123:4567" } });
      await new Promise((r) => player.one("error", r));
      return player.codecInfo().errorDetail;`, `${portal.urls.http}/movie/x/y/1.m3u8`);
    assert.equal(detail, "shaka:drm ClearKey (EME org.w3.clearkey) unsupported in this WebView");
  });

  async function seasonOfFour() {
    const api = (q) => fetch(`${portal.urls.http}/player_api.php?username=${portal.demoCode}&password=${portal.demoCode}&${q}`).then((r) => r.json());
    for (const s of await api("action=get_series")) {
      const info = await api(`action=get_series_info&series_id=${s.series_id}`);
      const season = Object.values(info.episodes ?? {}).find((list) => list.length >= 4);
      if (season) return { seriesId: s.series_id, episodeId: season[0].id };
    }
    throw new Error("no season of four episodes in the catalogue");
  }

  async function playlistId() {
    return app.driver.executeScript("return JSON.parse(localStorage.getItem('qz_playlists')).selectedId");
  }
});
