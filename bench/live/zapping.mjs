// Channel zapping on the live-TV page against the same streams opened directly by the same player
// library in a bare page of the same engine. App: a channel row's play button focused, Enter
// pressed; the time runs from the key's event to the first frame of the new channel (the play
// grant request, the player's reset and load, the tuning overlay all count). Peer: MiniBrowser of
// the same WebKitGTK showing one <video> and a Shaka player configured with the app's live
// buffering goal, handed each channel's signed address (fetched before the clock starts);
// the time runs from the load call to the first frame. The peer's video is muted: MiniBrowser's
// autoplay policy refuses an unmuted play() without a user gesture (the app's shell allows it).
// "First frame": the first animation frame
// after the media element was emptied at which it has current data, a picture size, is neither
// seeking nor paused. 20 changes after one warm-up change on each side, the same channels in the
// same order. Median, 90th percentile and the ratio app / peer are printed.
// Run under a display: xvfb-run -a dbus-run-session -- node bench/live/zapping.mjs [changes]
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { join } from "node:path";
import { startPortal } from "../../tools/portal/index.js";
import { freePort } from "../../tests/e2e/harness.mjs";
import { launch, makeHome, open, quitApp, removeHome, repoRoot, signIn, startKeyring, until } from "../../tests/e2e/accounts-support.mjs";

const require = createRequire(join(repoRoot, "tests", "e2e", "package.json"));
const { Capabilities, WebDriver, Key } = require("selenium-webdriver");
const { Executor, HttpClient } = require("selenium-webdriver/http/index.js");

const CHANGES = Number(process.argv[2] ?? 20);
const MINIBROWSER = process.env.MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const LIVE_BUFFERING_GOAL_S = 10;

// Arms the first-frame watch; `window.__zapDone` gets the milliseconds from `window.__zapT0`.
const WATCH = `
  window.__zapDone = null;
  window.__zapT0 = null;
  let emptied = false;
  const onEmptied = () => { emptied = true; };
  document.addEventListener("emptied", onEmptied, true);
  const onKey = (e) => { if (e.key === "Enter" && window.__zapT0 === null) window.__zapT0 = e.timeStamp; };
  document.addEventListener("keydown", onKey, true);
  const tick = () => {
    const v = document.querySelector("video");
    if (emptied && window.__zapT0 !== null && v && v.readyState >= 2 && v.videoWidth > 0 && !v.seeking && !v.paused) {
      window.__zapDone = performance.now() - window.__zapT0;
      document.removeEventListener("emptied", onEmptied, true);
      document.removeEventListener("keydown", onKey, true);
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

const BARE = `<!doctype html>
<html><head><meta charset="utf-8"><style>html,body{margin:0;height:100%;background:#000}video{width:100%;height:100%}</style></head>
<body><video playsinline muted></video>
<script src="/shaka.js"></script>
<script>
  shaka.polyfill.installAll();
  const video = document.querySelector("video");
  const player = new shaka.Player();
  player.configure({ streaming: { bufferingGoal: ${LIVE_BUFFERING_GOAL_S} } });
  window.ready = player.attach(video);
  window.zap = async (url) => {
    window.__zapT0 = performance.now();
    await player.load(url);
    await video.play();
  };
</script></body></html>`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.9) - 1)];

async function grant(portal, token, id) {
  const g = await fetch(`${portal.urls.http}/api/app/play`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
    body: JSON.stringify({ kind: "live", id, deviceId: "bench", purpose: "play" }),
  });
  return (await g.json()).data.url;
}

async function accessToken(portal) {
  const r = await fetch(`${portal.urls.http}/api/auth/client/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ username: portal.demoCode, password: portal.demoCode }),
  });
  return (await r.json()).data.accessToken;
}

/** One Enter on a channel's play button; the milliseconds to its first frame. */
async function appZap(app, id) {
  await app.driver.executeScript(WATCH);
  await app.driver.executeScript(
    `const b = document.querySelector('#list .channel-row[data-channel-id="' + arguments[0] + '"] .play-btn');
     b.scrollIntoView({ block: "center" }); b.focus();`,
    id,
  );
  await app.driver.actions().sendKeys(Key.ENTER).perform();
  await until(() => app.driver.executeScript("return window.__zapDone"), { timeout: 60_000, interval: 50, what: `the first frame of channel ${id}` });
  const ms = await app.driver.executeScript("return window.__zapDone");
  const tuned = (await app.driver.executeScript("return window.__qzLive.state()")).tuned;
  if (tuned !== id) throw new Error(`tuned ${tuned}, not ${id}`);
  return ms;
}

