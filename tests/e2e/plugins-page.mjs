// Helpers of the plugin end-to-end tests: the page-side plugin modules bundled for injection into
// the real window, and the test doubles of the desktop the plugins talk to (a recording
// notification service on the session bus, a recording default program for links and folders).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { chmodSync, mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { repoRoot, until } from "./harness.mjs";
// The profile tree and the keyring are the accounts helpers' own.
export { makeHome, startKeyring } from "./accounts-support.mjs";

const webRequire = createRequire(join(repoRoot, "web", "package.json"));

let bundled;
/** The page-side plugin modules as one script defining window.__qzPlugins. */
export async function pluginBundle() {
  if (bundled) return bundled;
  const esbuild = webRequire("esbuild");
  const dir = join(repoRoot, "web", "src", "lib", "shell");
  const names = ["http", "store", "notification", "opener", "dialog", "clipboard", "process", "secrets"];
  const result = await esbuild.build({
    stdin: {
      contents: names.map((n) => `export * as ${n} from "./${n}.ts";`).join("\n"),
      resolveDir: dir,
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    globalName: "__qzPlugins",
    target: "es2022",
    write: false,
  });
  bundled = result.outputFiles[0].text;
  return bundled;
}

/** Puts the plugin modules into the app's current document. */
export async function injectPlugins(app) {
  const code = await pluginBundle();
  await app.driver.executeScript(code + "\nwindow.__qzPlugins = __qzPlugins;");
}

/**
 * Runs `body` (an async function's body with `P` = the plugin modules and `args`) in the page;
 * resolves {ok} or {err: {name, message}} (a thrown string gives {err: {message}}).
 */
export function inPage(app, body, args = {}) {
  return app.run(
    `const [args, done] = arguments;
     const P = window.__qzPlugins;
     (async () => { ${body} })().then(
       (ok) => done({ ok: ok === undefined ? null : ok }),
       (e) => done({ err: typeof e === "string" ? { message: e } : { name: e && e.name, message: String(e && e.message) } }));`,
    args,
  );
}

/**
 * Makes a recording program the default for http(s) links and folders in `home`; every launch
 * appends its argument as one line to the returned file.
 */
export function installRecordingOpener(home) {
  const log = join(home, "opened.log");
  const script = join(home, "record-open.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const apps = join(home, ".local/share/applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "plim-test-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\n` +
      `MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\nNoDisplay=true\n`,
  );
  const assoc =
    "x-scheme-handler/http=plim-test-opener.desktop\nx-scheme-handler/https=plim-test-opener.desktop\n" +
    "inode/directory=plim-test-opener.desktop\n";
  writeFileSync(join(home, ".config/mimeapps.list"), `[Default Applications]\n${assoc}[Added Associations]\n${assoc}`);
  return {
    log,
    opened: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
  };
}

/** The recording notification service on the current session bus; stop() it when done. */
export async function startNotificationRecorder() {
  const child = spawn("/usr/bin/python3", [join(repoRoot, "tests/shell/fixtures/notification_recorder.py")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const records = [];
  let ready = false;
  let buf = "";
  child.stdout.on("data", (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      if (line === "ready") ready = true;
      else records.push(JSON.parse(line));
    }
  });
  await until(() => ready || child.exitCode !== null, { what: "the notification recorder" });
  if (!ready) throw new Error("the notification recorder did not start (is there a session bus?)");
  return {
    records,
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => child.once("exit", r));
      }
    },
  };
}
