// Start-up to the home page's first contentful paint, phase by phase, and resident memory once
// idle. The app is launched as a user launches it (no WebDriver, whose session handshake would
// delay the window and count in the figure), with PLIM_TV_STARTUP_TRACE=1: a test build then
// writes each phase's wall-clock time on standard error, the page's own timing included. Times are
// from the process start (from /proc). The first launch on a new profile (caches such as
// GStreamer's plugin registry still to be built) is printed apart; medians are over later launches
// on the same profile, as a user starts the app day to day.
// Side by side, alternated with the app's launches: a bare GTK window with a WebKit view showing a
// small static page (build/bench/startup/startup_bare_window), the floor GTK and WebKit set here.
// Run under a display: xvfb-run -a dbus-run-session -- node bench/startup/startup.mjs [runs]
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { appBinary, repoRoot } from "../../tests/e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 7);
const ticks = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
const bootTime = Number(/btime (\d+)/.exec(readFileSync("/proc/stat", "utf8"))[1]);
// Phases in the order they happen; the figure is "first-paint".
const PHASES = ["main", "decided", "registered", "gtk", "web-context", "plugins", "windows", "setup", "load-started",
  "navigation", "response", "load-committed", "dom-interactive", "dom-loaded", "first-paint", "loaded", "load-finished"];

function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (bootTime + Number(fields[19]) / ticks) * 1000; // field 22: start time in ticks since boot
}

function rssKiB(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
  } catch {
    return 0;
  }
}

function descendants(pid) {
  let out = [];
  try {
    for (const c of execFileSync("pgrep", ["-P", String(pid)]).toString().trim().split("\n").map(Number).filter(Boolean)) out = out.concat(c, descendants(c));
  } catch {
    /* none */
  }
  return out;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function launch(home, binary = appBinary) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    NO_AT_BRIDGE: "1",
    PLIM_TV_STARTUP_TRACE: "1",
  };
  const app = spawn(binary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  const marks = {};
  let err = "";
  const painted = new Promise((resolve, reject) => {
    app.stderr.on("data", (d) => {
      err += d;
      for (const m of err.matchAll(/^\[startup\] (\S+) ([\d.]+)$/gm)) marks[m[1]] = Number(m[2]);
      if ("first-paint" in marks && "load-finished" in marks) resolve();
    });
    app.once("exit", (code) => reject(new Error(`the app ended (${code}) before its first paint:\n${err.slice(-2000)}`)));
  });
  const timer = setTimeout(() => app.kill("SIGKILL"), 60000);
  await painted;
  clearTimeout(timer);
  const start = processStartMs(app.pid);
  const phases = Object.fromEntries(PHASES.filter((p) => p in marks).map((p) => [p, marks[p] - start]));
  await sleep(3000);
  const family = descendants(app.pid);
  const memory = { app: rssKiB(app.pid), web: family.map(rssKiB).reduce((a, b) => a + b, 0) };
  const exited = new Promise((r) => app.once("exit", r));
  for (const p of [app.pid, ...family]) {
    try {
      process.kill(p, "SIGTERM");
    } catch {
      /* gone */
    }
  }
  await Promise.race([exited, sleep(5000)]);
  for (const p of [app.pid, ...family]) {
    try {
      process.kill(p, "SIGKILL");
    } catch {
      /* gone */
    }
  }
  return { phases, memory };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const home = mkdtempSync(join(tmpdir(), "plim-bench-startup-"));
for (const d of [".config", ".local/share", ".cache"]) mkdirSync(join(home, d), { recursive: true });
const peerBinary = join(repoRoot, "build", "bench", "startup", "startup_bare_window");
const results = [];
const peers = [];
let first = null;
try {
  for (let i = 0; i <= runs; i++) {
    const r = await launch(home);
    if (i === 0) first = r;
    else results.push(r);
    peers.push(await launch(home, peerBinary));
  }
} finally {
  rmSync(home, { recursive: true, force: true });
}

const ms = (x) => `${Math.round(x)} ms`;
const paint = results.map((r) => r.phases["first-paint"]);
console.log(`start-up to first paint (no WebDriver): median ${ms(median(paint))} over ${paint.length} runs ` +
  `(min ${ms(Math.min(...paint))}, max ${ms(Math.max(...paint))}); target 1000 ms → ratio ${(median(paint) / 1000).toFixed(2)}`);
console.log(`first launch on a new profile: ${ms(first.phases["first-paint"])}`);
const peerPaint = median(peers.map((r) => r.phases["first-paint"]));
console.log(`peer, a bare GTK window with a WebKit view: median ${ms(peerPaint)} over ${peers.length} runs ` +
  `(app / peer = ${(median(paint) / peerPaint).toFixed(2)}); its phases: ` +
  ["main", "gtk", "web-context", "navigation", "first-paint"].map((p) => `${p} ${ms(median(peers.map((r) => r.phases[p])))}`).join(", "));
console.log("phases (median ms from the process start, and since the phase before):");
const medians = PHASES.map((p) => [p, results.map((r) => r.phases[p]).filter((x) => x !== undefined)])
  .filter(([, xs]) => xs.length)
  .map(([p, xs]) => [p, median(xs)])
  .sort((a, b) => a[1] - b[1]);
let before = 0;
for (const [p, m] of medians) {
  console.log(`  ${p.padEnd(16)} ${String(Math.round(m)).padStart(6)}  (+${Math.round(m - before)})`);
  before = m;
}
const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;
console.log(`resident memory once idle: app ${mib(median(results.map((r) => r.memory.app)))}, ` +
  `web processes ${mib(median(results.map((r) => r.memory.web)))}`);
