// Shared set-up of the account tests: a private profile tree with the real gnome-keyring on the
// session bus, the local portal with its endpoint table handed to the app, and page helpers.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startPortal } from "../../tools/portal/index.js";
import { launchApp, repoRoot, sleep, until } from "./harness.mjs";

export { sleep, until, repoRoot };
const run = promisify(execFile);

/** The process id owning a bus name, or null. */
async function nameOwnerPid(name) {
  try {
    const { stdout } = await run("gdbus", [
      "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name,
    ]);
    const m = /uint32 (\d+)/.exec(stdout);
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

/**
 * The real gnome-keyring (secrets component) with an unlocked login keyring under `home`; without
 * one, in a directory of its own that stop() removes again.
 */
export async function startKeyring(home) {
  const own = home ? null : mkdtempSync(join(tmpdir(), "plim-e2e-keyring-"));
  home ??= own;
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  // --replace: a keyring the bus started on its own (locked, without a password) gives way to ours.
  const child = spawn("gnome-keyring-daemon", ["--replace", "--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", process.env.PLIM_E2E_VERBOSE ? "inherit" : "ignore"],
  });
  child.stdin.end("\n");
  await until(async () => (await nameOwnerPid("org.freedesktop.secrets")) === child.pid, { timeout: 10000, what: "the keyring on the bus" });
  return {
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      }
      if (own) rmSync(own, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

/** Object paths of the keyring items whose attributes match (unlocked and locked). */
export async function keyringItems(attributes) {
  const dict = `{${Object.entries(attributes).map(([k, v]) => `'${k}': '${v}'`).join(", ")}}`;
  const { stdout } = await run("gdbus", [
    "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
    "--method", "org.freedesktop.Secret.Service.SearchItems", dict,
  ]);
  return [...stdout.matchAll(/objectpath '([^']+)'|'(\/org\/freedesktop\/secrets\/collection\/[^']+)'/g)].map((m) => m[1] ?? m[2]);
}

// A tiny libsecret client that stores one item the way the vault stores its device key.
const VAULT_ITEM_C = `
#include <libsecret/secret.h>
#include <stdio.h>
static const SecretSchema schema = { "tv.plim.desktop.Secret", SECRET_SCHEMA_DONT_MATCH_NAME,
  { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "username", SECRET_SCHEMA_ATTRIBUTE_STRING }, { NULL, 0 } } };
int main(int argc, char** argv) {
  GError* err = NULL;
  if (!secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "vault key", argv[2], NULL, &err,
                                  "service", "tv.plim.desktop.vault", "username", argv[1], NULL)) {
    fprintf(stderr, "%s\\n", err->message);
    return 1;
  }
  return 0;
}`;

/** Stores an item with the vault's attributes (service "tv.plim.desktop.vault"). */
export async function storeVaultLikeItem(dir, user, secret) {
  const src = join(dir, "vault-item.c");
  const bin = join(dir, "vault-item");
  writeFileSync(src, VAULT_ITEM_C);
  const { stdout: flags } = await run("pkg-config", ["--cflags", "--libs", "libsecret-1"]);
  await run("cc", ["-o", bin, src, ...flags.trim().split(/\s+/)]);
  await run(bin, [user, secret]);
}

/** The local portal, and its endpoint table written where the test build of the app reads it. */
export async function startPortalFor(dir, opts = {}) {
  const portal = await startPortal({ size: "small", port: 0, httpsPort: 0, ...opts });
  const endpointsFile = join(dir, `endpoints-${portal.urls.http.replace(/\W+/g, "_")}.json`);
  writeFileSync(endpointsFile, JSON.stringify(portal.endpoints));
  return { portal, endpointsFile };
}

/** A profile tree of our own (so the keyring and the app share it). */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "plim-accounts-"));
  for (const d of [".config", ".local/share", ".cache"]) mkdirSync(join(home, d), { recursive: true });
  return home;
}

