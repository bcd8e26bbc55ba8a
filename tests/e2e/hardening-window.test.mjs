// The windows' defences in the real app: WebKit's web-process sandbox on wherever bubblewrap can
// make its namespaces (and the app still working when it cannot), the main window never leaving
// the app's pages (refused before the request goes out), frames of other origins getting nothing
// of the app's staged files, and only the app's own origin served by its scheme.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { launchApp, until } from "./harness.mjs";

// Whether this machine can run the sandbox: bubblewrap makes the namespaces WebKit's web process
// gets (the app asks the same question at start-up).
const sandboxable = (() => {
  const r = spawnSync("/usr/bin/bwrap", ["--ro-bind", "/", "/", "--die-with-parent", "--unshare-uts", "--unshare-ipc",
    "--unshare-pid", "--unshare-net", "--unshare-cgroup-try", "true"], { stdio: "ignore" });
  return r.status === 0;
})();

function logText(app) {
  return readdirSync(app.logDir).filter((f) => f.startsWith("app-")).map((f) => readFileSync(join(app.logDir, f), "utf8")).join("");
}

/** The app's web processes (its WebKitWebProcess descendants), found through /proc. */
function webProcesses(appPid) {
  const children = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const out = [];
  const walk = (pid) => {
    for (const c of children(pid)) {
      try {
        if (readFileSync(`/proc/${c}/cmdline`, "utf8").split("\0")[0].endsWith("WebKitWebProcess")) out.push(c);
      } catch {
        // gone
      }
      walk(c);
    }
  };
  walk(appPid);
  return out;
}
const nsOf = (pid, ns) => readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(`^${ns}:\\s*(.*)$`, "m"))?.[1];

