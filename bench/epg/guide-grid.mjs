// The programme guide page with the local portal's large catalogue (20,000 channels, a guide of
// 2,000 channels × 8 days) in the real window: a whole document of "/epg" to the first paint of
// the grid (the page's "qz:epg-grid-rendered" mark, guide from the app's cache), then a scroll of
// the grid top to bottom and across the day, with the longest gap between turns of a 5 ms timer
// (a task over 50 ms shows as such a gap), gaps over 50 ms, the longest frame and the rows in the
// document. Peer, in the same page: the same 150 rows with every cell of the day built at once
// (no virtual rows), its build time and the same scroll.
// Run under a display: xvfb-run -a dbus-run-session -- node bench/epg/guide-grid.mjs [size] [runs]
import { startPortal } from "../../tools/portal/index.js";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, open, quitApp, removeHome, signIn, startKeyring, until } from "../../tests/e2e/accounts-support.mjs";

const size = process.argv[2] ?? "large";
const runs = Number(process.argv[3] ?? 3);

// Scrolls `el` down in about 300 frames, then right across the day in about 300 frames.
const SCROLL = `
  const [selector, done] = arguments;
  const el = selector === "peer" ? window.__peerGrid : document.querySelector(selector);
  const gaps = { max: 0, over50: 0 };
  let last = performance.now(), beating = true;
  const beat = () => { const t = performance.now(); const g = t - last; if (g > gaps.max) gaps.max = g; if (g > 50) gaps.over50++; last = t; if (beating) setTimeout(beat, 5); };
  setTimeout(beat, 5);
  let frames = 0, longest = 0, prev = performance.now(), rowsMax = 0, phase = "down";
  const down = Math.max(1, Math.ceil((el.scrollHeight - el.clientHeight) / 300));
  const right = Math.max(1, Math.ceil((el.scrollWidth - el.clientWidth) / 300));
  el.scrollTop = 0; el.scrollLeft = 0;
  const t0 = performance.now();
  const tick = (now) => {
    longest = Math.max(longest, now - prev); prev = now; frames++;
    rowsMax = Math.max(rowsMax, el.querySelectorAll(".epg-row").length);
    if (phase === "down") {
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) phase = "right";
      else el.scrollTop += down;
    }
    if (phase === "right") {
      if (el.scrollLeft + el.clientWidth >= el.scrollWidth - 1) {
        beating = false;
        done({ ms: performance.now() - t0, frames, longestFrame: longest, maxGap: gaps.max, over50: gaps.over50, rows: rowsMax });
        return;
      }
      el.scrollLeft += right;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// The page's rows with all their cells, copied into a plain grid of the same classes, all in the document.
const PEER = `
  const [done] = arguments;
  const src = document.getElementById("epg-grid");
  const rows = window.__epgPeerRows;
  const host = document.createElement("div");
  host.className = "epg-grid custom-scroll";
  host.style.cssText = "position:fixed;inset:5%;z-index:99999;background:var(--color-bg)";
  const t0 = performance.now();
  const body = document.createElement("div");
  body.className = "epg-grid__body";
  body.style.height = rows.length * 64 + "px";
  rows.forEach((r, i) => {
    const row = document.createElement("div");
    row.className = "epg-row";
    row.style.top = i * 64 + "px";
    const head = document.createElement("div");
    head.className = "epg-row__channel";
    head.innerHTML = '<span class="epg-row__logo"></span><div class="epg-row__names"><span class="epg-row__name"></span><span class="epg-row__sub"></span></div>';
    head.querySelector(".epg-row__name").textContent = r.name;
    const track = document.createElement("div");
    track.className = "epg-row__track";
    for (const c of r.cells) {
      const b = document.createElement("button");
      b.className = "epg-cell";
      b.style.left = c.left + "px";
      b.style.width = c.width + "px";
      b.innerHTML = '<span class="epg-cell__title"></span><span class="epg-cell__time"></span>';
      b.firstChild.textContent = c.title;
      track.append(b);
    }
    row.append(head, track);
    body.append(row);
  });
  host.append(body);
  document.body.append(host);
  window.__peerGrid = host;
  src.hidden = true;
  requestAnimationFrame(() => done(performance.now() - t0));`;

// Every row's cells as the page would place them (read from the page's own guide data).
const ROWS = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const hooks = window.__qzTestHooks;
    const guide = await hooks.guide();
    const cache = await hooks.catalogCache();
    const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId;
    const channels = cache.getCached(id, "live").data.filter((c) => guide.resolveEpgChannelId(c, id)).slice(0, 150);
    const programmes = guide.getLoadedEpg(id).programmes;
    const first = document.querySelector("#epg-time-header-inner .epg-time");
    const d = new Date(); d.setMinutes(d.getMinutes() - 30); d.setMinutes(d.getMinutes() < 30 ? 0 : 30, 0, 0);
    const start = d.getTime();
    window.__epgPeerRows = channels.map((c) => ({ name: c.name, cells: (programmes.get(guide.resolveEpgChannelId(c, id)) ?? [])
      .filter((p) => p.stop > start && p.start < start + 86400000)
      .map((p) => { const l = Math.max(0, (p.start - start) / 18000); const r = Math.min((p.stop - start) / 18000, 4800); return { left: l, width: Math.max(2, r - l), title: p.title }; }) }));
    return window.__epgPeerRows.reduce((n, r) => n + r.cells.length, 0);
  })().then(done, (e) => done(String(e)));`;

