// The desktop features' web side in the real window: the rendering trial prompt, the
// required-update gate, and the update check over HTTPS through the native updater.
import { after, afterEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp, repoRoot, sleep, until } from "./harness.mjs";

const scratch = mkdtempSync(join(tmpdir(), "plim-desktop-web-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

let app;
const servers = [];
afterEach(async () => {
  const pid = await app?.appPid().catch(() => null);
  if (app) {
    await app.quit({ keepHome: true });
    // The engine may still be flushing its caches into the private home.
    for (let i = 0; i < 20; i++) {
      try {
        rmSync(app.home, { recursive: true, force: true });
        break;
      } catch {
        await sleep(100);
      }
    }
  }
  app = undefined;
  // A relaunch re-executes the program in place; make sure nothing of it is left.
  if (pid) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      /* already gone */
    }
  }
  while (servers.length) servers.pop().close();
});

function homeWith(setting) {
  const h = mkdtempSync(join(scratch, "home-"));
  const dir = join(h, ".config", "tv.plim.desktop");
  mkdirSync(dir, { recursive: true });
  if (setting) writeFileSync(join(dir, "compositing.json"), JSON.stringify({ setting }));
  return h;
}

function endpointsWith(overrides) {
  const table = { ...JSON.parse(readFileSync(join(repoRoot, "config", "endpoints.json"), "utf8")), ...overrides };
  const file = join(mkdtempSync(join(scratch, "endpoints-")), "endpoints.json");
  writeFileSync(file, JSON.stringify(table));
  return file;
}

async function listen(server) {
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  servers.push(server);
  return server.address().port;
}

const js = (app, body, ...args) => app.driver.executeScript(body, ...args);
const dialogOpen = (app) => js(app, "const d = document.getElementById('qz-compositing-trial-dialog'); return !!d && d.open");
const setting = (app) => readFileSync(join(app.configDir, "compositing.json"), "utf8");

describe("the rendering trial prompt", () => {
  it("asks during a trial launch and keeping stores fast; it does not ask again", async () => {
    app = await launchApp({ home: homeWith("fast-trial") });
    await until(() => dialogOpen(app), { what: "the trial prompt" });
    assert.deepEqual(
      await js(app, `const d = document.getElementById('qz-compositing-trial-dialog');
        return { title: document.getElementById(d.getAttribute('aria-labelledby')).textContent,
                 buttons: [...d.querySelectorAll('button')].map((b) => b.textContent),
                 focused: document.activeElement.dataset.trialChoice }`),
      { title: "Keep faster rendering?", buttons: ["Switch back", "Keep"], focused: "keep" },
    );
    const offCentre = await js(app, `const r = document.getElementById('qz-compositing-trial-dialog').getBoundingClientRect();
      return [Math.abs(r.left + r.width / 2 - innerWidth / 2), Math.abs(r.top + r.height / 2 - innerHeight / 2), r.width]`);
    assert.ok(offCentre[0] < 2 && offCentre[1] < 2 && offCentre[2] <= 28 * 16, `the panel sits at ${offCentre}`);
    assert.equal(setting(app), '{"setting":"auto"}', "start-up consumed the trial");
    await (await app.driver.findElement({ css: '[data-trial-choice="keep"]' })).click();
    await until(async () => !(await js(app, "return !!document.getElementById('qz-compositing-trial-dialog')")), { what: "the prompt to go" });
    assert.equal(setting(app), '{"setting":"fast"}');
    await until(() => js(app, "return [...document.querySelectorAll('._qz_toast')].some((t) => t.textContent.includes('Faster rendering kept.'))"), {
      what: "the kept toast",
    });

    await js(app, "window.__qzLeft = true; location.reload()");
    await until(() => js(app, "return !window.__qzLeft"), { what: "the reloaded page" });
    await app.waitForShell();
    await until(() => js(app, "return document.documentElement.hasAttribute('data-splash-done')"), { what: "the splash" });
    await sleep(500);
    assert.equal(await dialogOpen(app), false);
  });

  it("switching back stores safe and restarts the program", async () => {
    app = await launchApp({ home: homeWith("fast-trial") });
    await until(() => dialogOpen(app), { what: "the trial prompt" });
    await js(app, "document.querySelector('[data-trial-choice=\"switch-back\"]').click()");
    await until(() => setting(app) === '{"setting":"safe"}', { what: "safe to be stored" });
  });
});

describe("updates", () => {
  it("blocks a version below the minimum with an overlay that keeps the focus", async () => {
    const server = createServer((req, res) => {
      res.setHeader("content-type", "application/json");
      res.setHeader("access-control-allow-origin", "*"); // for the page's own fetch when the http plugin is absent
      res.end(JSON.stringify({ desktop: "9.0.0", android: "1.0.0" }));
    });
    const port = await listen(server);
    app = await launchApp({ env: { PLIM_TV_TEST_ENDPOINTS: endpointsWith({ minVersion: `http://127.0.0.1:${port}/min.json` }) } });
    await until(() => js(app, "return !!document.getElementById('qz-required-update')"), { what: "the overlay" });
    const state = await js(app, `const o = document.getElementById('qz-required-update');
      return { parent: o.parentElement === document.documentElement, role: o.getAttribute('role'),
               text: o.textContent, focused: document.activeElement === o.querySelector('button') }`);
    assert.deepEqual(state, {
      parent: true,
      role: "alertdialog",
      text: "Update requiredThis version of Plim TV is no longer supported. Update to keep watching.Update now",
      focused: true,
    });
    await js(app, "document.querySelector('a, button:not(#qz-required-update button), input')?.focus()");
    assert.equal(await js(app, "return document.activeElement === document.querySelector('#qz-required-update button')"), true);
  });

  it("finds a newer version over HTTPS and announces it when this installation cannot install it", async () => {
    const dir = mkdtempSync(join(scratch, "tls-"));
    execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem")],
      { stdio: "ignore" });
    const seen = [];
    const server = createHttpsServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) }, (req, res) => {
      seen.push(req.url);
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify({ version: "9.9.9", notes: "Everything", url: "https://127.0.0.1/pkg", signature: "c2ln" }));
    });
    const port = await listen(server);
    app = await launchApp({
      env: {
        PLIM_TV_TEST_ENDPOINTS: endpointsWith({ updateFeed: `https://127.0.0.1:${port}/{{target}}/{{arch}}/{{current_version}}.json` }),
        PLIM_TV_TEST_CA: join(dir, "cert.pem"),
      },
    });
    assert.deepEqual(await app.invoke("updater_check"), { ok: { version: "9.9.9", notes: "Everything", pubDate: null } });
    await until(() => js(app, "return [...document.querySelectorAll('._qz_toast')].some((t) => t.textContent.includes('Update available: 9.9.9'))"), {
      what: "the update toast",
    });
    assert.equal(await js(app, "return localStorage.getItem('qz_update_notified')"), "9.9.9");
    assert.ok(seen.every((u) => /^\/linux\/[a-z0-9_]+\/1\.8\.0\.json$/.test(u)), seen.join(" "));
    assert.match((await app.invoke("updater_install")).err, /^OTHER:this installation cannot update itself/);
  });
});
