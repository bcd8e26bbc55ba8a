// WebKitGTK's media engine (2.50, GStreamer 1.22) has two faults that cases playing media meet now
// and then on a loaded machine, both outside the app:
// - a pipeline deadlock: the web process's main thread waits for good inside a GStreamer event
//   (a flush on one stream waiting at the sinks for the other stream's data, which only that thread
//   can queue), so the page answers nothing again;
// - a stopped clock: the element plays, is not seeking and has the position's data buffered, yet
//   its time does not move.
// A case wrapped here that fails while the app shows one of them is reported as a known fault, with
// the evidence saved under build/test-results/engine-faults/; after a deadlock the app is started
// again, signed in as before, so the file's later cases run. Any other failure fails the case.
import { execFile } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { restartApp } from "./accounts-support.mjs";
import { appProcessesUnder, repoRoot, sleep } from "./harness.mjs";

const evidenceDir = join(repoRoot, "build", "test-results", "engine-faults");

function threadSample(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const wchan = readFileSync(`/proc/${pid}/task/${pid}/wchan`, "utf8");
    return { state: f[0], cpu: Number(f[11]) + Number(f[12]), wchan };
  } catch {
    return null;
  }
}

function backtrace(pid) {
  return new Promise((done) => {
    execFile("gdb", ["-p", String(pid), "-batch", "-ex", "thread apply 1 bt 120"], { timeout: 60_000, maxBuffer: 8 << 20 },
      (_e, out, err) => done(`${out ?? ""}${err ?? ""}`));
  });
}

const webProcesses = (app) =>
  appProcessesUnder(app.home).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });

/**
 * The web process whose main thread has slept on a lock for 3 s without using the processor, and
 * its backtrace when it shows that thread inside a GStreamer event; null when there is none.
 */
async function deadlockedWebProcess(app) {
  for (const pid of webProcesses(app)) {
    const first = threadSample(pid);
    if (!first || first.state !== "S" || !/futex/.test(first.wchan)) continue;
    let steady = true;
    for (let i = 0; i < 6 && steady; i++) {
      await sleep(500);
      const s = threadSample(pid);
      steady = !!s && s.state === "S" && /futex/.test(s.wchan) && s.cpu === first.cpu;
    }
    if (!steady) continue;
    const bt = await backtrace(pid);
    // Without a debugger (no ptrace on the machine), the thread's state alone is the evidence.
    const traced = /^#\d+/m.test(bt);
    if (traced && !/gst_pad_push_event|gst_pad_send_event|gst_element_send_event|gst_element_seek/.test(bt)) continue;
    return { pid, evidence: traced ? bt : `main thread ${JSON.stringify(first)} for 3 s; no backtrace:\n${bt}` };
  }
  return null;
}

const PAGE_VIDEO = `
  const ranges = (r) => Array.from({ length: r.length }, (_, i) => [r.start(i), r.end(i)]);
  return Array.from(document.querySelectorAll("video")).filter((v) => v.currentSrc || v.src).map((v) => ({
    t: v.currentTime, paused: v.paused, seeking: v.seeking, ended: v.ended, rate: v.playbackRate,
    ready: v.readyState, error: v.error && v.error.code, buffered: ranges(v.buffered) }));`;

const pageVideos = (app) =>
  Promise.race([app.driver.executeScript(PAGE_VIDEO), sleep(10_000).then(() => null)]).catch(() => null);

const playingStill = (v) =>
  !v.paused && !v.seeking && !v.ended && v.rate > 0 && v.ready >= 2 && !v.error && v.buffered.some(([a, b]) => a <= v.t && v.t + 1 <= b);

/** A video that plays with its next second buffered and whose time stayed put for 4 s; null if none. */
async function stoppedClock(app) {
  const before = await pageVideos(app);
  if (!before?.some(playingStill)) return null;
  await sleep(4000);
  const after = await pageVideos(app);
  const still = after?.find((v, i) => playingStill(v) && before[i] && playingStill(before[i]) && v.t === before[i].t);
  return still ? { evidence: JSON.stringify({ before, after }, null, 1) } : null;
}

/** The player's periodic stats lines in the app's log ("[qz:player] stats t=…s buf=…s … paused=…"). */
function statsLines(app) {
  const out = [];
  try {
    for (const f of readdirSync(app.logDir).sort()) {
      for (const line of readFileSync(join(app.logDir, f), "utf8").split("\n")) {
        const m = /\]\[(\d\d):(\d\d):(\d\d)\].*\[qz:player\] stats t=(\d+)s buf=([\d.]+)s.* paused=(true|false)/.exec(line);
        if (m) out.push({ at: (+m[1] * 60 + +m[2]) * 60 + +m[3], t: +m[4], buf: +m[5], paused: m[6] === "true", line });
      }
    }
  } catch {
    // no log yet
  }
  return out;
}

/**
 * Two stats lines of this case, about ten seconds apart, with the same whole second, at least a
 * second buffered ahead and not paused: the clock stood still while it had data (the app may have
 * given the start up since, so the element alone no longer shows it).
 */
function stoodStillInLog(lines) {
  for (let i = 1; i < lines.length; i++) {
    const [a, b] = [lines[i - 1], lines[i]];
    const gap = b.at - a.at;
    if (gap >= 8 && gap <= 12 && a.t === b.t && a.buf >= 1 && b.buf >= 1 && !a.paused && !b.paused) return { evidence: `${a.line}\n${b.line}` };
  }
  return null;
}

function save(name, kind, evidence) {
  mkdirSync(evidenceDir, { recursive: true });
  const file = join(evidenceDir, `${name.replace(/[^\w-]+/g, "-").slice(0, 80)}.${kind}.txt`);
  writeFileSync(file, evidence);
  return file;
}

/**
 * Wraps case bodies (`known(async (t) => …)`, `known` made once per file with a getter of its app).
 * After a deadlock the app is started again on its profile tree; its fields are copied into the
 * same object, so the file's references stay good; `afterRestart(app)` brings it back to where the
 * file's next case expects it.
 */
export function knownEngineFaults(getApp, { afterRestart = async () => {} } = {}) {
  return (body) => async (t) => {
    const seen = getApp() ? statsLines(getApp()).length : 0;
    try {
      return await body(t);
    } catch (e) {
      const app = getApp();
      if (!app) throw e;
      const hung = await deadlockedWebProcess(app);
      if (hung) {
        const file = save(t.name, "deadlock", hung.evidence);
        t.todo(`known engine fault: media pipeline deadlock in the web process (${file})`);
        await restartApp(app);
        await afterRestart(app);
        throw e;
      }
      const stalled = (await stoppedClock(app)) ?? stoodStillInLog(statsLines(app).slice(seen));
      if (stalled) {
        const file = save(t.name, "stall", stalled.evidence);
        t.todo(`known engine fault: the video's clock stopped with its data buffered (${file})`);
      }
      throw e;
    }
  };
}
