// Offline downloads and the catalogue warm-up in the real window against the local portal.
// 1. A 1 GiB film downloaded through the page flow (the downloads client's startDownload, the
//    vault's job and its events, until the record is done) against `curl -o` and `sync` of the same
//    portal file; runs alternated.
// 2. The large catalogue warmed through the native job (the loader's warmupActive on an empty
//    cache) against the page's own path (the loader's three lists fetched and parsed by the page):
//    time to a usable catalogue and the peak resident memory of the app and web processes while
//    each runs (sampled every 10 ms, above the level just before).
// Run under a display: xvfb-run -a dbus-run-session -- node bench/downloads/downloads.mjs [runs] [MiB]
import { execFile, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startPortal } from "../../tools/portal/index.js";
import { launch, makeHome, open, quitApp, removeHome, signIn, startKeyring, until } from "../../tests/e2e/accounts-support.mjs";
import { withHooks } from "../../tests/e2e/catalogue-support.mjs";

const runs = Number(process.argv[2] ?? 3);
const mib = Number(process.argv[3] ?? 1024);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const run = promisify(execFile);

function childrenOf(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)]).toString().trim().split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}
const rssKiB = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
  } catch {
    return 0;
  }
};
function webProcess(appPid) {
  const queue = [appPid];
  while (queue.length) {
    const p = queue.shift();
    for (const c of childrenOf(p)) {
      try {
        if (/Name:\s+WebKitWebProc/.test(readFileSync(`/proc/${c}/status`, "utf8"))) return c;
      } catch {
        /* gone */
      }
      queue.push(c);
    }
  }
  return null;
}

/** Runs `step` while sampling both processes; answers its time and each peak above the level before. */
async function sampled(pids, step) {
  const base = pids.map(rssKiB);
  const peak = [...base];
  const timer = setInterval(() => pids.forEach((p, i) => (peak[i] = Math.max(peak[i], rssKiB(p)))), 10);
  const t0 = performance.now();
  let value;
  try {
    value = await step();
  } finally {
    clearInterval(timer);
  }
  return { ms: performance.now() - t0, value, peakMiB: peak.map((p, i) => (p - base[i]) / 1024) };
}

// A media folder whose plain film is the big file (the other media are made on demand).
const scratch = mkdtempSync(join(tmpdir(), "plim-bench-downloads-"));
const media = join(scratch, "media");
mkdirSync(join(media, "files"), { recursive: true });
const film = join(media, "files", "movie.mp4");
{
  const fd = openSync(film, "w");
  const block = randomBytes(4 * 1024 * 1024);
  for (let i = 0; i < mib / 4; i++) writeSync(fd, block);
  closeSync(fd);
}
writeFileSync(join(media, "files", ".complete"), "");
const size = statSync(film).size;

const portal = await startPortal({ size: "large", port: 0, httpsPort: 0, mediaDir: media });
const code = portal.demoCode;
const home = makeHome();
const keyring = await startKeyring(home);
const endpointsFile = join(home, "endpoints.json");
writeFileSync(endpointsFile, JSON.stringify(portal.endpoints));
// The plain file, not a grant's HLS stream.
portal.control.addFault({ method: "POST", path: "/api/app/play", status: 500 });
const url = `${portal.urls.http}/movie/${code}/${code}/${portal.fixtures.movieMp4}.mp4`;

