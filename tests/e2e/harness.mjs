// Drives the real plim-tv window through WebKitWebDriver. Each launch gets its own HOME/XDG tree,
// its own driver on a free port, and is stopped by PID when the test ends.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, mkdirSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after } from "node:test";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../..");
export const appBinary = process.env.PLIM_TV_BIN ?? join(repoRoot, "build", "plim-tv");

// Apps a failed test left running are stopped when the file's tests end; otherwise their driver
// processes would keep the test file alive.
const running = new Set();
if (process.env.NODE_TEST_CONTEXT || process.argv[1]?.endsWith(".test.mjs")) {
  after(async () => {
    for (const app of [...running]) await app.quit().catch(() => {});
  });
}

function withLimit(promise, ms) {
  let timer;
  return Promise.race([promise, new Promise((r) => (timer = setTimeout(r, ms)))]).finally(() => clearTimeout(timer));
}

export function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", fail);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

async function waitForPort(port, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const ok = await new Promise((res) => {
      const s = connect(port, "127.0.0.1");
      s.once("connect", () => { s.destroy(); res(true); });
      s.once("error", () => res(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

function descendants(pid) {
  let out = [];
  try {
    const kids = execFileSync("pgrep", ["-P", String(pid)]).toString().trim().split("\n").map(Number).filter(Boolean);
    for (const k of kids) out = out.concat(k, descendants(k));
  } catch {
    // no children
  }
  return out;
}

const appPrograms = new Set(["plim-tv", "WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"]);

/** The app's and the engine's processes running with `home` as their HOME, also ones an app that
 * relaunched or exited left behind (their parent is gone, so they are not found as children). */
function appProcessesUnder(home) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    const pid = Number(name);
    if (!pid || pid === process.pid) continue;
    try {
      const argv0 = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
      if (!appPrograms.has(argv0.slice(argv0.lastIndexOf("/") + 1))) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) out.push(pid);
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** Waits up to 5 s for the processes to end, then kills what is left. */
async function endProcesses(pids) {
  for (let i = 0; i < 50 && pids.some(alive); i++) await sleep(100);
  for (const p of pids.filter(alive)) {
    try {
      process.kill(p, "SIGKILL");
    } catch {
      // gone meanwhile
    }
  }
  for (let i = 0; i < 20 && pids.some(alive); i++) await sleep(50);
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

const hung = Symbol("hung");

/** Polls `fn` until it returns a truthy value (stale elements across router swaps included). */
export async function until(fn, { timeout = 10000, interval = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      // A call into a page whose process hangs never answers: it is bounded by the wait's own end.
      const asked = Date.now();
      const v = await Promise.race([Promise.resolve().then(fn), withLimit(new Promise(() => {}), Math.max(1, end - asked)).then(() => hung)]);
      if (v === hung) {
        if (Date.now() - asked > 1000) last = new Error(`the page did not answer for ${Math.round((Date.now() - asked) / 1000)} s`);
        break;
      }
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

/** The environment of a private profile tree: HOME and the XDG folders under `home`, made here. */
export function profileEnv(home) {
  for (const d of [".config", ".local/share", ".cache"]) mkdirSync(join(home, d), { recursive: true });
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    NO_AT_BRIDGE: "1",
  };
}

/**
 * Starts the app. Options: env (extra environment), args (extra command line), home (reuse a
 * profile tree from an earlier launch).
 */
export async function launchApp({ env = {}, args = [], home } = {}) {
  const ownHome = !home;
  home = home ?? mkdtempSync(join(tmpdir(), "plim-e2e-"));
  const appEnv = { ...profileEnv(home), ...env };
  // These machines have no sound server. The automatic audio sink then tries JACK, whose client
  // library now and then crashes the web process when no server answers; the sink goes without it.
  appEnv.GST_PLUGIN_FEATURE_RANK = ["jackaudiosink:NONE", appEnv.GST_PLUGIN_FEATURE_RANK].filter(Boolean).join(",");
  const port = await freePort();
  const driverProc = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: appEnv,
    stdio: ["ignore", "ignore", process.env.PLIM_E2E_VERBOSE ? "inherit" : "ignore"],
  });
  await waitForPort(port, 10000);
  let driver;
  try {
    // No browserName: the driver names the browser after the app's own application info.
    const caps = new Capabilities({
      "webkitgtk:browserOptions": { binary: appBinary, args: ["--automation", ...args] },
    });
    driver = await WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), caps);
  } catch (e) {
    driverProc.kill("SIGKILL");
    throw e;
  }
  await driver.manage().setTimeouts({ script: 30000 });

  const app = {
    driver,
    home,
    dataDir: join(home, ".local/share", "tv.plim.desktop"),
    configDir: join(home, ".config", "tv.plim.desktop"),
    logDir: join(home, ".local/share", "tv.plim.desktop", "logs"),
    /** Invokes through the page's bridge; resolves {ok} or {err}. */
    invoke(cmd, args = {}) {
      return driver.executeAsyncScript(
        `const [cmd, args, done] = arguments;
         window.__QZ_SHELL__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err: String(err) }));`,
        cmd,
        args,
      );
    },
    /** Runs an async page function body with `done` as its last argument. */
    run(body, ...args) {
      return driver.executeAsyncScript(body, ...args);
    },
    /** The app's process id (the driver's child). */
    appPid() {
      return new Promise((ok) => {
        const p = spawn("pgrep", ["-P", String(driverProc.pid), "-x", "plim-tv"]);
        let out = "";
        p.stdout.on("data", (d) => (out += d));
        p.on("close", () => ok(Number(out.trim().split("\n")[0]) || null));
      });
    },
    async waitForShell() {
      // A first launch on a new profile builds caches (GStreamer's registry): seconds on a busy machine.
      await until(() => driver.executeScript("return !!window.__QZ_SHELL__ && document.readyState === 'complete'"), {
        timeout: 30000,
        what: "the shell bridge",
      });
    },
    async quit({ keepHome = false } = {}) {
      // The app and the engine's helper processes (web, network) are ended before the home goes:
      // they may still be writing caches into it.
      const pid = await app.appPid();
      const family = pid ? [pid, ...descendants(pid)] : [];
      running.delete(app);
      try {
        // An app that does not close when the session ends is ended below.
        await withLimit(driver.quit(), 10000);
      } catch {
        // the app may already be gone
      }
      const exited = new Promise((r) => (driverProc.exitCode !== null ? r() : driverProc.once("exit", r)));
      driverProc.kill("SIGTERM");
      await withLimit(exited, 5000);
      if (driverProc.exitCode === null && driverProc.signalCode === null) driverProc.kill("SIGKILL");
      await exited;
      await endProcesses([...new Set([...family, ...appProcessesUnder(home)])]);
      if (ownHome && !keepHome) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
  running.add(app);
  await app.waitForShell();
  return app;
}

/**
 * Clicks an element as a person does (the driver's real click), once a page transition of the
 * router, which takes every click while it runs, has ended and the element has stopped moving (a
 * page still filling in shifts it, and a click aimed at its old place lands on something else).
 * When the click cannot land, the error says what the page showed there: the element's box, the
 * viewport, what sits at its centre.
 */
export async function click(driver, el) {
  await until(
    () =>
      driver.executeAsyncScript(
        `const [el, done] = arguments;
         if (document.documentElement.hasAttribute("data-astro-transition")) return done(false);
         const box = () => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(); };
         const before = box();
         requestAnimationFrame(() => requestAnimationFrame(() => done(box() === before)));`,
        el,
      ),
    { what: "the element to stand still, with no page transition running" },
  );
  try {
    await el.click();
  } catch (e) {
    if (!/ElementClickIntercepted|ElementNotInteractable/.test(e.name ?? "")) throw e;
    const seen = await driver
      .executeScript(
        `const el = arguments[0]; const r = el.getBoundingClientRect();
         const x = r.left + r.width / 2, y = r.top + r.height / 2;
         const at = document.elementFromPoint(x, y);
         const s = getComputedStyle(el);
         return { box: [r.left, r.top, r.width, r.height].map(Math.round), viewport: [innerWidth, innerHeight],
           display: s.display, visibility: s.visibility, connected: el.isConnected,
           at: at ? at.outerHTML.slice(0, 160) : null,
           animations: document.getAnimations().map((a) => a.animationName ?? a.constructor.name).slice(0, 8) };`,
        el,
      )
      .catch((x) => `(no answer: ${x.message})`);
    throw new Error(`${e.name}: ${e.message || "the click did not land"}; seen: ${JSON.stringify(seen)}`);
  }
}
