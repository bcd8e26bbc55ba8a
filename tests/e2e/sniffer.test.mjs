// The page sniffer in the real app: a loopback page is loaded into the hidden "sniffer" window,
// its manifest requests, DRM requests and favicon come back as events to the main window, and the
// page itself can reach nothing but the two report commands.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp, repoRoot, sleep, until } from "./harness.mjs";

// Every plugin function the main window is granted, read from the access list itself.
function grantedPluginFunctions() {
  const src = readFileSync(join(repoRoot, "src/shell/access.cpp"), "utf8");
  const block = src.slice(src.indexOf("main_plugins"), src.indexOf("}};", src.indexOf("main_plugins")));
  const names = [];
  for (const m of block.matchAll(/\{"([a-z-]+)",\s*((?:"[^"]*"\s*)+)\}/g)) {
    const fns = [...m[2].matchAll(/"([^"]*)"/g)].map((x) => x[1]).join("").split(/\s+/).filter(Boolean);
    for (const fn of fns) names.push(`plugin:${m[1]}|${fn}`);
  }
  return names;
}

const PLUGIN_FUNCTIONS = grantedPluginFunctions();
const OTHER_COMMANDS = ["vault_list", "sniff_page", "cancel_sniff", "warmup_status", "probe_manifest"];

// The sniffed page: one manifest by fetch (absolute), one by XHR (relative), three key-system
// requests (the hook itself is covered by sniffer-script.test.mjs where the engine lacks the API), two reports with generations that are never current, then the refusals it meets.
const mainPage = (commands) => `<!doctype html>
<html><head><link rel="icon" href="/icons/fav.png"><title>sniffed</title></head>
<body><button class="big-play">play</button><script>
(async () => {
  const out = { refused: {}, drm: typeof navigator.requestMediaKeySystemAccess };
  try { await fetch(location.origin + "/live/master.m3u8"); } catch {}
  try {
    const x = new XMLHttpRequest();
    x.open("GET", "media/stream.mpd?x=1");
    x.send();
  } catch {}
  const shell = window.__QZ_SHELL__;
  for (let i = 0; i < 3; i++) {
    if (out.drm === "function") {
      try { navigator.requestMediaKeySystemAccess("org.w3.clearkey", [{}]).catch(() => {}); } catch {}
    } else {
      // This engine has no key-system API to hook: send what the hook sends (the app's first sniff).
      try { await shell.invoke("sniff_report_drm", { generation: 1 }); } catch {}
    }
  }
  out.shell = typeof shell;
  for (const generation of [0, 987654321]) {
    try {
      await shell.invoke("sniff_report", {
        candidatesJson: JSON.stringify([{ url: location.origin + "/stale-" + generation + ".m3u8" }]),
        favicon: location.origin + "/stale.ico", generation });
      out["stale" + generation] = "answered";
    } catch (e) { out["stale" + generation] = String(e); }
  }
  let delivered = 0;
  window.addEventListener("qz-bridge:event", () => { delivered++; });
  try { await shell.listen("qz:sniff-candidate", () => { delivered++; }); out.listen = "ALLOWED"; }
  catch (e) { out.listen = String(e); }
  for (const name of ${JSON.stringify(commands)}) {
    try { await shell.invoke(name, {}); out.refused[name] = "ALLOWED"; }
    catch (e) { out.refused[name] = String(e); }
  }
  await new Promise((r) => setTimeout(r, 300));
  out.delivered = delivered;
  await fetch("/result", { method: "POST", body: JSON.stringify(out) });
})();
</script></body></html>`;

// A page without favicon link that writes storage and a cookie and tells what it found.
const storagePage = `<!doctype html><html><body><script>
(async () => {
  const found = { local: localStorage.getItem("k"), cookie: document.cookie, page: location.search };
  localStorage.setItem("k", "stored");
  document.cookie = "c=1; max-age=3600; path=/";
  await fetch("/result", { method: "POST", body: JSON.stringify(found) });
})();
</script></body></html>`;

describe("the page sniffer", () => {
  let app;
  let server;
  let origin;
  let results = [];

  before(async () => {
    server = createServer((req, res) => {
      const path = new URL(req.url, "http://x").pathname;
      if (req.method === "POST" && path === "/result") {
        let body = "";
        req.on("data", (d) => (body += d));
        req.on("end", () => {
          results.push(JSON.parse(body));
          res.end("ok");
        });
        return;
      }
      if (path === "/page.html") {
        res.setHeader("content-type", "text/html");
        res.end(mainPage([...OTHER_COMMANDS, ...PLUGIN_FUNCTIONS]));
        return;
      }
      if (path === "/storage.html") {
        res.setHeader("content-type", "text/html");
        res.end(storagePage);
        return;
      }
      if (path.endsWith(".m3u8")) {
        res.setHeader("content-type", "application/vnd.apple.mpegurl");
        res.end("#EXTM3U\n");
        return;
      }
      if (path.endsWith(".mpd")) {
        res.setHeader("content-type", "application/dash+xml");
        res.end("<MPD/>");
        return;
      }
      res.statusCode = 404;
      res.end();
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    origin = `http://127.0.0.1:${server.address().port}`;
    app = await launchApp();
    await app.run(`const done = arguments[0];
      window.__sniffEvents = [];
      Promise.all(["qz:sniff-candidate", "qz:sniff-drm", "qz:sniff-done"].map((name) =>
        window.__QZ_SHELL__.listen(name, (e) =>
          window.__sniffEvents.push({ name, payload: e.payload, text: JSON.stringify(e.payload) }))))
        .then(() => done(true), (e) => done(String(e)));`);
  });

  after(async () => {
    await app?.quit();
    server?.close();
  });

  const events = () => app.driver.executeScript("return window.__sniffEvents");
  const clearEvents = () => app.driver.executeScript("window.__sniffEvents = []");
  const doneEvents = async () => (await events()).filter((e) => e.name === "qz:sniff-done");

  it("reports the page's manifests, key-system requests and favicon, then ends once", async () => {
    results = [];
    await clearEvents();
    const pageUrl = `${origin}/page.html`;
    // Time enough for a sandboxed web process to start on a busy machine; the sniff is ended by
    // cancel_sniff once the page has told what it did.
    const r = await app.invoke("sniff_page", { url: pageUrl, timeoutMs: 30000 });
    assert.deepEqual(r, { ok: null });
    const out = await until(() => results[0], { timeout: 30000, what: "the sniffed page's result" });
    assert.deepEqual(await app.invoke("cancel_sniff"), { ok: null });
    await until(async () => (await doneEvents()).length >= 1, { timeout: 15000, what: "qz:sniff-done" });
    await sleep(500);
    const all = await events();

    // Payloads as the page received them (the driver does not keep key order).
    const candidates = all.filter((e) => e.name === "qz:sniff-candidate").map((e) => JSON.parse(e.text));
    const urls = candidates.map((c) => c.url).sort();
    assert.deepEqual(urls, [
      `${origin}/live/master.m3u8`,
      `${origin}/media/stream.mpd?x=1`,
      "media/stream.mpd?x=1",
    ].sort());
    for (const c of candidates) {
      assert.deepEqual(Object.keys(c), ["referer", "url", "userAgent"]);
      assert.equal(c.referer, pageUrl);
      assert.match(c.userAgent, /AppleWebKit/);
    }

    const drm = all.filter((e) => e.name === "qz:sniff-drm");
    assert.equal(drm.length, 3);
    for (const d of drm) assert.equal(d.payload, null);

    const done = all.filter((e) => e.name === "qz:sniff-done");
    assert.equal(done.length, 1);
    assert.deepEqual(done[0].payload, { favicon: `${origin}/icons/fav.png` });

    // Reports carrying a generation that is not current were answered and dropped.
    assert.equal(out.stale0, "answered");
    assert.equal(out.stale987654321, "answered");
  });

  it("lets the sniffed page call nothing but the two report commands, and sends it no events", async () => {
    const out = results[0];
    assert.ok(out, "the first test's page reported");
    assert.equal(out.shell, "object");
    assert.ok(PLUGIN_FUNCTIONS.length > 100, `read ${PLUGIN_FUNCTIONS.length} plugin functions`);
    for (const name of [...OTHER_COMMANDS, ...PLUGIN_FUNCTIONS]) {
      assert.match(out.refused[name], /not allowed/, `${name}: ${out.refused[name]}`);
    }
    assert.match(out.listen, /not allowed/);
    assert.equal(out.delivered, 0);
  });

  it("gives every sniff fresh website data and falls back to /favicon.ico", async () => {
    results = [];
    await clearEvents();
    for (let i = 0; i < 2; i++) {
      const r = await app.invoke("sniff_page", { url: `${origin}/storage.html`, timeoutMs: 30000 });
      assert.deepEqual(r, { ok: null });
      await until(() => results[i], { timeout: 30000, what: `storage page ${i}` });
      assert.deepEqual(await app.invoke("cancel_sniff"), { ok: null });
      await until(async () => (await doneEvents()).length >= i + 1, { timeout: 15000, what: "qz:sniff-done" });
    }
    assert.deepEqual(results[0], { local: null, cookie: "", page: "" });
    assert.deepEqual(results[1], { local: null, cookie: "", page: "" });
    const done = await doneEvents();
    assert.equal(done.length, 2);
    assert.deepEqual(done[1].payload, { favicon: `${origin}/favicon.ico` });
  });

  it("replaces a running sniff and ends with cancel_sniff", async () => {
    results = [];
    await clearEvents();
    assert.deepEqual(await app.invoke("sniff_page", { url: `${origin}/storage.html?first`, timeoutMs: 60000 }), { ok: null });
    assert.deepEqual(await app.invoke("sniff_page", { url: `${origin}/storage.html?second`, timeoutMs: 60000 }), { ok: null });
    await until(() => results.some((r) => r.page === "?second"), { timeout: 30000, what: "the second page" });
    assert.equal((await doneEvents()).length, 0);
    assert.deepEqual(await app.invoke("cancel_sniff"), { ok: null });
    await until(async () => (await doneEvents()).length === 1, { what: "qz:sniff-done after cancel" });
    assert.deepEqual((await doneEvents())[0].payload, { favicon: `${origin}/favicon.ico` });

    const refused = await app.invoke("sniff_page", { url: "ftp://127.0.0.1/x", timeoutMs: 0 });
    assert.equal(refused.err, "OTHER:url must be http or https");
  });
});