const rows = { page: [], curl: [], native: [], js: [] };
let app;
try {
  app = await launch(home, endpointsFile);
  await app.driver.manage().setTimeouts({ script: 600000 });
  await signIn(app, code);
  const appPid = await app.appPid();
  // Let the warm-up that follows sign-in end, then measure on the sign-in page, whose boot warms nothing.
  await until(async () => {
    const st = (await app.invoke("warmup_status")).ok;
    return !st || (st.state !== "running" && st.kinds.every((k) => k.state === "ingested" || k.state === "error"));
  }, { timeout: 600000, what: "the warm-up after sign-in" });
  await open(app, "/login");
  const pids = [appPid, webProcess(appPid)];
  const entryId = await app.run("const done = arguments[0]; done(JSON.parse(localStorage.getItem('qz_playlists')).selectedId);");

  // 1. The film.
  for (let i = 0; i < runs; i++) {
    const page = () =>
      withHooks(app, `
        const dl = await hooks.downloads();
        const id = dl.vaultId("vod", args[0].contentId);
        await dl.removeDownload(id);
        const done = new Promise((resolve, reject) => {
          const check = () => {
            const r = dl.readDownloads().find((x) => x.id === id);
            if (r?.state === "done") resolve(r.bytes);
            else if (r?.state === "error") reject(new Error(r.error));
          };
          document.addEventListener(dl.DOWNLOADS_CHANGED_EVENT, check);
        });
        const t0 = performance.now();
        await dl.startDownload(args[0]);
        const bytes = await done;
        return { ms: performance.now() - t0, bytes };`, { playlistId: entryId, kind: "vod", contentId: String(portal.fixtures.movieMp4), name: "Bench film", url });
    const curl = async () => {
      const out = join(scratch, "curl.out");
      rmSync(out, { force: true });
      const t0 = performance.now();
      await run("curl", ["-s", "-o", out, url]);
      // The file's own data on disk (a plain `sync` would also wait for every other process's writes).
      await run("sync", [out]);
      const ms = performance.now() - t0;
      if (statSync(out).size !== size) throw new Error("curl fetched a different body");
      rmSync(out);
      return { ms, bytes: size };
    };
    for (const [name, step] of i % 2 ? [["curl", curl], ["page", page]] : [["page", page], ["curl", curl]]) {
      const r = await step();
      if (r.bytes !== size) throw new Error(`${name}: ${r.bytes} bytes of ${size}`);
      rows[name].push(r.ms);
    }
  }
  await withHooks(app, `await (await hooks.downloads()).removeDownload(args[0]); return true;`, `vod-${portal.fixtures.movieMp4}`);

  // 2. The large catalogue, cold, both ways.
  const cold = () =>
    withHooks(app, `
      await (await hooks.catalogCache()).clearAll();
      for (const k of Object.keys(localStorage)) if (k.startsWith("qz_panel_")) localStorage.removeItem(k);
      return true;`);
  // Each answers the item counts, the errors and the page's own step measures (ms).
  const MEASURES = `const m = {}; for (const e of performance.getEntriesByType("measure")) if (e.name.startsWith("qz:")) m[e.name] = (m[e.name] || 0) + e.duration;`;
  const native = () =>
    withHooks(app, `performance.clearMeasures();
      const r = await (await hooks.catalogLoader()).warmupActive(undefined, {});
      ${MEASURES} return [r.live.length, r.vod.length, r.series.length, Object.keys(r.errors), m];`);
  const js = () =>
    withHooks(app, `performance.clearMeasures();
      const loader = await hooks.catalogLoader();
      const creds = await (await hooks.creds()).loadCreds();
      const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId;
      const [live, vod, series] = await Promise.all([loader.ensureLive(creds, id, { force: true }), loader.ensureVod(creds, id, { force: true }), loader.ensureSeries(creds, id, { force: true })]);
      ${MEASURES} return [live.length, vod.length, series.length, [], m];`);
  for (let i = 0; i < runs; i++) {
    for (const [name, step] of i % 2 ? [["js", js], ["native", native]] : [["native", native], ["js", js]]) {
      await open(app, "/login");
      await cold();
      await open(app, "/login");
      const r = await sampled(pids, step);
      if (r.value[3].length || r.value.slice(0, 3).some((n) => n === 0)) throw new Error(`${name}: ${JSON.stringify(r.value)}`);
      rows[name].push(r);
    }
  }
} finally {
  await quitApp(app);
  await portal.close();
  await keyring.stop();
  removeHome(home);
  rmSync(scratch, { recursive: true, force: true });
}

const mbps = (ms) => (size / 1048576 / (ms / 1000)).toFixed(0);
const page = median(rows.page);
const curl = median(rows.curl);
console.log(`film of ${(size / 1048576).toFixed(0)} MiB, ${runs} run(s), medians`);
console.log(`  page flow (startDownload to done)  ${Math.round(page)} ms  ${mbps(page)} MiB/s   runs ${rows.page.map(Math.round).join(", ")}`);
console.log(`  curl -o, then sync                 ${Math.round(curl)} ms  ${mbps(curl)} MiB/s   runs ${rows.curl.map(Math.round).join(", ")}`);
console.log(`  ratio (curl time / page time, goal >= 0.90): ${(curl / page).toFixed(2)}`);
const warm = (name, list) => {
  const ms = median(list.map((r) => r.ms));
  const app = Math.max(...list.map((r) => r.peakMiB[0]));
  const web = Math.max(...list.map((r) => r.peakMiB[1]));
  console.log(`  ${name.padEnd(40)} ${String(Math.round(ms)).padStart(7)} ms   peak above before: app ${app.toFixed(0)} MiB, web ${web.toFixed(0)} MiB   items ${list[0].value.slice(0, 3).join("/")}`);
  const steps = Object.entries(list.at(-1).value[4]).sort((a, b) => b[1] - a[1]).slice(0, 8);
  console.log(`    steps (ms): ${steps.map(([k, v]) => `${k.replace(/^qz:/, "")} ${Math.round(v)}`).join(", ")}`);
  return ms;
};
console.log(`large catalogue, cold, ${runs} run(s), medians`);
const n = warm("native job (warmupActive)", rows.native);
const j = warm("page's own path (ensureLive/Vod/Series)", rows.js);
console.log(`  ratio (page path / native): ${(j / n).toFixed(2)}`);