async function peerZap(driver, url) {
  await driver.executeScript(WATCH);
  await driver.executeAsyncScript("const [url, done] = arguments; window.zap(url).then(() => done(null), (e) => done(String(e && (e.code || e.message) || e)));", url).then((err) => {
    if (err) throw new Error(`the bare page could not play ${url}: ${err}`);
  });
  await until(() => driver.executeScript("return window.__zapDone"), { timeout: 60_000, interval: 50, what: "the bare page's first frame" });
  return driver.executeScript("return window.__zapDone");
}

async function startPeer(home) {
  const shaka = readFileSync(join(repoRoot, "web", "node_modules", "shaka-player", "dist", "shaka-player.ui.js"));
  const server = createServer((req, res) => {
    if (req.url === "/shaka.js") res.writeHead(200, { "content-type": "text/javascript" }).end(shaka);
    else res.writeHead(200, { "content-type": "text/html" }).end(BARE);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = await freePort();
  const env = { ...process.env, HOME: home, XDG_CACHE_HOME: join(home, ".cache"), XDG_DATA_HOME: join(home, ".local/share"), XDG_CONFIG_HOME: join(home, ".config") };
  const proc = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  await until(() => fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok, () => false), { timeout: 10_000, what: "WebKitWebDriver" });
  const caps = new Capabilities({
    browserName: "MiniBrowser",
    acceptInsecureCerts: true,
    "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation", "--ignore-tls-errors"] },
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), caps);
  await driver.manage().setTimeouts({ script: 60_000 });
  await driver.get(`http://127.0.0.1:${server.address().port}/`);
  await driver.executeAsyncScript("const done = arguments[0]; window.ready.then(() => done(true));");
  return {
    driver,
    async stop() {
      await driver.quit().catch(() => undefined);
      proc.kill("SIGTERM");
      server.close();
    },
  };
}

const home = makeHome();
const keyring = await startKeyring(home);
const portal = await startPortal({ size: "small", port: 0, httpsPort: 0, prepareMedia: true });
const endpointsFile = join(home, "endpoints.json");
writeFileSync(endpointsFile, JSON.stringify(portal.endpoints));
let app;
let peer;
const appMs = [];
const peerMs = [];
let order = [];
try {
  app = await launch(home, endpointsFile, { PLIM_TV_TEST_CA: portal.caCert });
  await signIn(app, portal.demoCode);
  await open(app, "/livetv");
  await until(() => app.driver.executeScript("return !!window.__qzLive && document.querySelectorAll('#list .channel-row[data-channel-id]').length > 0"), {
    timeout: 60_000,
    what: "the channel rows",
  });
  // Radio channels have no picture: left out on both sides.
  const ids = await app.driver.executeScript(`
    const rows = Array.from(document.querySelectorAll("#list .channel-row[data-channel-id]"));
    return window.__qzLive.visibleIds().filter((id) => {
      const r = rows.find((x) => Number(x.dataset.channelId) === id);
      return r && !/^Radio /.test(r.querySelector(".channel-row__name").textContent);
    });`);
  // Ten channels near the top of the list (rows the list keeps in the document), round and round.
  const ring = ids.slice(0, 10);
  order = Array.from({ length: CHANGES + 1 }, (_, i) => ring[i % ring.length]);
  for (const [i, id] of order.entries()) {
    const ms = await appZap(app, id);
    if (i > 0) appMs.push(ms);
  }
  await quitApp(app);
  app = null;

  peer = await startPeer(home);
  const token = await accessToken(portal);
  for (const [i, id] of order.entries()) {
    const ms = await peerZap(peer.driver, await grant(portal, token, id));
    if (i > 0) peerMs.push(ms);
  }
} finally {
  await peer?.stop();
  if (app) await quitApp(app);
  await portal.close();
  await keyring.stop();
  removeHome(home);
}

const f = (x) => x.toFixed(0);
console.log(`channel changes: ${appMs.length} (channels ${order.slice(1).join(", ")})`);
console.log(`  app : median ${f(median(appMs))} ms, p90 ${f(p90(appMs))} ms, [${appMs.map(f).join(" ")}]`);
console.log(`  peer: median ${f(median(peerMs))} ms, p90 ${f(p90(peerMs))} ms, [${peerMs.map(f).join(" ")}]`);
console.log(`  ratio app / peer: median ${(median(appMs) / median(peerMs)).toFixed(2)}, p90 ${(p90(appMs) / p90(peerMs)).toFixed(2)} (goal ≤ 1.3)`);
