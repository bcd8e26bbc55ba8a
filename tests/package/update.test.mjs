// The updater's install path on the real package: the .deb this build made, signed with a test key
// and offered by the local portal's update feed, is downloaded, verified and handed to the
// privileged step (the test build's plim-tv-install-update, which verifies its own copy again and
// hands it to the package tool). pkexec and dpkg are stand-ins: pkexec runs the step unprivileged,
// dpkg unpacks into a throwaway root and keeps the bytes it was given. A package whose signature
// does not match is refused and nothing is installed.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startPortal } from "../../tools/portal/index.js";
import { launchApp, repoRoot, until } from "../e2e/harness.mjs";
import { packageFile, sh } from "./support.mjs";

const sha = (buf) => createHash("sha256").update(buf).digest("hex");
const offered = "1.9.0";

let scratch, deb, portal, app, key, otherKey, stand;

/** A minisign key pair made by the real tool; sign() returns the Base64 of a signature file. */
function makeKey(dir) {
  mkdirSync(dir);
  sh("minisign", ["-G", "-W", "-f", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")], { stdio: "ignore" });
  return {
    publicB64: readFileSync(join(dir, "key.pub")).toString("base64"),
    sign(file, version) {
      const sig = join(dir, "last.minisig");
      sh("minisign", ["-S", "-s", join(dir, "key.sec"), "-m", file, "-x", sig, "-t", `timestamp:1\tfile:plim-tv.deb\tversion:${version}`],
        { stdio: "ignore" });
      return readFileSync(sig).toString("base64");
    },
  };
}

/** pkexec's and dpkg's stand-ins, and where they leave what they were given. */
function standIns(dir) {
  const s = {
    pkexec: join(dir, "pkexec"),
    dpkg: join(dir, "dpkg"),
    calls: join(dir, "pkexec-calls"),
    handed: join(dir, "handed.deb"),
    root: join(dir, "root"),
  };
  writeFileSync(s.pkexec, `#!/bin/sh\necho "$1" >> '${s.calls}'\nexec "$@"\n`);
  writeFileSync(s.dpkg, `#!/bin/sh\n[ "$1" = -i ] || exit 2\ncp "$2" '${s.handed}' && dpkg-deb -x "$2" '${s.root}'\n`);
  chmodSync(s.pkexec, 0o755);
  chmodSync(s.dpkg, 0o755);
  return s;
}

function publish(signature) {
  portal.control.publishUpdate({ version: offered, package: readFileSync(deb), name: "plim-tv.deb", signature });
}

/** updater_check then updater_install; the page collects the progress events from here on. */
async function checkAndInstall() {
  const check = await app.invoke("updater_check");
  await app.run("window.__progress = []; arguments[0]()");
  const install = await app.invoke("updater_install");
  return { check, install };
}

const nothingInstalled = () =>
  assert.deepEqual([existsSync(stand.calls), existsSync(stand.handed), existsSync(stand.root)], [false, false, false]);

describe("updating to a signed package", () => {
  before(async () => {
    deb = packageFile();
    scratch = mkdtempSync(join(tmpdir(), "plim-package-update-"));
    key = makeKey(join(scratch, "key"));
    otherKey = makeKey(join(scratch, "other"));
    stand = standIns(scratch);
    portal = await startPortal({ size: "small", port: 0, httpsPort: 0 });
    const endpoints = join(scratch, "endpoints.json");
    writeFileSync(endpoints, JSON.stringify(portal.endpoints));
    app = await launchApp({
      env: {
        PLIM_TV_TEST_ENDPOINTS: endpoints,
        PLIM_TV_TEST_CA: portal.caCert,
        PLIM_TV_TEST_UPDATER_KEY: key.publicB64,
        PLIM_TV_TEST_PKEXEC: stand.pkexec,
        PLIM_TV_TEST_UPDATE_HELPER: join(repoRoot, "build", "plim-tv-install-update"),
        PLIM_TV_TEST_DPKG: stand.dpkg,
      },
    });
    await app.waitForShell();
    await app.run(`const done = arguments[0];
      window.__progress = [];
      window.__QZ_SHELL__.listen("qz:updater-progress", (e) => window.__progress.push(e.payload)).then(() => done());`);
  });

  after(async () => {
    await app?.quit();
    await portal?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  });

  it("refuses a package whose signature does not match it, before anything is installed", async () => {
    const changed = join(scratch, "changed.deb");
    writeFileSync(changed, Buffer.concat([readFileSync(deb), Buffer.from("\n")]));
    for (const [signature, error] of [
      [key.sign(changed, offered), "OTHER:the package signature does not verify"],
      [otherKey.sign(deb, offered), "OTHER:the package was signed with another key"],
    ]) {
      publish(signature);
      const { check, install } = await checkAndInstall();
      assert.equal(check.ok?.version, offered, JSON.stringify(check));
      assert.ok(install.err?.startsWith(error), JSON.stringify(install));
      nothingInstalled();
    }
  });

  it("downloads it from the portal's feed, verifies it and hands exactly those bytes to the privileged step", async () => {
    publish(key.sign(deb, offered));
    const since = portal.control.log().at(-1)?.seq ?? 0;
    const { check, install } = await checkAndInstall();
    assert.equal(check.ok?.version, offered, JSON.stringify(check));
    assert.deepEqual(install, { ok: null });

    const bytes = readFileSync(deb);
    assert.equal(sha(readFileSync(stand.handed)), sha(bytes), "the package tool got the package's own bytes");
    assert.deepEqual(readFileSync(stand.calls, "utf8"), `${join(repoRoot, "build", "plim-tv-install-update")}\n`);
    assert.ok(existsSync(join(stand.root, "usr/bin/plim-tv")), "the package was unpacked");
    const progress = await until(async () => {
      const seen = await app.run("arguments[0](window.__progress)");
      return seen.at(-1)?.event === "Finished" && seen;
    }, { what: "the Finished event" });
    assert.deepEqual(progress[0], { event: "Started", data: { contentLength: bytes.length } });
    assert.ok(progress.slice(1, -1).every((p) => p.event === "Progress" && p.data.chunkLength >= 262144), JSON.stringify(progress));
    const fetched = portal.control.log({ since, path: "/updates/pkg/plim-tv.deb" });
    assert.equal(fetched.length, 1, JSON.stringify(fetched));

    // Installed: nothing is pending any more.
    assert.equal((await app.invoke("updater_install")).err, "OTHER:no pending update; call updater_check first");
  });
});
