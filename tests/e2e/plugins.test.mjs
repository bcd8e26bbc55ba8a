// The shell's plugins as the pages use them, in the real window: store, opener, notifications,
// clipboard, window state, process.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp, sleep, until } from "./harness.mjs";
import { inPage, injectPlugins, installRecordingOpener, makeHome, startNotificationRecorder } from "./plugins-page.mjs";

describe("plugins in the main window", () => {
  let home;
  let opener;
  let app;

  before(async () => {
    home = makeHome();
    opener = installRecordingOpener(home);
    app = await launchApp({ home });
    await injectPlugins(app);
  });

  after(async () => {
    await app?.quit();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  it("keeps one store per file for every document, and refuses paths outside the data directory", async () => {
    const set = await inPage(
      app,
      `const s = await P.store.Store.load(".xtream.creds.json");
       await s.set("qz_playlists", { entries: [{ _id: "a", title: "Plim TV" }], selectedId: "a" });
       await s.set("unsaved", 1);
       await s.save();
       await s.set("after-save", true);
       return await s.keys();`,
    );
    assert.deepEqual(set, { ok: ["qz_playlists", "unsaved", "after-save"] });
    const onDisk = JSON.parse(readFileSync(join(app.dataDir, ".xtream.creds.json"), "utf8"));
    assert.deepEqual(Object.keys(onDisk), ["qz_playlists", "unsaved"]);

    // The next document of the same run sees the unsaved value too.
    await app.driver.navigate().refresh();
    await app.waitForShell();
    await injectPlugins(app);
    const seen = await inPage(
      app,
      `const s = await P.store.Store.load(".xtream.creds.json");
       return [await s.get("after-save"), await s.get("missing"), await s.length()];`,
    );
    assert.deepEqual(seen, { ok: [true, null, 3] }); // undefined crosses the driver as null

    for (const path of ["../escape.json", "/tmp/abs.json", "a/../../b.json"]) {
      const r = await inPage(app, `await P.store.Store.load(args.path);`, { path });
      assert.match(r.err?.message ?? "", /not allowed/, path);
    }
  });

  it("opens web addresses and the log and data folders, nothing else", async () => {
    const logDir = app.logDir;
    const ok = await inPage(
      app,
      `await P.opener.openUrl("https://example.com/help?x=1");
       await P.opener.openPath(args.logDir);
       await P.opener.openPath(args.dataDir + "/");`,
      { logDir, dataDir: app.dataDir },
    );
    assert.deepEqual(ok, { ok: null });
    const opened = await until(() => (opener.opened().length >= 3 ? opener.opened() : null), {
      what: "the recording opener",
    });
    // Local folders reach the program as paths (or file URIs, as the program's entry allows).
    const plain = opened.map((o) => o.replace(/^file:\/\//, "")).sort();
    assert.deepEqual(plain, ["https://example.com/help?x=1", app.dataDir, logDir].sort());

    const refusals = [
      ["openPath", join(app.dataDir, "webview")],
      ["openPath", join(app.dataDir, "..")],
      ["openPath", home],
      ["openUrl", "file:///etc/passwd"],
      ["openUrl", "ftp://example.com/"],
    ];
    for (const [fn, target] of refusals) {
      const r = await inPage(app, `await P.opener[args.fn](args.target);`, { fn, target });
      assert.match(r.err?.message ?? "", /not allowed/, `${fn} ${target}`);
    }
    const store = await inPage(app, `await P.opener.openUrl("ms-windows-store://pdp/?ProductId=1");`);
    assert.match(store.err?.message ?? "", /no handler/);
    await sleep(300);
    assert.equal(opener.opened().length, 3);
  });

  it("writes and reads the clipboard", async () => {
    const r = await inPage(
      app,
      `await P.clipboard.writeText(args.text);
       return await P.clipboard.readText();`,
      { text: "Log folder path copied: /home/ü/.local/share\ttab" },
    );
    assert.deepEqual(r, { ok: "Log folder path copied: /home/ü/.local/share\ttab" });
  });

  it("answers granted functions no page uses with the shell's not-available error", async () => {
    for (const name of ["plugin:notification|batch", "plugin:fs|write_file", "plugin:store|reset"]) {
      const r = await app.invoke(name, { path: "x.json" });
      if (name === "plugin:store|reset") assert.deepEqual(r, { ok: null }, name);
      else assert.match(r.err ?? "", /not available/, name);
    }
  });

  it("refuses the file chooser's options it cannot honour", async () => {
    const r = await inPage(app, `return await P.dialog.open({ multiple: true });`);
    assert.match(r.err?.message ?? "", /only one file/);
  });
});

describe("notifications", () => {
  let app;
  let recorder;

  before(async () => {
    recorder = await startNotificationRecorder();
    app = await launchApp();
    await injectPlugins(app);
  });

  after(async () => {
    await app?.quit();
    await recorder?.stop();
  });

  it("shows one now, a scheduled one at its time, and never a cancelled one", async () => {
    const r = await inPage(
      app,
      `const granted = await P.notification.isPermissionGranted();
       const asked = await P.notification.requestPermission();
       await P.notification.sendNotification({ title: "Still running in the tray", body: "Right-click for Quit.", id: 5 });
       const now = Date.now();
       // The cancelled one is due before the other, late enough that a slow machine still cancels it in time.
       await P.notification.scheduleNotification({ id: 101, title: "Lions – Tigers", body: "Kick-off in 15 minutes" }, now + 3500);
       await P.notification.scheduleNotification({ id: 102, title: "cancelled match" }, now + 3000);
       const cancelled = await P.notification.cancel([102]);
       const pending = (await P.notification.pending()).map((p) => p.id);
       return { granted, asked, cancelled, pending };`,
    );
    assert.deepEqual(r, { ok: { granted: true, asked: "granted", cancelled: 1, pending: [101] } });
    await until(() => recorder.records.some((n) => n.title === "Lions – Tigers"), {
      timeout: 8000,
      what: "the scheduled notification",
    });
    await sleep(500);
    assert.deepEqual(
      recorder.records.map((n) => [n.app, n.title, n.body]),
      [
        ["Plim TV", "Still running in the tray", "Right-click for Quit."],
        ["Plim TV", "Lions – Tigers", "Kick-off in 15 minutes"],
      ],
    );
    const left = await inPage(app, `return (await P.notification.pending()).length;`);
    assert.deepEqual(left, { ok: 0 });
  });

  it("reports no permission once the notification service is gone", async () => {
    await recorder.stop();
    const r = await inPage(
      app,
      `return [await P.notification.isPermissionGranted(), await P.notification.requestPermission()];`,
    );
    assert.deepEqual(r, { ok: [false, "denied"] });
  });
});

describe("window state and process", () => {
  let home;

  before(() => {
    home = makeHome();
  });

  after(() => {
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  it("reads in the next run what a page saved to the store", async () => {
    let app = await launchApp({ home });
    await injectPlugins(app);
    const saved = await inPage(
      app,
      `const s = await P.store.Store.load(".xtream.creds.json");
       await s.set("qz_prefs", { favorites: { live: [3, 1] } });
       await s.save();`,
    );
    assert.deepEqual(saved, { ok: null });
    await app.quit({ keepHome: true });

    app = await launchApp({ home });
    await injectPlugins(app);
    const read = await inPage(app, `return await (await P.store.Store.load(".xtream.creds.json")).get("qz_prefs");`);
    await app.quit({ keepHome: true });
    assert.deepEqual(read, { ok: { favorites: { live: [3, 1] } } });
  });

  it("puts the window back where the user left it on the next start", async () => {
    let app = await launchApp({ home });
    const stateFile = join(app.configDir, ".window-state.json");
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
    const saved = await until(
      () => existsSync(stateFile) && JSON.parse(readFileSync(stateFile, "utf8")).main?.width === 1000
        ? JSON.parse(readFileSync(stateFile, "utf8")).main
        : null,
      { what: "the saved window state" },
    );
    assert.equal(saved.height, 700);
    assert.equal("visible" in saved, false);
    await app.quit({ keepHome: true });

    app = await launchApp({ home });
    const rect = await app.driver.manage().window().getRect();
    await app.quit({ keepHome: true });
    assert.deepEqual([rect.width, rect.height], [1000, 700]);
  });

  it("restarts through the exit path into the same program, or $APPIMAGE when set", async () => {
    const record = join(home, "relaunched.txt");
    const fake = join(home, "fake-appimage.sh");
    writeFileSync(fake, `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}'\n`);
    chmodSync(fake, 0o755);
    const app = await launchApp({ home, env: { APPIMAGE: fake } });
    await injectPlugins(app);
    const stateFile = join(app.configDir, ".window-state.json");
    // A change just before the restart reaches the file only through the exit path.
    await app.driver.manage().window().setRect({ width: 1111, height: 777 });
    // The window goes away with the relaunch: the driver's answer may not make it back.
    await inPage(app, `setTimeout(() => P.process.relaunch(), 200);`).catch(() => {});
    const args = await until(() => (existsSync(record) ? readFileSync(record, "utf8").split("\n") : null), {
      what: "the relaunch",
    });
    await app.quit({ keepHome: true });
    assert.ok(args.includes("--automation"), args.join(" "));
    assert.equal(JSON.parse(readFileSync(stateFile, "utf8")).main.width, 1111);
  });
});
