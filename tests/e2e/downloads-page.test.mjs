// Offline downloads in the real window against the local portal: films queued from their pages on
// the portal's download grants, held while a film plays, a cut that shows "offline" and resumes
// byte for byte, stop, resume and delete on the downloads page, its sections, speed and time left,
// reconcile after a restart, the sign-out choice, an HLS film played from its page with the portal
// stopped, and no stream or grant address left in the profile's storage.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  filesContaining, keyringItems, launch, localStorageDump, makeHome, open, quitApp, removeHome, repoRoot, secrets, signIn,
  stablePage, startKeyring, startPortalFor, until,
} from "./accounts-support.mjs";
import { guardDriver } from "./harness.mjs";
import { knownEngineFaults, openDetail, waitAdvance } from "./player-support.mjs";

const results = join(repoRoot, "build", "test-results");
mkdirSync(results, { recursive: true });
const sha = (buf) => createHash("sha256").update(buf).digest("hex");

describe("offline downloads", () => {
  let home, keyring, portal, endpointsFile, app, entryId, code, films, watched;
  const known = knownEngineFaults(() => app);
  const env = () => ({ PLIM_TV_TEST_CA: portal.caCert, PLIM_TV_TEST_VAULT_RETRY_SECOND_MS: "10" });
  const vaultDir = () => join(app.dataDir, "vault");

  /** Runs `body` in the page with `dl` (the downloads client) and `hooks`. */
  function inPage(body, ...args) {
    return app.run(
      `const done = arguments[arguments.length - 1];
       const args = Array.from(arguments).slice(0, -1);
       (async () => {
         while (!window.__qzTestHooks || !window.__qzTestHooks.downloads) await new Promise((r) => setTimeout(r, 20));
         const hooks = window.__qzTestHooks;
         const dl = await hooks.downloads();
         return await (async (dl, hooks, ...args) => { ${body} })(dl, hooks, ...args);
       })().then((v) => done({ ok: v }), (e) => done({ err: String(e && e.stack || e) }));`,
      ...args,
    ).then((r) => {
      if (r.err) throw new Error(r.err);
      return r.ok;
    });
  }

  const filmUrl = (id, ext = "mp4") => `${portal.endpoints.edge.replace(/\/+$/, "")}/movie/${code}/${code}/${id}.${ext}`;
  /** Queues a film the way its detail page does. */
  const queueFilm = (film) =>
    inPage(`return (await dl.startDownload(args[0])).id;`, {
      playlistId: entryId, kind: "vod", contentId: String(film.id), name: film.name, logo: film.logo, url: filmUrl(film.id, film.ext),
      categoryName: film.category, ageRating: null,
    });
  const records = () => inPage(`return dl.readDownloads();`);
  // A page load right after sign-in competes with the catalogue's warm-up.
  const openPage = (path) => open(app, path, { timeout: 30000 });
  const record = async (id) => (await records()).find((r) => r.id === id);
  const vaultList = async () => (await app.invoke("vault_list")).ok;
  /** The rows of the downloads page as shown. */
  const rows = () =>
    app.driver.executeScript(`return [...document.querySelectorAll(".dl-row")].map((r) => ({
      id: r.dataset.downloadId, name: r.querySelector(".dl-row__name").textContent,
      status: r.querySelector(".dl-row__status").textContent, tone: r.querySelector(".dl-row__status").dataset.tone,
      meta: r.querySelector(".dl-row__meta").textContent, actions: [...r.querySelectorAll("button")].map((b) => b.dataset.action) }));`);
  const rowOf = async (id) => (await rows()).find((r) => r.id === id);
  /** Waits for the row of a download to pass `test`; a failure names the statuses seen. */
  const waitRow = async (id, test, what) => {
    let last = null;
    const seen = new Set();
    try {
      return await until(async () => {
        last = (await rowOf(id)) ?? null;
        seen.add(last?.status ?? null);
        return last && test(last) ? last : null;
      }, { timeout: 30000, what });
    } catch (e) {
      throw new Error(`${e.message}; statuses seen: ${JSON.stringify([...seen])}; record: ${JSON.stringify(await record(id).catch(() => null))}`);
    }
  };
  const clickIn = (selector) =>
    until(() => app.driver.executeScript("const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true;", selector), { what: selector });
  const confirm = async (which) => {
    await until(() => app.driver.executeScript("return !!document.querySelector('#qz-confirm-dialog[open]')"), { what: "the confirm dialog" });
    const text = await app.driver.executeScript(
      "const d = document.querySelector('#qz-confirm-dialog'); return [d.querySelector('.qz-confirm-title').textContent, d.querySelector('.qz-confirm-message').textContent, d.querySelector('[data-confirm-ok]').textContent, d.querySelector('[data-confirm-cancel]').textContent];",
    );
    await app.driver.executeScript(`document.querySelector('#qz-confirm-dialog ${which === "ok" ? "[data-confirm-ok]" : "[data-confirm-cancel]"}').click()`);
    return text;
  };
  /** A screenshot once the page has painted what its DOM holds now. */
  const screenshot = async (name) => {
    await app.run("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    writeFileSync(join(results, name), Buffer.from(await app.driver.takeScreenshot(), "base64"));
  };
  /** The bytes a local copy plays, fetched by the page from the vault's loopback server. */
  const playedSha = (id, ext = "mp4") =>
    inPage(`const { url } = await window.__QZ_SHELL__.invoke("vault_play", { id: args[0], extension: args[1] });
      const buf = await (await fetch(url)).arrayBuffer();
      return [...new Uint8Array(await crypto.subtle.digest("SHA-256", buf))].map((b) => b.toString(16).padStart(2, "0")).join("");`, id, ext);

  before(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    ({ portal, endpointsFile } = await startPortalFor(home));
    code = portal.demoCode;
    await portal.control.prepareMedia();
    const vod = await (await fetch(`${portal.urls.player}?username=${code}&password=${code}&action=get_vod_streams`)).json();
    const pick = (ext) => vod.filter((v) => v.container_extension === ext).map((v) => ({ id: v.stream_id, name: v.name, ext, logo: v.stream_icon || null, category: null }));
    films = { mp4: pick("mp4"), hls: pick("m3u8") };
    // Played from its page while others download; downloaded by no case.
    watched = films.mp4.at(-1);
    assert.ok(films.mp4.length > 6 && films.hls.length > 0, "enough films in the catalogue");
    app = await launch(home, endpointsFile, env());
    guardDriver(app);
    await signIn(app, code);
    entryId = await app.run("const done = arguments[0]; done(JSON.parse(localStorage.getItem('qz_playlists')).selectedId);");
  });

  after(async () => {
    await quitApp(app);
    await portal?.close().catch(() => {});
    await keyring?.stop();
    if (home) removeHome(home);
  });

  // The first case's two films, left downloading when it fails: the next case waits for them.
  let leftRunning = [];

  it("queues two films from their pages: one downloads on its grant, the other waits; playing a film holds them until the player goes", known(async () => {
    const [a, b] = films.mp4;
    leftRunning = [`vod-${a.id}`, `vod-${b.id}`];
    // The first film's grant download slow enough to be seen through page loads and a playback.
    const slow = portal.control.addFault({ path: `/hls/*/movie/${a.id}/**`, rateBytesPerSec: 20_000 });
    const downloadButton = async () => {
      await until(() => app.driver.executeScript("const b = document.getElementById('movie-detail-download'); return !!b && !b.hidden && b.textContent === 'Download'"), { what: "the download button" });
      return app.driver.findElement({ id: "movie-detail-download" });
    };
    await openPage("/downloads");
    await until(() => app.driver.executeScript("return !!document.querySelector('.dl-empty')"), { what: "the empty page" });
    await screenshot("downloads-empty-en.png");
    await openDetail(app, `/movies/detail?id=${a.id}`);
    await screenshot("downloads-detail-button-en.png");
    await (await downloadButton()).click();
    await until(() => app.driver.executeScript("return /^Downloading|^Waiting|^Paused/.test(document.getElementById('movie-detail-download').textContent)"), { what: "the button following the download" });
    await screenshot("downloads-detail-running-en.png");
    await openDetail(app, `/movies/detail?id=${b.id}`);
    await (await downloadButton()).click();
    await until(async () => (await records()).length === 2, { what: "the second film queued" });
    const [idA, idB] = [`vod-${a.id}`, `vod-${b.id}`];
    await openPage("/downloads");
    await waitRow(idA, (r) => r.status === "Downloading…", "the first film downloading");
    assert.equal((await rowOf(idB)).status, "Waiting…");
    assert.deepEqual(portal.control.records("grants").filter((g) => g.purpose === "download").map((g) => g.id), [a.id]);

    // A film plays: the first download gives its grant back and waits.
    await openDetail(app, `/movies/detail?id=${watched.id}`);
    await app.driver.findElement({ id: "movie-detail-play" }).click();
    await waitAdvance(app, 0.5, { timeout: 30000 });
    let heldA = null;
    await until(async () => (heldA = await record(idA))?.phase === "paused", { what: "the hold" }).catch((e) => {
      throw new Error(`${e.message}; record: ${JSON.stringify(heldA)}`);
    });
    assert.equal((await record(idB)).phase, "queued");
    await until(() => portal.control.records("releases").length >= 1, { what: "the grant released" });
    // Leaving the player for the downloads page ends the hold; the rest comes faster.
    portal.control.removeFault(slow);
    const faster = portal.control.addFault({ path: `/hls/*/movie/${a.id}/**`, rateBytesPerSec: 200_000 });
    await openPage("/downloads");
    await waitRow(idA, (r) => r.status === "Downloading…", "the download again after the playback");
    portal.control.removeFault(faster);
    await until(async () => (await record(idB))?.state === "done", { timeout: 90000, what: "both films downloaded" });
    assert.equal((await record(idA)).state, "done");
    const grants = portal.control.records("grants").filter((g) => g.purpose === "download").map((g) => g.id);
    assert.deepEqual(grants, [a.id, a.id, b.id], "a fresh grant after the hold, then the second film");
    const list = await vaultList();
    assert.deepEqual(list.filter((e) => e.complete).map((e) => e.id).sort(), [idA, idB].sort());

    // The film's page now offers to delete the local copy, in English and Arabic.
    await openDetail(app, `/movies/detail?id=${a.id}`);
    await until(() => app.driver.executeScript("return document.getElementById('movie-detail-download').textContent === 'Downloaded'"), { what: "the finished button" });
    await screenshot("downloads-detail-done-en.png");
    await inPage(`await (await hooks.i18n()).setLocale("ar");`);
    await until(() => app.driver.executeScript("return document.documentElement.dir === 'rtl' && document.getElementById('movie-detail-download').textContent !== 'Downloaded'"), { what: "the Arabic button" });
    await screenshot("downloads-detail-done-ar.png");
    await inPage(`await (await hooks.i18n()).setLocale("en");`);
    leftRunning = [];
  }));

  it("a cut shows the download offline, then it resumes and the local copy is byte for byte the portal's file", known(async () => {
    if (leftRunning.length) {
      // Whatever slowed the first case's downloads goes; they finish before this one queues.
      portal.control.clearFaults();
      await until(async () => (await records()).filter((r) => leftRunning.includes(r.id)).every((r) => r.state === "done"), { timeout: 120000, what: "the first case's downloads" });
      leftRunning = [];
    }
    const film = films.mp4[2];
    // No grant: the film's own address, a single file.
    const noGrant = portal.control.addFault({ method: "POST", path: "/api/app/play", status: 500 });
    const many = portal.control.addFault({ path: "/movie/**", cutAfterBytes: 50_000, times: 11 });
    const first = portal.control.addFault({ path: "/movie/**", cutAfterBytes: 1_300_000, times: 1 });
    await openPage("/downloads");
    const id = await queueFilm(film);
    await waitRow(id, (r) => r.status === "Waiting for network", "the offline state");
    await until(async () => (await record(id))?.state === "done", { timeout: 30000, what: "the download" });
    for (const f of [noGrant, many, first]) portal.control.removeFault(f);
    const ranges = portal.control.log({ path: "/movie/**" }).filter((e) => e.path.endsWith(`/${film.id}.mp4`)).map((e) => e.headers.range ?? "");
    assert.equal(ranges[0], "");
    assert.ok(ranges.slice(1).every((r) => r === "bytes=1048576-"), ranges.join(" "));
    const original = Buffer.from(await (await fetch(filmUrl(film.id))).arrayBuffer());
    assert.equal(await playedSha(id), sha(original));
  }));

  it("shows speed and time left, stops, resumes and deletes from the page", known(async () => {
    const film = films.mp4[3];
    const noGrant = portal.control.addFault({ method: "POST", path: "/api/app/play", status: 500 });
    const slow = portal.control.addFault({ path: "/movie/**", rateBytesPerSec: 40_000 });
    const id = await queueFilm(film);
    await openPage("/downloads");
    const row = await waitRow(id, (r) => / left/.test(r.meta) && /%$/.test(r.meta), "speed and time left");
    assert.match(row.meta, /^[\d.]+ (kB|MB) \/ [\d.]+ MB · [\d.]+ kB\/s · \d+m left\d+%$/);
    assert.deepEqual(row.actions, ["stop", "delete"]);
    await screenshot("downloads-active-en.png");

    await clickIn(`.dl-row[data-download-id="${id}"] [data-action="stop"]`);
    const stopped = await waitRow(id, (r) => r.status === "Stopped by you", "stopped");
    assert.equal(stopped.tone, "muted");
    assert.deepEqual(stopped.actions, ["resume", "delete"]);
    await until(async () => !(await vaultList()).find((e) => e.id === id)?.active, { what: "the job to end" });

    await clickIn(`.dl-row[data-download-id="${id}"] [data-action="resume"]`);
    await waitRow(id, (r) => r.status === "Downloading…", "resumed");
    await clickIn(`.dl-row[data-download-id="${id}"] [data-action="delete"]`);
    const asked = await confirm("ok");
    assert.deepEqual(asked.slice(0, 3), ["Delete this download?", `${film.name} will be removed from this device. You can download it again later.`, "Delete"]);
    await until(async () => !(await rowOf(id)), { what: "the row gone" });
    await until(async () => !(await vaultList()).some((e) => e.id === id), { what: "the files gone" });
    assert.equal(await record(id), undefined);
    for (const f of [noGrant, slow]) portal.control.removeFault(f);
  }));

  it("lists finished films and a series with its episodes, in English and Arabic", known(async () => {
    const ep = portal.fixtures.episode;
    const series = portal.fixtures.series;
    await inPage(`return (await dl.startDownload(args[0])).id;`, {
      playlistId: entryId, kind: "episode", contentId: String(ep), seriesId: String(series), name: "Series with a long name that does not fit on one line of the page",
      subtitle: "The pilot", logo: null, url: `${portal.endpoints.edge.replace(/\/+$/, "")}/series/${code}/${code}/${ep}.mp4`, season: "1", episodeNum: "2",
    });
    await until(async () => (await record(`ep-${ep}`))?.state === "done", { timeout: 30000, what: "the episode" });
    await openPage("/downloads");
    const page = await until(() => app.driver.executeScript(`
      const v = document.querySelector(".dl-view"); if (!v) return null;
      return { summary: v.querySelector(".dl-summary__text").textContent,
        cards: [...v.querySelectorAll('[data-section="movies"] .dl-card')].length,
        series: [...v.querySelectorAll(".dl-series")].map((s) => [s.getAttribute("aria-label"), s.querySelector(".dl-row__sub").textContent,
          [...s.querySelectorAll(".dl-episode .dl-row__name")].map((e) => e.textContent)]),
        play: v.querySelector('[data-section="movies"] .dl-card__link').getAttribute("href") };`), { what: "the page" });
    assert.match(page.summary, /^4 ready to watch · [\d.]+ MB on this device$/);
    assert.equal(page.cards, 3);
    assert.match(page.series[0][1], /^1 episode · /);
    assert.deepEqual(page.series[0][2], ["S1·E2 · The pilot"]);
    assert.match(page.play, /^\/movies\/detail\?id=\d+&autoplay=1$/);
    await screenshot("downloads-finished-en.png");
    await inPage(`await (await hooks.i18n()).setLocale("ar");`);
    await until(() => app.driver.executeScript(`return document.documentElement.dir === "rtl" && /جاهز|جاهزة/.test(document.querySelector(".dl-summary__text")?.textContent || "")`), { what: "the Arabic page" });
    await screenshot("downloads-finished-ar.png");
    await inPage(`await (await hooks.i18n()).setLocale("en");`);
  }));

  it("after a restart: an unfinished container without its record is deleted, a finished one stays, a running one resumes", known(async () => {
    const [orphan, running] = [films.mp4[4], films.mp4[5]];
    const noGrant = portal.control.addFault({ method: "POST", path: "/api/app/play", status: 500 });
    const slow = portal.control.addFault({ path: "/movie/**", rateBytesPerSec: 500_000 });
    const idO = await queueFilm(orphan);
    await until(async () => ((await vaultList()).find((e) => e.id === idO)?.bytes ?? 0) >= 1_048_576, { what: "a stored chunk" });
    await inPage(`await dl.cancelDownload(args[0]);`, idO);
    await until(async () => !(await vaultList()).find((e) => e.id === idO)?.active, { what: "the stop" });
    const idR = await queueFilm(running);
    await until(async () => ((await vaultList()).find((e) => e.id === idR)?.bytes ?? 0) >= 1_048_576, { what: "the second's first chunk" });
    // The records of the stopped film and of a finished one vanish from the page's storage.
    const finished = (await records()).find((r) => r.state === "done" && r.kind === "vod").id;
    await app.run(`const [gone, done] = [arguments[0], arguments[arguments.length - 1]];
      localStorage.setItem("qz_downloads", JSON.stringify(JSON.parse(localStorage.getItem("qz_downloads")).filter((r) => !gone.includes(r.id)))); done();`, [idO, finished]);
    await quitApp(app);
    portal.control.removeFault(slow);
    const mark = Math.max(0, ...portal.control.log().map((e) => e.seq));
    app = await launch(home, endpointsFile, env());
    guardDriver(app);
    await stablePage(app);
    await until(async () => (await record(idR))?.state === "done", { timeout: 30000, what: "the running film after the restart" });
    const files = readdirSync(vaultDir());
    assert.ok(!files.includes(`${idO}.plim`), files.join(" "));
    assert.ok(files.includes(`${finished}.plim`), "the finished container stays");
    assert.equal(await record(finished), undefined, "and stays unlisted");
    const resumed = portal.control.log({ path: "/movie/**", since: mark }).filter((e) => e.path.endsWith(`/${running.id}.mp4`));
    assert.match(resumed[0].headers.range ?? "", /^bytes=\d+-$/);
    const original = Buffer.from(await (await fetch(filmUrl(running.id))).arrayBuffer());
    assert.equal(await playedSha(idR), sha(original));
    portal.control.removeFault(noGrant);
  }));

  it("sign-out asks about finished downloads: kept ones play after signing in again; deleted ones are gone; the vault key stays", known(async () => {
    const before = (await records()).filter((r) => r.state === "done");
    assert.ok(before.length >= 3);
    const signOut = () => inPage(`(await hooks.accounts()).removeEntry().catch(() => {}); return true;`);
    await signOut();
    const asked = await confirm("cancel");
    assert.equal(asked[0], "Keep your downloads?");
    assert.match(asked[1], new RegExp(`^Downloads saved on this device: ${before.length} \\(.+\\)\\. Delete them, or keep them to watch after you sign in again\\?$`));
    assert.deepEqual(asked.slice(2), ["Delete downloads", "Keep them"]);
    await until(async () => (await app.driver.executeScript("return location.pathname")) === "/login", { what: "the sign-in page" });
    await signIn(app, code);
    const kept = await records();
    assert.deepEqual(kept.map((r) => r.id).sort(), before.map((r) => r.id).sort());
    assert.ok(kept.every((r) => !r.url && !r.grantUrl && !r.userAgent));
    const film = kept.find((r) => r.kind === "vod");
    assert.match(await playedSha(film.id, film.extension), /^[0-9a-f]{64}$/);

    await signOut();
    await confirm("ok");
    await until(async () => (await app.driver.executeScript("return location.pathname")) === "/login", { what: "the sign-in page" });
    assert.deepEqual(readdirSync(vaultDir()).filter((f) => f.endsWith(".plim")).filter((f) => kept.some((r) => f === `${r.id}.plim`)), []);
    assert.equal((await keyringItems({ service: "tv.plim.desktop.vault" })).length, 1, "the vault's key stays");
    await signIn(app, code);
  }));

  it("an HLS film downloads and plays with the portal stopped", known(async () => {
    const film = films.hls[0];
    const id = await queueFilm(film);
    await until(async () => (await record(id))?.state === "done", { timeout: 60000, what: "the HLS film" });
    await portal.close();
    const played = await inPage(`
      const url = await dl.localPlaybackUrl(args[0], "vod", args[1]);
      const master = await (await fetch(url)).text();
      const media = master.split("\\n").find((l) => l && !l.startsWith("#"));
      const list = await (await fetch(new URL(media, url))).text();
      const segment = list.split("\\n").find((l) => l && !l.startsWith("#"));
      const bytes = (await (await fetch(new URL(segment, new URL(media, url)))).arrayBuffer()).byteLength;
      return { url, master: master.startsWith("#EXTM3U"), bytes };`, entryId, String(film.id));
    assert.match(played.url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/master\.m3u8$/);
    assert.ok(played.master && played.bytes > 0, JSON.stringify(played));
    // Its page plays the local copy (the portal is gone).
    await openDetail(app, `/movies/detail?id=${film.id}&autoplay=1`);
    await waitAdvance(app, 1, { timeout: 30000 });
    await screenshot("downloads-offline-playing-en.png");
  }));

  it("leaves no stream or grant address in local storage, IndexedDB or any file of the profile", known(async () => {
    const tokens = new Set();
    // The download grants' tokens (the played film's play grant is not a download's).
    for (const e of portal.control.log({ path: "/hls/**" })) if (e.query.token && !e.path.includes(`/movie/${watched.id}/`)) tokens.add(e.query.token);
    assert.ok(tokens.size > 0);
    const needles = [...tokens, `/movie/${code}/${code}/`, `/series/${code}/${code}/`];
    const local = JSON.stringify(await localStorageDump(app));
    for (const n of needles) assert.ok(!local.includes(n), `local storage holds ${n.slice(0, 12)}…`);
    await quitApp(app);
    app = null;
    assert.deepEqual(filesContaining(home, needles), []);
  }));
});
