import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp, until, sleep } from "./harness.mjs";

describe("the main window and its bridge", () => {
  let app;
  let remote; // a loopback http server standing for a foreign origin
  let remoteUrl;
  const asked = []; // what the foreign origin was asked for

  before(async () => {
    remote = createServer((req, res) => {
      asked.push(req.url);
      if (req.url === "/file.bin") {
        res.setHeader("content-type", "application/octet-stream");
        res.setHeader("content-disposition", 'attachment; filename="payload.bin"');
        res.end(Buffer.alloc(4096, 7));
        return;
      }
      res.setHeader("content-type", "text/html");
      res.end(`<!doctype html><script>
        let result = { shell: typeof window.__QZ_SHELL__, webkit: typeof window.webkit, parent: "blocked" };
        try { result.parent = typeof parent.__QZ_SHELL__; } catch (e) { result.parent = "blocked"; }
        parent.postMessage(JSON.stringify(result), "*");
      </script>`);
    });
    await new Promise((r) => remote.listen(0, "127.0.0.1", r));
    remoteUrl = `http://127.0.0.1:${remote.address().port}/frame.html`;
    app = await launchApp();
  });

  after(async () => {
    await app?.quit();
    remote?.close();
  });

  it("opens at 1300 × 850 and cannot be shrunk below 900 × 600", async () => {
    const rect = await app.driver.manage().window().getRect();
    assert.equal(rect.width, 1300);
    assert.equal(rect.height, 850);
    await app.driver.manage().window().setRect({ width: 500, height: 400 });
    const small = await until(async () => {
      const r = await app.driver.manage().window().getRect();
      return r.width !== 1300 ? r : null;
    }, { what: "the resize" });
    assert.ok(small.width >= 900 && small.height >= 600, `shrunk to ${small.width}×${small.height}`);
  });

  it("serves route folders as their index page and unknown paths as the home page", async () => {
    const res = await app.run(`const done = arguments[0];
      Promise.all(["/livetv", "/no/such/page", "/movies/detail", "/__staged/0123/vod/streams"].map(async (p) => {
        const r = await fetch(p);
        const text = await r.text();
        return { status: r.status, type: r.headers.get("content-type"), page: /data-page="([^"]+)"/.exec(text)?.[1] };
      })).then(done, (e) => done(String(e)));`);
    assert.deepEqual(res, [
      { status: 200, type: "text/html", page: "livetv" },
      { status: 200, type: "text/html", page: "home" },
      { status: 200, type: "text/html", page: "movies/detail" },
      { status: 404, type: "text/plain", page: null },  // a file route: no index fallback
    ]);
  });

  it("injects the frozen endpoint table with its nine keys in order, and no sandbox", async () => {
    const g = await app.driver.executeScript(`
      const e = window.__qzE;
      let changed = true;
      try { e.edge = "x"; changed = e.edge === "x"; } catch { changed = false; }
      return { keys: Object.keys(e), frozen: Object.isFrozen(e), changed, sandbox: window.__QZ_SANDBOX__ };`);
    assert.deepEqual(g.keys, ["api", "app", "denyHeader", "edge", "minVersion", "people", "qzApi", "qzEpg", "site"]);
    assert.equal(g.frozen, true);
    assert.equal(g.changed, false);
    assert.equal(g.sandbox, null);
  });

  it("answers commands and refuses by name, window and arguments", async () => {
    const comp = await app.invoke("compositing_state");
    assert.ok(comp.ok !== undefined ? typeof comp.ok === "object" : /^OTHER:.*not available/.test(comp.err), JSON.stringify(comp));

    const sniff = await app.invoke("sniff_report", { candidatesJson: "[]", favicon: null, generation: 1 });
    assert.match(sniff.err, /not allowed/);

    const wrongCase = await app.invoke("Vault_List");
    assert.match(wrongCase.err, /not found/);
    assert.match(wrongCase.err, /invoke/);

    for (const args of [{ seconds: -1 }, { seconds: 1.5 }, {}]) {
      const r = await app.invoke("vault_hold", args);
      assert.ok(r.err, `vault_hold ${JSON.stringify(args)} was accepted`);
      assert.match(r.err, /'seconds'/);
      assert.match(r.err, /vault_hold/);
    }
    assert.deepEqual(await app.invoke("vault_hold", { seconds: 0 }), { ok: null });
    assert.deepEqual(await app.invoke("warmup_cancel", { jobId: null }), { ok: null });
    assert.deepEqual(await app.invoke("plugin:app|version"), { ok: "1.8.0" });
    const missing = await app.invoke("plugin:updater|check");
    assert.match(missing.err, /not found/);
  });

  it("loads no remote page in an iframe (refused before its request) and gives the page world no native handler", async () => {
    // Only the operator's site may be framed (the help page); its frame gets nothing of the bridge
    // either (docs-page.test.mjs).
    asked.length = 0;
    await app.driver.executeScript(`const f = document.createElement("iframe"); f.src = arguments[0]; document.body.appendChild(f);`, remoteUrl);
    const logs = () => readdirSync(app.logDir).filter((f) => f.startsWith("app-")).map((f) => readFileSync(join(app.logDir, f), "utf8")).join("");
    await until(() => logs().includes(`refused navigation of the main window to ${remoteUrl}`), { what: "the frame refused" });
    assert.deepEqual(asked, []);
    // The page world itself cannot reach the native handler: only the isolated relay can.
    assert.equal(await app.driver.executeScript("return typeof window.webkit?.messageHandlers?.qzBridge"), "undefined");
  });

  it("saves nothing a page offers as a download", async () => {
    await app.run(`const [url, done] = arguments;
      const f = document.createElement("iframe");
      f.src = url;
      document.body.appendChild(f);
      setTimeout(() => done(true), 1500);`, remoteUrl.replace("/frame.html", "/file.bin"));
    const found = [];
    const walk = (dir) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        if (e.isDirectory()) walk(join(dir, e.name));
        else if (e.name.startsWith("payload")) found.push(join(dir, e.name));
      }
    };
    walk(app.home);
    assert.deepEqual(found, []);
  });

  it("carries a large request with non-ASCII text through the bridge", async () => {
    const got = await app.run(`const done = arguments[0];
      const big = "x".repeat(3 * 1024 * 1024) + String.fromCharCode(233, 10, 34) + "end";
      window.__QZ_SHELL__.invoke("plugin:log|log", { level: "debug", message: big })
        .then((r) => done({ r }), (e) => done({ e: String(e) }));`);
    assert.deepEqual(got, { r: null });
  });

  it("delivers window events to listeners", async () => {
    await app.run(`const done = arguments[0];
      window.__sizes = [];
      window.__QZ_SHELL__.listen("window:resized", (r) => window.__sizes.push(r.payload)).then(() => done(true));`);
    await app.driver.manage().window().setRect({ width: 1100, height: 760 });
    const sizes = await until(() => app.driver.executeScript("return window.__sizes.length ? window.__sizes : null"), {
      what: "a resize event",
    });
    assert.ok(sizes.some((s) => s.width === 1100 && s.height === 760), JSON.stringify(sizes));
  });

  it("refuses to navigate the main window away from the app", async () => {
    await app.driver.executeScript("location.href = arguments[0]", remoteUrl);
    await sleep(1000);
    const url = await until(() => app.driver.getCurrentUrl().then((u) => (u.startsWith("plim://localhost/") ? u : null)), {
      what: "the app page",
    });
    assert.match(url, /^plim:\/\/localhost\//);
  });
});