/** The main window shows the app's page and its bridge answers. */
async function mainWorks(app) {
  await app.waitForShell();
  const r = await app.invoke("compositing_state");
  assert.equal(typeof r.ok?.active, "string", JSON.stringify(r));
  const page = await app.driver.executeScript("return { href: location.href, main: !!document.querySelector('main') }");
  assert.match(page.href, /^plim:\/\/localhost\//);
  assert.equal(page.main, true);
}

describe("the windows' defences", () => {
  let app;
  let servers = [];
  let site;
  let other;
  const seen = [];

  before(async () => {
    // One handler on two loopback addresses: 127.0.0.1 is "the operator's site" (framable),
    // 127.0.0.3 another origin.
    const handler = (req, res) => {
      seen.push(`${req.headers.host}${req.url}`);
      const path = new URL(req.url, "http://x").pathname;
      if (path === "/sniffed.html") {
        res.setHeader("content-type", "text/html");
        res.end(`<!doctype html><body><script>fetch(location.origin + "/found/master.m3u8").catch(() => {});</script></body>`);
        return;
      }
      if (path.endsWith(".m3u8")) {
        res.setHeader("content-type", "application/vnd.apple.mpegurl");
        res.end("#EXTM3U\n");
        return;
      }
      res.setHeader("content-type", "text/html");
      // A frame of the site that reaches for the app's staged files.
      res.end(`<!doctype html><body>frame<img src="plim://localhost/__staged/j/live/streams">
        <script>fetch("plim://localhost/__staged/j/live/streams").catch(() => {});</script></body>`);
    };
    servers = [createServer(handler), createServer(handler)];
    await new Promise((r) => servers[0].listen(0, "127.0.0.1", r));
    await new Promise((r) => servers[1].listen(0, "127.0.0.3", r));
    site = `http://127.0.0.1:${servers[0].address().port}`;
    other = `http://127.0.0.3:${servers[1].address().port}`;
    app = await launchApp({ env: { PLIM_TV_TEST_ENDPOINTS: writeEndpoints(site) } });
  });

  function writeEndpoints(siteOrigin) {
    const file = join(process.env.TMPDIR ?? "/tmp", `plim-e2e-endpoints-${process.pid}.json`);
    const table = JSON.parse(readFileSync(new URL("../../config/endpoints.json", import.meta.url), "utf8"));
    writeFileSync(file, JSON.stringify({ ...table, site: `${siteOrigin}/site` }));
    return file;
  }

  after(async () => {
    await app?.quit();
    for (const s of servers) s.close();
  });

  it("runs the web process in the sandbox where it can, and the main window works", async () => {
    const log = await until(() => (/web-process sandbox is (on|off)/.test(logText(app)) ? logText(app) : null), {
      what: "the sandbox line in the log",
    });
    if (!sandboxable) {
      assert.match(log, /the web-process sandbox is off: /);
      return;
    }
    assert.match(log, /\[window\] the web-process sandbox is on/);
    const pids = await until(async () => webProcesses(await app.appPid()), { what: "the web process" });
    for (const pid of pids) {
      // Inside bubblewrap's namespace the process has a second, inner process id.
      assert.equal(nsOf(pid, "NSpid").split(/\s+/).length, 2, `web process ${pid}: ${nsOf(pid, "NSpid")}`);
    }
    await mainWorks(app);
  });

  it("still lets a sniffed page report from inside the sandbox", async () => {
    await app.run(`const done = arguments[0];
      window.__found = [];
      window.__sniffDone = false;
      Promise.all([window.__QZ_SHELL__.listen("qz:sniff-candidate", (e) => window.__found.push(e.payload.url)),
                   window.__QZ_SHELL__.listen("qz:sniff-done", () => { window.__sniffDone = true; })]).then(() => done(true));`);
    assert.deepEqual(await app.invoke("sniff_page", { url: `${other}/sniffed.html`, timeoutMs: 30000 }), { ok: null });
    const found = await until(() => app.driver.executeScript("return window.__found.length ? window.__found : null"), {
      timeout: 30000,
      what: "the sniffed manifest",
    });
    assert.deepEqual(found, [`${other}/found/master.m3u8`]);
    assert.deepEqual(await app.invoke("cancel_sniff"), { ok: null });
    await until(() => app.driver.executeScript("return window.__sniffDone"), { timeout: 15000, what: "qz:sniff-done" });
  });

  it("refuses to leave the app before any request goes out, and frames only the operator's site", async () => {
    seen.length = 0;
    // The main frame sent elsewhere by script, and a frame of another origin.
    await app.driver.executeScript(`
      const f = document.createElement("iframe"); f.src = arguments[1] + "/framed-elsewhere"; document.body.appendChild(f);
      const g = document.createElement("iframe"); g.src = arguments[0] + "/site/framed"; document.body.appendChild(g);`, site, other);
    await until(() => seen.some((s) => s.endsWith("/site/framed")), { what: "the site's frame to load" });
    await app.driver.executeScript("location.href = arguments[0] + '/left'", other);
    await until(() => /refused navigation of the main window to .*\/left/.test(logText(app)), { what: "the refusal" });
    assert.ok(seen.every((s) => !s.startsWith("127.0.0.3")), `requests that went out: ${seen}`);
    assert.match(await app.driver.executeScript("return location.href"), /^plim:\/\/localhost\//);
    // The site's frame asked for a staged file twice (script and image): both refused.
    await until(() => (logText(app).match(/refused \/__staged\/ to a document outside the app/g) ?? []).length >= 2, {
      what: "the staged file refused to the frame",
    });
  });
});

describe("a machine where the sandbox cannot run", () => {
  let app;

  before(async () => {
    app = await launchApp({ env: { PLIM_TV_TEST_BWRAP: "/bin/false" } });
  });

  after(async () => {
    await app?.quit();
  });

  it("starts, says the sandbox is off, and works", async () => {
    await until(() => /\[window\] the web-process sandbox is off: \/bin\/false cannot make its namespaces/.test(logText(app)), {
      what: "the sandbox-off line",
    });
    await mainWorks(app);
  });
});
