// The live-TV channel list at the local portal's realistic and large sizes (1,500 and 20,000
// channels) in the real window: time to the first rows, then a scroll through the whole list a
// few rows per animation frame (about 600 frames in all), with the longest gap between turns of a 5 ms timer in the page
// and the number of gaps over 50 ms (a task over 50 ms shows as such a gap), the longest frame,
// and the rows in the document. Peer: the same scroll of a plain list of the same row count
// built once in the same page (every row in the document, no virtual list).
// Run under a display: xvfb-run -a dbus-run-session -- node bench/live/channel-list.mjs [sizes]
import { startPortal } from "../../tools/portal/index.js";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, open, quitApp, removeHome, signIn, startKeyring, until } from "../../tests/e2e/accounts-support.mjs";

const sizes = (process.argv[2] ?? "realistic,large").split(",");

// Scrolls `el` from top to bottom in about 600 animation frames, measuring gaps and frames.
const SCROLL = `
  const [selector, minStep, done] = arguments;
  const el = selector === "peer" ? window.__peerList : document.querySelector(selector);
  const step = Math.max(minStep, Math.ceil(el.scrollHeight / 600));
  const gaps = { max: 0, over50: 0 };
  let last = performance.now(), beating = true;
  const beat = () => { const t = performance.now(); const g = t - last; if (g > gaps.max) gaps.max = g; if (g > 50) gaps.over50++; last = t; if (beating) setTimeout(beat, 5); };
  setTimeout(beat, 5);
  let frames = 0, longest = 0, prev = performance.now(), rowsMax = 0;
  const t0 = performance.now();
  el.scrollTop = 0;
  const tick = (now) => {
    longest = Math.max(longest, now - prev); prev = now; frames++;
    rowsMax = Math.max(rowsMax, el.querySelectorAll(".channel-row").length);
    if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
      beating = false;
      done({ ms: performance.now() - t0, frames, longestFrame: longest, maxGap: gaps.max, over50: gaps.over50, rows: rowsMax });
      return;
    }
    el.scrollTop += step;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// A plain list of n rows built like the page's rows, all in the document.
const PEER = `
  const [n, done] = arguments;
  const host = document.createElement("div");
  host.className = "channel-list custom-scroll";
  host.style.cssText = "position:fixed;inset:10% 10%;z-index:99999;background:var(--color-bg);overflow:auto";
  const t0 = performance.now();
  const frag = document.createDocumentFragment();
  for (let i = 0; i < n; i++) {
    const row = document.createElement("div");
    row.className = "channel-row";
    row.style.height = "68px";
    row.innerHTML = '<button class="play-btn"><span class="channel-row__logo"><span class="channel-row__logo-mono">C</span></span><span class="channel-row__text"><span class="channel-row__name"><span>Channel ' + i + '</span></span><span class="channel-row__sub">' + i + ' · News</span><span class="channel-row__line"></span></span></button><button class="star-btn">☆</button>';
    frag.append(row);
  }
  host.append(frag);
  document.body.append(host);
  window.__peerList = host;
  requestAnimationFrame(() => done(performance.now() - t0));`;

const out = [];
for (const size of sizes) {
  const home = makeHome();
  const keyring = await startKeyring(home);
  const portal = await startPortal({ size, port: 0, httpsPort: 0 });
  const endpointsFile = join(home, "endpoints.json");
  writeFileSync(endpointsFile, JSON.stringify(portal.endpoints));
  const app = await launch(home, endpointsFile);
  try {
    // A scroll of about 600 frames outlasts the driver's default script limit on a busy machine.
    await app.driver.manage().setTimeouts({ script: 600_000 });
    await signIn(app, portal.demoCode);
    // The first visit loads the channels (native warm-up); the second measures a normal visit.
    for (const visit of ["first", "second"]) {
      const t0 = Date.now();
      await open(app, "/livetv");
      await until(() => app.driver.executeScript("return document.querySelectorAll('#list .channel-row[data-channel-id]').length > 0"), {
        timeout: 300_000,
        what: "the channel rows",
      });
      const firstRows = Date.now() - t0;
      const count = await app.driver.executeScript("return window.__qzLive.state().visible");
      if (visit === "first") continue;
      await new Promise((r) => setTimeout(r, 2000));
      const scroll = await app.driver.executeAsyncScript(SCROLL, "#list", 204);
      const build = await app.driver.executeAsyncScript(PEER, count);
      const peer = await app.driver.executeAsyncScript(SCROLL, "peer", 204);
      out.push({ size, channels: count, firstRowsMs: firstRows, scroll, peer: { buildMs: build, ...peer } });
    }
  } finally {
    await quitApp(app);
    await portal.close();
    await keyring.stop();
    removeHome(home);
  }
}

const f = (x) => x.toFixed(0);
for (const r of out) {
  console.log(`${r.size}: ${r.channels} channels, rows shown ${f(r.firstRowsMs)} ms after opening the page`);
  console.log(`  list : ${f(r.scroll.ms)} ms for ${r.scroll.frames} frames, longest frame ${f(r.scroll.longestFrame)} ms, longest gap ${f(r.scroll.maxGap)} ms, gaps over 50 ms: ${r.scroll.over50}, rows in the document ≤ ${r.scroll.rows}`);
  console.log(`  peer : built in ${f(r.peer.buildMs)} ms; ${f(r.peer.ms)} ms for ${r.peer.frames} frames, longest frame ${f(r.peer.longestFrame)} ms, longest gap ${f(r.peer.maxGap)} ms, gaps over 50 ms: ${r.peer.over50}, rows ${r.peer.rows}`);
}
