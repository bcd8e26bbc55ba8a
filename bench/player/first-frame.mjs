// Click to the first frame of a film in the real window: a link to the film detail page with
// autoplay (the client router swaps the page in) against a bare page that opens the same stream
// with the same video library and nothing else (an iframe filling the window, served from
// loopback). MP4 and HLS from the portal's Xtream addresses, Matroska through the pass-through
// proxy. Medians and the ratio app/bare per kind.
// Run under a display: xvfb-run -a dbus-run-session -- node bench/player/first-frame.mjs [runs]
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { repoRoot } from "../../tests/e2e/harness.mjs";
import { restartApp } from "../../tests/e2e/accounts-support.mjs";
import { startSignedIn, until, withoutGrants } from "../../tests/e2e/player-support.mjs";

const runs = Number(process.argv[2] ?? 5);
const shakaJs = readFileSync(join(repoRoot, "web/node_modules/shaka-player/dist/shaka-player.ui.js"));

// The bare page: the library, a video, the stream; the first "playing" is the first frame. It
// carries the engine workarounds without which this WebKit plays neither HLS (abort on an idle
// SourceBuffer) nor a file reliably (seekable read before metadata), nor starts reliably under load
// (the library's stall breaker seeking while a seek is pending), as the app does.
const BARE = `<!doctype html><meta charset="utf-8"><style>html,body,video{margin:0;width:100%;height:100%;background:#000}</style>
<video id="v" playsinline></video><script src="/shaka.js"></script><script>
const q = new URLSearchParams(location.search);
const video = document.getElementById("v");
const abort = SourceBuffer.prototype.abort;
SourceBuffer.prototype.abort = function () { if (this.updating) abort.call(this); };
const seekable = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "seekable").get;
const none = document.createElement("video").buffered;
Object.defineProperty(video, "seekable", { get: () => (video.readyState === 0 ? none : seekable.call(video)) });
video.addEventListener("playing", () => parent.postMessage({ bareFirstFrame: performance.timeOrigin + performance.now() }, "*"), { once: true });
shaka.polyfill.installAll();
const player = new shaka.Player();
player.configure({ streaming: { stallEnabled: false } });
const fail = (e) => parent.postMessage({ bareError: String(e && (e.code || e.message) || e) + " t=" + video.currentTime + " rs=" + video.readyState }, "*");
player.addEventListener("error", (e) => fail(e.detail));
setTimeout(() => fail("no first frame after 20 s"), 20000);
player.attach(video).then(() => player.load(q.get("src"), null, q.get("type"))).then(() => video.play()).catch(fail);
</script>`;

