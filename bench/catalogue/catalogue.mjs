// The catalogue with the local portal's large catalogue (20,000 channels, 100,000 films, 30,000
// series, guide of 2,000 channels × 8 days) in the real window: time to a usable catalogue cold
// (native warm-up) and from the cache (next document: IndexedDB, then the portal's delta), the
// guide's parse in the worker, the longest gap of the page's event loop while each runs, the
// costly steps by their user-timing measures, and the peak memory of the web process.
// Side by side: the same lists fetched and parsed by Node in this process (peer).
// Run under a display: xvfb-run -a dbus-run-session -- node bench/catalogue/catalogue.mjs [runs]
import { execFileSync } from "node:child_process";
import { get as httpGet } from "node:http";
import { gunzipSync } from "node:zlib";
import { startPortal } from "../../tools/portal/index.js";
import { launch, makeHome, open, pathname, quitApp, removeHome, startKeyring, submitCode, until } from "../../tests/e2e/accounts-support.mjs";
import { withHooks } from "../../tests/e2e/catalogue-support.mjs";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const runs = Number(process.argv[2] ?? 2);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = (kib) => (kib / 1024).toFixed(0);

function childrenOf(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)]).toString().trim().split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function statusOf(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/status`, "utf8");
    return { name: /Name:\s+(\S+)/.exec(s)?.[1] ?? "", hwm: Number(/VmHWM:\s+(\d+)/.exec(s)?.[1] ?? 0), rss: Number(/VmRSS:\s+(\d+)/.exec(s)?.[1] ?? 0) };
  } catch {
    return null;
  }
}

/** The web process of the app: the child of the app (or of its children) named WebKitWebProcess. */
function webProcess(appPid) {
  const queue = [appPid];
  while (queue.length) {
    const p = queue.shift();
    for (const c of childrenOf(p)) {
      const s = statusOf(c);
      if (s?.name.startsWith("WebKitWebProc")) return c;
      queue.push(c);
    }
  }
  return null;
}

// Page side: a heartbeat that records the longest gap between timer turns while `body` runs.
const HEARTBEAT = `
  const gaps = { max: 0, over200: 0 };
  let last = performance.now(), beating = true;
  const beat = () => { const t = performance.now(); const g = t - last; if (g > gaps.max) gaps.max = g; if (g > 200) gaps.over200++; last = t; if (beating) setTimeout(beat, 5); };
  setTimeout(beat, 5);
  performance.clearMeasures();
  const t0 = performance.now();
  let value;
  try { value = await run(); } finally { beating = false; }
  const ms = performance.now() - t0;
  const measures = {};
  for (const m of performance.getEntriesByType("measure")) if (m.name.startsWith("qz:")) measures[m.name] = (measures[m.name] || 0) + m.duration;
  return { ms, maxGap: gaps.max, over200: gaps.over200, value, measures };`;

// The web process's resident memory, sampled every 50 ms while a step runs: its peak in MiB.
let webPid = null;
async function sampled(step) {
  let peak = 0;
  const sample = () => {
    const s = webPid ? statusOf(webPid) : null;
    if (s && s.rss > peak) peak = s.rss;
  };
  const timer = setInterval(sample, 50);
  sample();
  try {
    const r = await step();
    sample();
    return { ...r, peakMiB: Math.round(peak / 1024) };
  } finally {
    clearInterval(timer);
  }
}

/** One line per finished step, so an interrupted run still tells what it measured. */
function progress(step, r) {
  const measures = Object.entries(r.measures ?? {}).sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, v]) => `${k.replace(/^qz:/, "")} ${Math.round(v)}`);
  console.error(`[${step}] ${Math.round(r.ms)} ms, gap ${Math.round(r.maxGap ?? 0)} ms, peak ${r.peakMiB ?? "?"} MiB${measures.length ? `; ${measures.join(", ")}` : ""}`);
}

function timedInPage(app, runBody, ...args) {
  return sampled(() => withHooks(app, `const run = async () => { ${runBody} }; ${HEARTBEAT}`, ...args));
}

// A fresh connection per list: a kept-alive one may be closed by the portal while JSON.parse holds
// this process's event loop, and the next request on it would fail.
function getText(url) {
  return new Promise((resolve, reject) => {
    httpGet(url, { agent: false, headers: { "accept-encoding": "gzip" } }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => {
        const body = Buffer.concat(chunks);
        resolve((res.headers["content-encoding"] === "gzip" ? gunzipSync(body) : body).toString("utf8"));
      });
      res.on("error", reject);
    }).on("error", reject);
  });
}

async function peer(portal) {
  const code = portal.demoCode;
  const t0 = performance.now();
  let n = 0;
  for (const a of ["get_live_streams", "get_vod_streams", "get_series"]) {
    n += JSON.parse(await getText(`${portal.urls.http}/player_api.php?username=${code}&password=${code}&action=${a}`)).length;
  }
  return { ms: performance.now() - t0, n };
}

// The guide's peer: the same XMLTV downloaded (and gunzipped) by Node, not parsed: the floor that
// the portal's own serving sets for the guide step.
async function peerGuide(portal) {
  const code = portal.demoCode;
  const e = portal.endpoints;
  const t0 = performance.now();
  const text = await getText(`${e.edge}${e.api}${e.qzEpg}?username=${code}&password=${code}`);
  return { ms: performance.now() - t0, n: text.length };
}

const portal = await startPortal({ size: "large", port: 0, httpsPort: 0 });
const home = makeHome();
const keyring = await startKeyring(home);
const endpointsFile = join(home, "endpoints.json");
writeFileSync(endpointsFile, JSON.stringify(portal.endpoints));
const rows = { cold: [], cache: [], steady: [], hydrate: [], guide: [], peer: [], peerGuide: [] };
const detail = {};
let app;
try {
  app = await launch(home, endpointsFile);
  // Signed in once the home page shows; the warm-up it starts is waited for below (a page busy
  // with 150,000 titles may answer the driver slowly, so no "settled page" test here).
  await open(app, "/login");
  await submitCode(app, portal.demoCode);
  await until(async () => (await pathname(app).catch(() => null)) === "/", { timeout: 120000, what: "the home page after sign-in" });
  const appPid = await app.appPid();
  webPid = webProcess(appPid);
  await app.driver.manage().setTimeouts({ script: 300000 });
  // The home page warms the catalogue after sign-in: let it finish (ingested: stored in the database).
  await until(async () => {
    const st = (await app.invoke("warmup_status")).ok;
    return st && st.state !== "running" && st.kinds.every((k) => k.state === "ingested" || k.state === "error");
  }, { timeout: 300000, what: "the warm-up after sign-in" }).catch(() => console.log("(no warm-up after sign-in)"));
  // Measure on the sign-in page: its boot starts no warm-up of its own.
  await open(app, "/login");
  await until(() => withHooks(app, "return true;"), { what: "hooks" });

  for (let i = 0; i < runs; i++) {
    await open(app, "/login");
    await withHooks(app, `
      await (await hooks.catalogCache()).clearAll();
      for (const k of Object.keys(localStorage)) if (k.startsWith("qz_panel_")) localStorage.removeItem(k);
      return true;`);
    await open(app, "/login");
    const cold = await timedInPage(app, `const r = await (await hooks.catalogLoader()).warmupActive(); return { n: r.live.length + r.vod.length + r.series.length, errors: r.errors };`);
    rows.cold.push(cold);
    progress("cold", cold);

    await open(app, "/login");
    const hydrate = await timedInPage(app, `
      const cache = await hooks.catalogCache();
      const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId;
      await Promise.all(["live", "vod", "series"].map((k) => cache.hydrate(id, k)));
      return ["live", "vod", "series"].map((k) => cache.getCachedRaw(id, k).data.length).reduce((a, b) => a + b, 0);`);
    rows.hydrate.push(hydrate);
    progress("hydrate", hydrate);

    await open(app, "/login");
    const cache = await timedInPage(app, `const r = await (await hooks.catalogLoader()).warmupActive(); return { n: r.live.length + r.vod.length + r.series.length, changed: r.changed, errors: r.errors };`);
    rows.cache.push(cache);
    progress("first delta", cache);

    // Once the first delta after a whole load has stored its cursor, the usual case.
    await open(app, "/login");
    const steady = await timedInPage(app, `const r = await (await hooks.catalogLoader()).warmupActive(); return { n: r.live.length + r.vod.length + r.series.length, changed: r.changed, errors: r.errors };`);
    rows.steady.push(steady);
    progress("next delta", steady);

    await open(app, "/login");
    const guide = await timedInPage(app, `
      const guide = await hooks.guide();
      const creds = await (await hooks.creds()).loadCreds();
      const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId;
      const g = await guide.loadEpg(id, creds, { force: true });
      let n = 0; if (g) for (const l of g.programmes.values()) n += l.length;
      return n;`);
    rows.guide.push(guide);
    progress("guide", guide);
    rows.peer.push(await peer(portal));
    progress("peer", rows.peer.at(-1));
    rows.peerGuide.push(await peerGuide(portal));
    progress("guide peer (download only)", rows.peerGuide.at(-1));
  }
  const web = webProcess(appPid);
  detail.webPeakMiB = web ? mb(statusOf(web).hwm) : "?";
  detail.webNowMiB = web ? mb(statusOf(web).rss) : "?";
  detail.appPeakMiB = mb(statusOf(appPid)?.hwm ?? 0);
} catch (e) {
  console.error("bench failed:", e);
  process.exitCode = 1;
} finally {
  for (const step of [() => quitApp(app), () => portal.close(), () => keyring.stop(), () => removeHome(home)]) {
    try {
      await step();
    } catch (e) {
      console.error("clean-up:", e.message);
    }
  }
}
if (process.exitCode) process.exit();

const fmt = (name, list, extra = "") => {
  const ms = median(list.map((r) => r.ms));
  const gap = Math.max(...list.map((r) => r.maxGap ?? 0));
  const over = Math.max(...list.map((r) => r.over200 ?? 0));
  const peak = Math.max(...list.map((r) => r.peakMiB ?? 0));
  console.log(`${name.padEnd(34)} ${String(Math.round(ms)).padStart(7)} ms   longest gap ${String(Math.round(gap)).padStart(5)} ms   gaps > 200 ms: ${over}   web RSS peak ${peak} MiB${extra}`);
};
console.log(`large catalogue, ${runs} run(s), medians`);
fmt("cold: native warm-up to usable", rows.cold, `   items ${rows.cold[0].value.n}`);
fmt("from cache: IndexedDB to memory", rows.hydrate, `   items ${rows.hydrate[0].value}`);
fmt("from cache: first delta after load", rows.cache, `   changed ${rows.cache[0].value.changed}`);
fmt("from cache: next delta", rows.steady, `   changed ${rows.steady[0].value.changed}`);
fmt("guide: download + worker parse", rows.guide, `   programmes ${rows.guide[0].value}`);
const peerMs = median(rows.peer.map((r) => r.ms));
console.log(`${"peer: Node fetch + JSON.parse".padEnd(34)} ${String(Math.round(peerMs)).padStart(7)} ms   (cold / peer = ${(median(rows.cold.map((r) => r.ms)) / peerMs).toFixed(2)})`);
const guidePeerMs = median(rows.peerGuide.map((r) => r.ms));
console.log(`${"peer: Node download of the guide".padEnd(34)} ${String(Math.round(guidePeerMs)).padStart(7)} ms   (guide / peer = ${(median(rows.guide.map((r) => r.ms)) / guidePeerMs).toFixed(2)})`);
console.log(`web process peak RSS ${detail.webPeakMiB} MiB (now ${detail.webNowMiB} MiB); app process peak ${detail.appPeakMiB} MiB`);
for (const [label, list] of [["cold", rows.cold], ["first delta", rows.cache], ["next delta", rows.steady], ["hydrate", rows.hydrate], ["guide", rows.guide]]) {
  const m = list[list.length - 1].measures;
  const parts = Object.entries(m).sort((a, b) => b[1] - a[1]).slice(0, 10).map(([k, v]) => `${k.replace(/^qz:/, "")} ${Math.round(v)}`);
  console.log(`  ${label} steps (ms): ${parts.join(", ")}`);
}
if (rows.cold.some((r) => Object.keys(r.value.errors).length)) console.log("errors:", JSON.stringify(rows.cold.map((r) => r.value.errors)));