const home = makeHome();
const keyring = await startKeyring(home);
const portal = await startPortal({ size, port: 0, httpsPort: 0 });
const endpointsFile = join(home, "endpoints.json");
writeFileSync(endpointsFile, JSON.stringify(portal.endpoints));
const app = await launch(home, endpointsFile);
const out = [];
try {
  await app.driver.manage().setTimeouts({ script: 600_000 });
  await signIn(app, portal.demoCode);
  const shown = () => app.driver.executeScript("return !document.getElementById('epg-grid').hidden && document.querySelectorAll('#epg-body .epg-row').length > 0");
  // The first visit loads the channels and the guide; later visits measure a normal visit.
  const t0 = Date.now();
  await open(app, "/epg");
  await until(shown, { timeout: 900_000, interval: 500, what: "the first grid" });
  console.log(`first visit (channels and guide downloaded and parsed): ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  for (let i = 0; i < runs; i++) {
    await open(app, "/epg");
    await until(shown, { timeout: 300_000, what: "the grid" });
    const paint = await app.driver.executeScript("const m = performance.getEntriesByName('qz:epg-grid-rendered')[0]; return m ? m.startTime : null");
    await app.driver.executeScript("return new Promise((r) => setTimeout(r, 1000))");
    const scroll = await app.driver.executeAsyncScript(SCROLL, "#epg-grid");
    const cells = await app.driver.executeAsyncScript(ROWS);
    const build = await app.driver.executeAsyncScript(PEER);
    const peer = await app.driver.executeAsyncScript(SCROLL, "peer");
    out.push({ paint, scroll, cells, peer: { buildMs: build, ...peer } });
  }
} finally {
  await quitApp(app);
  await portal.close();
  await keyring.stop();
  removeHome(home);
}

const f = (x) => Number(x).toFixed(0);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const r of out) {
  console.log(`navigation to the grid's first paint: ${f(r.paint)} ms (peer builds the same ${r.cells} cells in ${f(r.peer.buildMs)} ms)`);
  console.log(`  grid : ${f(r.scroll.ms)} ms for ${r.scroll.frames} frames, longest frame ${f(r.scroll.longestFrame)} ms, longest gap ${f(r.scroll.maxGap)} ms, gaps over 50 ms: ${r.scroll.over50}, rows in the document ≤ ${r.scroll.rows}`);
  console.log(`  peer : ${f(r.peer.ms)} ms for ${r.peer.frames} frames, longest frame ${f(r.peer.longestFrame)} ms, longest gap ${f(r.peer.maxGap)} ms, gaps over 50 ms: ${r.peer.over50}, rows ${r.peer.rows}`);
}
const m = (k) => median(out.map(k));
console.log(`median: first paint ${f(m((r) => r.paint))} ms; longest scroll gap grid ${f(m((r) => r.scroll.maxGap))} ms vs peer ${f(m((r) => r.peer.maxGap))} ms (ratio ${(m((r) => r.scroll.maxGap) / m((r) => r.peer.maxGap)).toFixed(2)}); gaps over 50 ms grid ${m((r) => r.scroll.over50)} vs peer ${m((r) => r.peer.over50)}`);