export function removeHome(home) {
  if (process.env.PLIM_E2E_KEEP_HOME) return;
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

/** Quits the app and waits until its process is gone (the profile tree is kept). */
export async function quitApp(app) {
  if (!app) return;
  const pid = await app.appPid().catch(() => null);
  await app.quit({ keepHome: true });
  if (pid) await until(() => !existsSync(`/proc/${pid}`), { timeout: 10000, what: "the app to exit" });
}

export async function launch(home, endpointsFile, env = {}) {
  return launchApp({ home, env: { PLIM_TV_TEST_ENDPOINTS: endpointsFile, ...env } });
}

/**
 * Loads a path as a whole document and waits until the new document has loaded (the one it
 * replaces may show the same path and stay a moment after the call) and its start-up splash, which
 * covers the page and takes its clicks, is gone.
 */
export async function open(app, path, { timeout } = {}) {
  await app.driver.executeScript("window.__qzLeft = true; location.assign(arguments[0])", path);
  let seen = null;
  await until(
    async () => {
      seen = await app.driver.executeScript(
        `const splash = document.getElementById('qz-app-splash');
         return { left: !!window.__qzLeft, path: location.pathname, state: document.readyState, shell: !!window.__QZ_SHELL__,
           splash: splash ? (splash.getAttribute('data-hiding') ?? 'shown') : null };`,
      );
      return !seen.left && seen.path === path && seen.state === "complete" && seen.shell && !seen.splash;
    },
    { what: `page ${path}`, ...(timeout ? { timeout } : {}) },
  ).catch((e) => {
    throw new Error(`${e.message}; last seen: ${JSON.stringify(seen)}`);
  });
}

export function pathname(app) {
  return app.driver.executeScript("return location.pathname");
}

/** Types a code on the sign-in page and submits it. */
export async function submitCode(app, code) {
  // Before the form's island has hydrated, a submit would be the browser's own (a page reload).
  await until(
    () =>
      app.driver.executeScript(
        `const c = document.getElementById('code');
         return !!c && !c.readOnly && !!document.querySelector('astro-island[component-url*="LoginForm"]:not([ssr])');`,
      ),
    { what: "the code field" },
  );
  await app.driver.executeScript(
    `const f = document.getElementById('code');
     f.value = arguments[0];
     f.dispatchEvent(new Event('input', { bubbles: true }));
     f.form.requestSubmit();`,
    code,
  );
}

/** The status line of the sign-in page once it shows something: {kind, text}. */
export function loginStatus(app) {
  return until(
    () =>
      app.driver.executeScript(
        `const s = document.getElementById('login-status');
         return s && !s.hidden && s.textContent ? { kind: s.dataset.kind, text: s.textContent } : null;`,
      ),
    { what: "the status line" },
  );
}

/** The last lines of the app's newest log file, for a failure message. */
function logTail(app, lines = 40) {
  try {
    const files = readdirSync(app.logDir)
      .map((f) => join(app.logDir, f))
      .sort((a, b) => statSync(a).mtimeMs - statSync(b).mtimeMs);
    if (!files.length) return "(no log)";
    return readFileSync(files.at(-1), "utf8").trimEnd().split("\n").slice(-lines).join("\n");
  } catch (e) {
    return `(log unreadable: ${e.message})`;
  }
}

/**
 * Runs `wait`, handing it `sample`, which reads the page's load, state and address and keeps each
 * change; a failure names what the page went through and ends with the app's log.
 */
async function watchingPage(app, wait) {
  const seen = [];
  const note = (text) => {
    if (seen.at(-1)?.text === text) seen.at(-1).n++;
    else seen.push({ text, n: 1 });
  };
  const sample = async () => {
    try {
      const v = await app.driver.executeScript(
        "return [performance.timeOrigin, document.readyState, !!window.__QZ_SHELL__, location.pathname]",
      );
      note(`load@${Math.round(v[0])} ${v[3]} ${v[1]}${v[2] ? "" : " (no bridge)"}`);
      return v;
    } catch (e) {
      note(`script failed: ${String(e.message).split("\n")[0]}`);
      return null;
    }
  };
  try {
    return await wait(sample);
  } catch (e) {
    const went = seen.map((s) => (s.n > 1 ? `${s.text} ×${s.n}` : s.text)).join("\n  ");
    throw new Error(`${e.message}\n the page went through:\n  ${went}\n the app's log ends:\n${logTail(app)}`);
  }
}

/** Waits for a page that stays: no load for a second (the first pages after a sign-in reload). */
export function stablePage(app) {
  return watchingPage(app, (sample) =>
    until(async () => {
      const a = await sample();
      await sleep(1000);
      const b = await sample();
      return a && b && a[0] === b[0] && b[1] === "complete" && b[2];
    }, { timeout: 20000, what: "a settled page" }),
  );
}

export async function signIn(app, code) {
  await open(app, "/login");
  await submitCode(app, code);
  await watchingPage(app, (sample) =>
    until(async () => (await sample())?.[3] === "/", { timeout: 30000, what: "the home page after sign-in" }),
  );
  // The first page after a sign-in moves the device's profiles to the portal and then reloads: a
  // navigation started before that reload would be undone by it.
  await until(
    () => app.driver.executeScript("return localStorage.getItem('qz_profiles_mode') === 'remote' || !!localStorage.getItem('qz_profiles_probe_at')"),
    { timeout: 30000, what: "the profiles taken from the portal after sign-in" },
  );
  await stablePage(app);
}

export function localStorageDump(app) {
  return app.driver.executeScript("const o = {}; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); o[k] = localStorage.getItem(k); } return o;");
}

export async function secrets(app) {
  const r = await app.invoke("plugin:secrets|load_all");
  if (r.err) throw new Error(r.err);
  return r.ok;
}

/** Every file under `dir` whose bytes contain one of the needles (skipping the keyring's own files). */
export function filesContaining(dir, needles) {
  const hits = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      let st;
      try {
        st = statSync(p);
      } catch {
        continue;
      }
      if (st.isDirectory()) {
        if (name === "keyrings" || name === "run") continue;
        walk(p);
      } else if (st.isFile() && st.size < 64 * 1024 * 1024) {
        const bytes = readFileSync(p);
        for (const n of needles) {
          if (n && (bytes.includes(Buffer.from(n)) || bytes.includes(Buffer.from(n, "utf16le")))) hits.push(`${p}: ${n.slice(0, 6)}…`);
        }
      }
    }
  };
  walk(dir);
  return hits;
}

/** Requests the portal saw since a time, optionally by path prefix. */
export function portalLog(portal, filter = {}) {
  return portal.control.log(filter);
}
