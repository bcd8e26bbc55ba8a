// After a whole session in the real app (sign-in, the catalogue, a film through the pass-through
// proxy, a download into the vault and its playback), nothing of the account is anywhere in the
// profile tree: not in the logs, the store files, the vault's files, local storage or IndexedDB of
// the pages. The activation code, the session's tokens, the playback token and the stream
// addresses built from them live in the keyring only.
//
// The session is a list of steps: a page that comes to play or download titles adds its own step
// (driving the page as a person does) and the same search covers it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
  filesContaining,
  launch,
  makeHome,
  quitApp,
  removeHome,
  secrets,
  signIn,
  startKeyring,
  startPortalFor,
  until,
} from "./accounts-support.mjs";
import { withHooks } from "./catalogue-support.mjs";

/** Fetches `url` from the page (the vault's playback server answers the app's pages). */
function pageFetch(app, url, range = "bytes=0-65535") {
  return app.run(`const [u, range, done] = arguments;
    fetch(u, { headers: { Range: range } }).then(async (r) => done({ status: r.status, bytes: (await r.arrayBuffer()).byteLength }),
      (e) => done({ error: String(e) }));`, url, range);
}

/** Opens `url` in a video element of the page, as the player does with a proxy address, until
 * its metadata or an error. */
function pageOpenVideo(app, url) {
  return app.run(`const [u, done] = arguments;
    const v = document.createElement("video");
    v.muted = true;
    v.preload = "metadata";
    const end = (r) => { v.removeAttribute("src"); v.load(); done(r); };
    v.addEventListener("loadedmetadata", () => end({ duration: v.duration }), { once: true });
    v.addEventListener("error", () => end({ error: v.error?.code ?? "error" }), { once: true });
    v.src = u;`, url);
}

// Each step gets the session so far and may add needles: texts that must not be found on disk.
const STEPS = [
  async function signInWithTheCode(s) {
    await signIn(s.app, ` ${s.portal.demoCode} `);
    s.needles.push(s.portal.demoCode);
    const kept = await secrets(s.app);
    const session = JSON.parse(kept.qz_panel_session);
    const playback = JSON.parse(kept.qz_panel_playback);
    s.playbackToken = playback.token;
    s.needles.push(session.accessToken, session.refreshToken, playback.token);
  },
  async function loadTheCatalogue(s) {
    // The first catalogue comes through the native warm-up (staged files) into IndexedDB.
    const r = await withHooks(s.app, `const r = await (await hooks.catalogLoader()).warmupActive();
      return { counts: [r.live.length, r.vod.length, r.series.length], errors: r.errors };`);
    assert.deepEqual(r.errors, {});
    assert.ok(r.counts.every((n) => n > 0), JSON.stringify(r.counts));
  },
  async function playAFilmThroughTheProxy(s) {
    const film = `${s.portal.endpoints.edge}/movie/app/${s.playbackToken}/${s.movieId}.mkv`;
    s.needles.push(film, `/movie/app/${s.playbackToken}/`);
    const reg = await s.app.invoke("register_vod_proxy", { url: film, userAgent: "PlimTest/1" });
    assert.ok(reg.ok?.proxyUrl, reg.err);
    // The pass-through proxy serves the page's video element (no CORS), as the player uses it.
    const got = await pageOpenVideo(s.app, reg.ok.proxyUrl);
    assert.ok(got.duration > 0, JSON.stringify(got));
    // One request the origin refuses, so a failure with the address in it reaches the log path.
    const refused = await s.app.invoke("register_vod_proxy", { url: film.replace(s.playbackToken, "no-such-token"), userAgent: null });
    if (refused.ok) await pageOpenVideo(s.app, refused.ok.proxyUrl);
    await s.app.invoke("unregister_vod_proxy", { sessionId: reg.ok.sessionId });
  },
  async function downloadAndPlayFromTheVault(s) {
    const film = `${s.portal.endpoints.edge}/movie/app/${s.playbackToken}/${s.movieId}.mp4`;
    s.needles.push(film);
    const id = `vod-${s.movieId}`;
    assert.deepEqual(await s.app.invoke("vault_start", { spec: { id, url: film, userAgent: null, freeBytes: null } }), { ok: null });
    await until(async () => (await s.app.invoke("vault_list")).ok?.find((e) => e.id === id && e.complete), {
      timeout: 60000,
      what: "the download",
    });
    const play = await s.app.invoke("vault_play", { id, extension: "mp4" });
    assert.equal((await pageFetch(s.app, play.ok.url)).status, 206);
  },
];

describe("secrets after a whole session", () => {
  const s = { needles: [] };
  let keyring;
  let endpointsFile;

  before(async () => {
    s.home = makeHome();
    keyring = await startKeyring(s.home);
    ({ portal: s.portal, endpointsFile } = await startPortalFor(s.home));
    s.movieId = [...s.portal.state.catalog.byKind.vod.values()].find((t) => !t.removed).id;
    s.app = await launch(s.home, endpointsFile);
  });

  after(async () => {
    await quitApp(s.app);
    await s.portal?.close();
    await keyring?.stop();
    if (s.home) removeHome(s.home);
  });

  it("leaves no code, token or stream address outside the keyring", async () => {
    for (const step of STEPS) await step(s);
    // The app ends, so local storage, IndexedDB and the store files are on disk.
    await quitApp(s.app);
    s.app = null;
    const needles = s.needles.filter(Boolean);
    assert.ok(needles.length >= 6);
    assert.deepEqual(filesContaining(s.home, needles), []);
    // The search reaches the logs and the page storage: the session left traces of itself there.
    assert.ok(filesContaining(s.home, ["[vault]"]).length >= 1, "the log files were searched");
    assert.ok(filesContaining(s.home, ["qz_playlists"]).length >= 1, "local storage was searched");
  });
});
