// The tray and close-to-tray against a stand-in tray host speaking the real StatusNotifierItem and
// D-Bus menu protocols (tests/tray/fake_tray_host.py). Run under dbus-run-session and xvfb-run.
import { after, afterEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { appBinary, launchApp, repoRoot, sleep, until } from "./harness.mjs";

const hostScript = join(repoRoot, "tests", "tray", "fake_tray_host.py");

/** Starts the stand-in tray host; `ask(line)` resolves with its answer to one command. */
async function startTrayHost() {
  const proc = spawn("/usr/bin/python3", [hostScript], { stdio: ["pipe", "pipe", "inherit"] });
  const answers = [];
  const waiting = [];
  createInterface({ input: proc.stdout }).on("line", (line) => {
    const msg = JSON.parse(line);
    if (msg.registered) return;
    if (waiting.length) waiting.shift()(msg);
    else answers.push(msg);
  });
  const next = () => (answers.length ? Promise.resolve(answers.shift()) : new Promise((r) => waiting.push(r)));
  const ready = await Promise.race([next(), sleep(10000).then(() => ({ error: "the tray host did not start" }))]);
  if (!ready.ready) proc.kill("SIGKILL");
  assert.deepEqual(ready, { ready: true });
  return {
    async ask(line, timeout = 10000) {
      proc.stdin.write(line + "\n");
      const answer = await Promise.race([next(), sleep(timeout).then(() => ({ error: `no answer to ${line}` }))]);
      assert.ok(!answer.error, answer.error);
      return answer;
    },
    stop() {
      if (proc.exitCode === null) proc.kill("SIGTERM");
      return new Promise((r) => (proc.exitCode !== null ? r() : proc.once("exit", r)));
    },
  };
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function isVisible(app) {
  const r = await app.invoke("plugin:window|is_visible");
  assert.ok("ok" in r, r.err);
  return r.ok;
}

/** Records the tray events in the page. */
async function recordTrayEvents(app) {
  await app.run(`const done = arguments[0];
    window.__trayEvents = [];
    Promise.all(["qz:tray:navigate", "qz:tray:hidden-to-tray"].map((name) =>
      window.__QZ_SHELL__.listen(name, (r) => window.__trayEvents.push([name, r.payload]))
    )).then(() => done(true));`);
}
const trayEvents = (app) => app.driver.executeScript("return window.__trayEvents");

let host;
let app;

/** Removes a private home; the engine may still be flushing its caches there for a moment. */
async function removeTree(path) {
  for (let i = 0; i < 20; i++) {
    try {
      rmSync(path, { recursive: true, force: true });
      return;
    } catch {
      await sleep(100);
    }
  }
}

async function quitApp() {
  if (!app) return;
  const done = app;
  app = undefined;
  await done.quit({ keepHome: true });
  await removeTree(done.home);
}

afterEach(async () => {
  try {
    await quitApp();
  } finally {
    await host?.stop();
    host = undefined;
  }
});

describe("with a tray host", () => {
  it("shows the icon with its eleven-entry menu", async () => {
    host = await startTrayHost();
    app = await launchApp();
    await host.ask("wait", 30000);
    const { props } = await host.ask("props");
    assert.equal(props.Id, "main");
    assert.equal(props.Title, "Plim TV");
    assert.equal(props.Status, "Active");
    const icon = readFileSync(join(props.IconThemePath, `${props.IconName}.png`));
    assert.equal(icon.subarray(1, 4).toString(), "PNG");
    assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20), icon[25]], [128, 128, 6]); // RGBA

    const { entries } = await host.ask("layout");
    assert.deepEqual(
      entries.map((e) => (e.type === "separator" ? "—" : e.label)),
      ["Show / Hide window", "—", "Live TV", "Movies", "Series", "Search", "Guide", "—", "Settings", "—", "Quit"],
    );
    assert.deepEqual(entries.at(-1).shortcut, [["Control", "q"]]);
  });

  it("hides to the tray on close, comes back from the menu, navigates, and closes when switched off", async () => {
    host = await startTrayHost();
    app = await launchApp();
    await host.ask("wait", 30000);
    await recordTrayEvents(app);
    const pid = await app.appPid();

    await app.invoke("plugin:window|close");
    await until(async () => !(await isVisible(app)), { what: "the window to hide" });
    await until(async () => (await trayEvents(app)).length === 1, { what: "the hidden-to-tray event" });
    assert.deepEqual(await trayEvents(app), [["qz:tray:hidden-to-tray", null]]);
    assert.ok(alive(pid));

    await host.ask("click Show / Hide window");
    await until(() => isVisible(app), { what: "the window to come back" });
    await host.ask("click Show / Hide window");
    await until(async () => !(await isVisible(app)), { what: "the window to hide from the menu" });
    assert.equal((await trayEvents(app)).length, 1, "hiding from the menu sends no event");

    // The page follows "qz:tray:navigate" by loading the path as a new document.
    const path = () => app.driver.executeScript("return location.pathname").catch(() => null);
    await host.ask("click Movies");
    await until(() => isVisible(app), { what: "Movies to show the window" });
    await until(async () => (await path()) === "/library", { what: "the film library (/movies leads there)" });
    await app.waitForShell();
    await host.ask("click Guide");
    await until(async () => (await path()) === "/epg", { what: "the guide" });
    await app.waitForShell();

    assert.deepEqual(await app.invoke("set_close_to_tray", { enabled: false }), { ok: null });
    await app.invoke("plugin:window|close").catch(() => {});
    await until(() => !alive(pid), { what: "the app to end" });
  });

  it("quits with status 0 from the menu while close-to-tray is on", async () => {
    host = await startTrayHost();
    const home = mkdtempSync(join(tmpdir(), "plim-tray-"));
    for (const d of [".config", ".local/share", ".cache"]) mkdirSync(join(home, d), { recursive: true });
    const proc = spawn(appBinary, [], {
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share"),
             XDG_CACHE_HOME: join(home, ".cache"), NO_AT_BRIDGE: "1" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let stderr = "";
    proc.stderr.on("data", (d) => (stderr = (stderr + d).slice(-4000)));
    try {
      // A first launch on a new profile builds the media plugin registry before its window and icon.
      await host.ask("wait", 30000).catch((e) => {
        const logs = join(home, ".local/share", "tv.plim.desktop", "logs");
        let log = "";
        try {
          log = readdirSync(logs).map((f) => readFileSync(join(logs, f), "utf8")).join("\n").slice(-4000);
        } catch {}
        const state = proc.exitCode !== null || proc.signalCode ? `ended (${proc.exitCode ?? proc.signalCode})` : "running";
        throw new Error(`${e.message}; the app is ${state}\n its stderr ends:\n${stderr}\n its log ends:\n${log}`);
      });
      const exited = new Promise((r) => proc.once("exit", (code, signal) => r({ code, signal })));
      await host.ask("click Quit");
      assert.deepEqual(await Promise.race([exited, sleep(10000).then(() => "still running")]), { code: 0, signal: null });
    } finally {
      if (proc.exitCode === null) proc.kill("SIGKILL");
      await removeTree(home);
    }
  });

  it("stops hiding once the tray host has gone", async () => {
    host = await startTrayHost();
    app = await launchApp();
    await host.ask("wait", 30000);
    const pid = await app.appPid();
    await host.ask("drop");
    await sleep(500); // the indicator learns of the host's departure over the bus
    await app.invoke("plugin:window|close").catch(() => {});
    await until(() => !alive(pid), { what: "the app to end" });
  });
});

describe("without a tray host", () => {
  it("logs the warning once, refuses to turn close-to-tray on, and closes on close", async () => {
    app = await launchApp();
    const pid = await app.appPid();
    // Turning it on would promise a hide to a tray that is not there.
    assert.match((await app.invoke("set_close_to_tray", { enabled: true })).err, /^OTHER:no tray icon/);
    assert.deepEqual(await app.invoke("set_close_to_tray", { enabled: false }), { ok: null });
    assert.match((await app.invoke("set_close_to_tray", { enabled: "yes" })).err, /enabled/);
    const logs = readdirSync(app.logDir).filter((f) => f.startsWith("app-"));
    const text = readFileSync(join(app.logDir, logs[0]), "utf8");
    const warnings = text.split("\n").filter((l) => l.includes("[tray] tray icon unavailable, close-to-tray disabled: "));
    assert.equal(warnings.length, 1, text);
    assert.match(warnings[0], /\[WARN\]/);
    await app.invoke("plugin:window|close").catch(() => {});
    await until(() => !alive(pid), { what: "the app to end" });
  });
});

after(async () => {
  await quitApp();
  await host?.stop();
});
