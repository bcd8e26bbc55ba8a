// The film library with the local portal's large catalogue (100,000 films) in the real window:
// a router navigation from the hub to the first 60 cards (catalogue in memory), a whole-document
// load of "/library" (catalogue read from IndexedDB), scrolling to 300 cards (the longest gap of the
// page's event loop while it runs), and the web process's memory before and after.
// Side by side (peer): a bare page rendering the same 60 cards from the same cached list.
// Run under a display: xvfb-run -a dbus-run-session -- node bench/browse/browse.mjs [runs]
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { open } from "../../tests/e2e/accounts-support.mjs";
import { go, startSignedIn, withHooks } from "../../tests/e2e/browse-support.mjs";

const runs = Number(process.argv[2] ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0)} ms`;

function rssOfWebProcess(appPid) {
  const queue = [appPid];
  while (queue.length) {
    const p = queue.shift();
    let kids = [];
    try {
      kids = execFileSync("pgrep", ["-P", String(p)]).toString().trim().split("\n").filter(Boolean).map(Number);
    } catch {
      /* none */
    }
    for (const c of kids) {
      try {
        const st = readFileSync(`/proc/${c}/status`, "utf8");
        if (/Name:\s+WebKitWebProc/.test(st)) return Number(/VmRSS:\s+(\d+)/.exec(st)[1]) / 1024;
      } catch {
        /* gone */
      }
      queue.push(c);
    }
  }
  return NaN;
}

// In the page: the time from now until the grid holds `n` cards and a frame has been painted.
const CARDS_AFTER = `
  const [n, t0] = args;
  while (document.querySelectorAll("#movie-grid .movie-card").length < n) await new Promise((r) => setTimeout(r, 2));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return performance.now() - t0;`;

// The peer: the same cached list, newest first, 60 bare cards into a fresh grid.
const PEER = `
  const cache = await hooks.catalogCache();
  const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId;
  await cache.hydrate(id, "vod");
  const t0 = performance.now();
  const list = cache.getCached(id, "vod").data;
  const sorted = [...list].sort((a, b) => (Number(b.added) || 0) - (Number(a.added) || 0));
  const grid = document.createElement("div");
  grid.style.cssText = "display:grid;grid-template-columns:repeat(auto-fill,minmax(11rem,1fr));gap:1rem;position:fixed;inset:0;z-index:9999;background:#111;overflow:auto";
  for (const f of sorted.slice(0, 60)) {
    const card = document.createElement("div");
    const img = document.createElement("img");
    img.loading = "lazy";
    img.src = f.logo || "";
    const p = document.createElement("p");
    p.textContent = f.name;
    card.append(img, p);
    grid.append(card);
  }
  document.body.append(grid);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const t = performance.now() - t0;
  grid.remove();
  return t;`;

// Scrolling the grid to 300 cards with a heartbeat: the longest gap between 5 ms timer turns.
const SCROLL = `
  let max = 0, over50 = 0, last = performance.now(), beating = true;
  const beat = () => { const t = performance.now(); const g = t - last; if (g > max) max = g; if (g > 50) over50++; last = t; if (beating) setTimeout(beat, 5); };
  setTimeout(beat, 5);
  const t0 = performance.now();
  const scroller = document.querySelector(".qz-content");
  while (document.querySelectorAll("#movie-grid .movie-card").length < 300) {
    scroller.scrollTop += 400;
    await new Promise((r) => requestAnimationFrame(r));
  }
  await new Promise((r) => setTimeout(r, 200));
  beating = false;
  return { ms: performance.now() - t0, maxGap: max, over50 };`;

const s = await startSignedIn({ size: "large" });
const { app } = s;
const rows = { router: [], whole: [], peer: [], scroll: [], gap: [], over50: [] };
try {
  await app.driver.manage().setTimeouts({ script: 300000 });
  const appPid = await app.appPid();
  console.log(`catalogue: ${s.films.toLocaleString("en")} films, ${s.series.toLocaleString("en")} series`);
  await open(app, "/");
  const before = rssOfWebProcess(appPid);
  for (let i = 0; i < runs; i++) {
    // From the hub (catalogue in memory) to the library by a router link.
    await go(app, "/");
    await withHooks(app, `const c = await hooks.catalogCache(); const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId; await c.hydrate(id, "vod"); return true;`);
    rows.router.push(await withHooks(app, `
      const t0 = performance.now();
      const a = document.createElement("a");
      a.href = "/library";
      document.body.append(a);
      a.click();
      ${CARDS_AFTER.replace("const [n, t0] = args;", "const n = 60;")}`));

    const scroll = await withHooks(app, SCROLL);
    rows.scroll.push(scroll.ms);
    rows.gap.push(scroll.maxGap);
    rows.over50.push(scroll.over50);

    // A whole document: the list comes from IndexedDB.
    // Measured from the document's navigation start.
    await open(app, "/library");
    rows.whole.push(await withHooks(app, CARDS_AFTER, 60, 0));

    await go(app, "/settings");
    rows.peer.push(await withHooks(app, PEER));
  }
  const after = rssOfWebProcess(appPid);
  const r = median(rows.router);
  const p = median(rows.peer);
  console.log(`runs: ${runs} (medians)`);
  console.log(`router navigation hub → /library, first 60 cards painted: ${ms(r)} (goal ≤ 300 ms)`);
  console.log(`peer: bare page rendering the same 60 cards from the same cached list: ${ms(p)}; ratio ${(r / p).toFixed(1)}`);
  console.log(`whole-document load of /library to 60 cards painted (list read from IndexedDB): ${ms(median(rows.whole))}`);
  console.log(`scrolling to 300 cards: ${ms(median(rows.scroll))}, longest gap ${ms(median(rows.gap))} (max over runs ${ms(Math.max(...rows.gap))}), gaps over 50 ms: ${rows.over50.join(", ")}`);
  console.log(`web process RSS: before ${before.toFixed(0)} MiB, after ${after.toFixed(0)} MiB`);
  console.log(JSON.stringify(rows));
} finally {
  await s.stop();
}