const server = createServer((req, res) => {
  if (req.url.startsWith("/shaka.js")) {
    res.writeHead(200, { "content-type": "text/javascript" });
    return void res.end(shakaJs);
  }
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(BARE);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const bareBase = `http://127.0.0.1:${server.address().port}/bare.html`;

// The main window frames no origin but the operator's site: the bare page stands in for it.
const ctx = await startSignedIn({ endpoints: { site: new URL(bareBase).origin } });
const { app, portal, fixtures } = ctx;
withoutGrants(portal);
const kinds = [
  { name: "MP4", id: fixtures.movieMp4, ext: "mp4", type: "video/mp4" },
  { name: "Matroska via the pass-through proxy", id: fixtures.movieMkv, ext: "mkv", type: "video/x-matroska" },
  { name: "HLS", id: fixtures.movieHls, ext: "m3u8", type: "application/x-mpegURL" },
];

/** From the settings page, a click on a link to the film: the router swaps the detail page in. */
async function appRun(kind) {
  await openNeutral();
  return app.run(
    `const [href, done] = arguments;
     performance.clearMarks("qz:player-first-frame");
     const a = document.createElement("a");
     a.href = href;
     document.querySelector("main").appendChild(a);
     const t0 = performance.now();
     for (const n of ["qz:detail:start", "qz:play:start", "qz:play:address", "qz:play:mounted", "qz:play:src", "qz:player:load", "qz:player:loaded"]) performance.clearMarks(n);
     const poll = setInterval(() => {
       const m = performance.getEntriesByName("qz:player-first-frame")[0];
       if (!m) return;
       clearInterval(poll);
       const at = (n) => { const e = performance.getEntriesByName(n).at(-1); return e ? Math.round(e.startTime - t0) : null; };
       steps.push([at("qz:detail:start"), at("qz:play:start"), at("qz:play:address"), at("qz:play:mounted"), at("qz:play:src"), at("qz:player:load"), at("qz:player:loaded")]);
       done({ ms: m.startTime - t0, steps: steps.at(-1) });
     }, 20);
     const steps = [];
     setTimeout(() => { clearInterval(poll); done(null); }, 25000);
     a.click();`,
    `/movies/detail?id=${kind.id}&autoplay=1`,
  ).then((r) => {
    if (r === null) throw new Error(`no first frame of ${kind.name} in the app`);
    console.error(`  app steps (ms after the click): page script ${r.steps[0]}, play ${r.steps[1]}, address ${r.steps[2]}, player mounted ${r.steps[3]}, source set ${r.steps[4]}, library load ${r.steps[5]}-${r.steps[6]}, first frame ${Math.round(r.ms)}`);
    return r.ms;
  });
}

async function openNeutral() {
  await app.driver.executeScript("window.__qzLeft = true; location.assign('/settings')");
  await until(() => app.driver.executeScript("return !window.__qzLeft && location.pathname === '/settings' && document.readyState === 'complete' && !!window.__QZ_SHELL__"), { what: "the settings page", timeout: 30000 });
}

async function streamUrl(kind) {
  const creds = await app.run(`const done = arguments[0]; (async () => {
    while (!window.__qzTestHooks || !window.__qzTestHooks.creds) await new Promise((r) => setTimeout(r, 20));
    done(await (await window.__qzTestHooks.creds()).loadCreds()); })();`);
  const url = `${creds.playbackHost || creds.host}/movie/${encodeURIComponent(creds.user)}/${encodeURIComponent(creds.pass)}/${kind.id}.${kind.ext}`;
  if (kind.ext !== "mkv") return url;
  const r = await app.invoke("register_vod_proxy", { url, userAgent: null });
  if (r.err) throw new Error(r.err);
  return r.ok.proxyUrl;
}

async function bareRun(kind) {
  const src = await streamUrl(kind);
  await openNeutral();
  return app.run(
    `const [url, done] = arguments;
     const frame = document.createElement("iframe");
     frame.style.cssText = "position:fixed;inset:0;width:100vw;height:100vh;border:0;z-index:2147483647;background:#000";
     addEventListener("message", function on(e) {
       if (!e.data || (e.data.bareFirstFrame === undefined && !e.data.bareError)) return;
       removeEventListener("message", on);
       done(e.data.bareError ? e.data : { ms: e.data.bareFirstFrame - (performance.timeOrigin + t0) });
     });
     frame.src = url;
     const t0 = performance.now();
     document.body.appendChild(frame);`,
    `${bareBase}?src=${encodeURIComponent(src)}&type=${encodeURIComponent(kind.type)}`,
  ).then((r) => {
    if (r.bareError) throw new Error(`bare ${kind.name}: ${r.bareError} (${src})`);
    return r.ms;
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = kinds.map(() => ({ app: [], bare: [], missed: { app: 0, bare: 0 } }));
// A start that shows no frame (the engine's stall or deadlock, met by either side) is counted as a
// miss, with the player's state and last log lines, and the run goes on.
async function measured(k, side, run) {
  try {
    results[k][side].push(await run());
    return results[k][side].at(-1).toFixed(0);
  } catch (e) {
    results[k].missed[side] += 1;
    const state = await app.driver.executeScript("const p = window.__qzPlayer; const v = p && p.getMediaElement(); return v ? JSON.stringify({ t: v.currentTime, paused: v.paused, ready: v.readyState, src: v.currentSrc }) : 'no player'").catch((x) => x.message);
    const { logLines } = await import("../../tests/e2e/player-support.mjs");
    console.error(`  ${side} missed: ${e.message}; ${state}\n${logLines(app, /qz:player/).slice(-4).join("\n")}`);
    // A page that answers nothing again is the engine's deadlock: the app starts again, signed in.
    if (/stopped answering/.test(e.message)) await restartApp(app);
    return "missed";
  }
}
try {
  for (let i = 0; i < runs; i++) {
    for (const [k, kind] of kinds.entries()) {
      const a = await measured(k, "app", () => appRun(kind));
      const b = await measured(k, "bare", () => bareRun(kind));
      console.error(`run ${i + 1} ${kind.name}: app ${a} ms, bare ${b} ms`);
    }
  }
} finally {
  await ctx.stop();
  server.close();
}

console.log(`Click to first frame, median of ${runs} runs (ms): app detail page | bare page | ratio | starts missed app/bare`);
for (const [k, kind] of kinds.entries()) {
  const { app: as, bare: bs, missed } = results[k];
  const a = as.length ? median(as) : NaN;
  const b = bs.length ? median(bs) : NaN;
  console.log(`  ${kind.name.padEnd(36)} ${a.toFixed(0).padStart(6)} | ${b.toFixed(0).padStart(6)} | ${(a / b).toFixed(2)} | ${missed.app}/${missed.bare}`);
}
