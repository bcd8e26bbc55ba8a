// Start-up to first paint of the home page, and resident memory once idle. The first launch on a
// new profile (caches such as GStreamer's plugin registry still to be built) is printed apart; the
// median is over later launches on the same profile, as a user starts the app day to day.
// Run under a display: xvfb-run -a dbus-run-session -- node bench/startup/startup.mjs [runs]
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { launchApp, sleep } from "../../tests/e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 7);
const ticks = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
const bootTime = Number(/btime (\d+)/.exec(readFileSync("/proc/stat", "utf8"))[1]);

function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (bootTime + Number(fields[19]) / ticks) * 1000;  // field 22: start time in ticks since boot
}

function rssKiB(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
  } catch {
    return 0;
  }
}

function children(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)]).toString().trim().split("\n").map(Number).filter(Boolean);
  } catch {
    return [];
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const firstPaint = [];
const memory = [];
let firstRun = null;
const home = mkdtempSync(join(tmpdir(), "plim-bench-startup-"));
for (let i = 0; i <= runs; i++) {
  const app = await launchApp({ home });
  const pid = await app.appPid();
  const paintEpoch = await app.driver.executeScript(`
    const e = performance.getEntriesByType("paint");
    const p = e.find((x) => x.name === "first-contentful-paint") ?? e.find((x) => x.name === "first-paint");
    return p ? performance.timeOrigin + p.startTime : null;`);
  const paint = pid && paintEpoch ? paintEpoch - processStartMs(pid) : null;
  if (i === 0) firstRun = paint;
  else if (paint !== null) firstPaint.push(paint);
  await sleep(3000);
  const web = children(pid).map(rssKiB).reduce((a, b) => a + b, 0);
  if (i > 0) memory.push({ app: rssKiB(pid), web });
  await app.quit({ keepHome: true });
}
rmSync(home, { recursive: true, force: true });
const ms = (x) => `${x.toFixed(0)} ms`;
console.log(`start-up to first paint: median ${ms(median(firstPaint))} over ${firstPaint.length} runs ` +
  `(min ${ms(Math.min(...firstPaint))}, max ${ms(Math.max(...firstPaint))}); target 1000 ms → ratio ${(median(firstPaint) / 1000).toFixed(2)}`);
if (firstRun !== null) console.log(`first launch on a new profile: ${ms(firstRun)}`);
const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;
console.log(`resident memory once idle: app ${mib(median(memory.map((m) => m.app)))}, ` +
  `web processes ${mib(median(memory.map((m) => m.web)))}`);
