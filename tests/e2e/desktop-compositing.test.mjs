// The rendering-mode decision as the real program makes it at start-up, seen through its two
// commands and the environment its browser-engine processes inherit.
import { afterEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp, until } from "./harness.mjs";

let app;
const trees = [];
afterEach(async () => {
  await app?.quit({ keepHome: true });
  app = undefined;
  // The engine may still be flushing its caches into the homes for a moment.
  for (let i = 0; i < 20 && trees.length; i++) {
    try {
      rmSync(trees.at(-1), { recursive: true, force: true });
      trees.pop();
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
});

function probeTree(files) {
  const root = mkdtempSync(join(tmpdir(), "plim-probes-"));
  trees.push(root);
  for (const [path, content] of Object.entries(files)) {
    mkdirSync(join(root, path, ".."), { recursive: true });
    writeFileSync(join(root, path), content);
  }
  return root;
}

function home(setting) {
  const h = mkdtempSync(join(tmpdir(), "plim-e2e-"));
  trees.push(h);
  const dir = join(h, ".config", "tv.plim.desktop");
  mkdirSync(dir, { recursive: true });
  if (setting) writeFileSync(join(dir, "compositing.json"), JSON.stringify({ setting }));
  return h;
}

/** Invokes a command, retrying while the page is still changing documents (start-up redirects). */
function invoke(app, cmd, args) {
  return until(() => app.invoke(cmd, args).catch(() => null), { what: cmd });
}

/** The WebKit variables the app's own children (its web processes) were started with. */
async function engineVariables(app) {
  const pid = await app.appPid();
  const children = execFileSync("pgrep", ["-P", String(pid)]).toString().trim().split("\n");
  const env = readFileSync(`/proc/${children[0]}/environ`, "utf8").split("\0");
  return env.filter((v) => v.startsWith("WEBKIT_DISABLE_DMABUF_RENDERER=") || v.startsWith("WEBKIT_DMABUF_RENDERER_FORCE_SHM="));
}

describe("rendering mode", () => {
  it("runs a stored trial fast once on a Raspberry Pi, then safe", async () => {
    const h = home("fast-trial");
    const env = { PLIM_TV_TEST_PROBE_ROOT: probeTree({ "proc/device-tree/model": "Raspberry Pi 4 Model B\0" }) };
    // The decision must not see an override from the environment the tests run in.
    for (const k of ["WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DMABUF_RENDERER_FORCE_SHM"]) delete process.env[k];

    app = await launchApp({ home: h, env });
    assert.deepEqual(await invoke(app, "compositing_state"), {
      ok: { active: "fast", detection: "raspberry-pi", envOverride: false, platformSupported: true, setting: "auto", trialActive: true },
    });
    assert.deepEqual(await engineVariables(app), []);
    assert.equal(readFileSync(join(app.configDir, "compositing.json"), "utf8"), '{"setting":"auto"}');

    assert.deepEqual(await invoke(app, "compositing_set", { setting: "Fast" }), { err: "OTHER:invalid compositing setting 'Fast'" });
    assert.match((await invoke(app, "compositing_set", { setting: 3 })).err, /setting/);
    assert.deepEqual(await invoke(app, "compositing_set", { setting: "safe" }), { ok: null });
    const after = (await invoke(app, "compositing_state")).ok;
    assert.equal(after.setting, "safe");
    assert.equal(after.trialActive, true, "the trial stays for the rest of the launch");
    await app.quit({ keepHome: true });

    app = await launchApp({ home: h, env });
    assert.deepEqual((await invoke(app, "compositing_state")).ok.active, "safe");
    assert.deepEqual(await engineVariables(app), ["WEBKIT_DMABUF_RENDERER_FORCE_SHM=1"]);
  });

  it("keeps the user's variable and makes --safe-rendering permanent", async () => {
    const h = home("fast");
    app = await launchApp({
      home: h,
      args: ["--safe-rendering"],
      env: { WEBKIT_DISABLE_DMABUF_RENDERER: " FALSE ", PLIM_TV_TEST_PROBE_ROOT: probeTree({ "sys/class/dmi/id/sys_vendor": "QEMU\n" }) },
    });
    const state = (await invoke(app, "compositing_state")).ok;
    assert.deepEqual(state, { active: "fast", detection: "vm", envOverride: true, platformSupported: true, setting: "safe", trialActive: false });
    assert.deepEqual(await engineVariables(app), ["WEBKIT_DISABLE_DMABUF_RENDERER= FALSE "]);
  });
});
