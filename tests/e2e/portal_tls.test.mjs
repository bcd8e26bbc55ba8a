// The local portal's https certificate is trusted only when the test build is given its CA.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp, repoRoot } from "./harness.mjs";

const { startPortal } = await import(join(repoRoot, "tools/portal/index.js"));

const fetchStatus = `const [url, done] = arguments;
  fetch(url).then((r) => done(String(r.status)), (e) => done("failed: " + e.message));`;

describe("https to the local portal", () => {
  let portal;
  let dir;
  let endpointsFile;
  before(async () => {
    portal = await startPortal({ size: "small", port: 0, httpsPort: 0 });
    dir = mkdtempSync(join(tmpdir(), "plim-tls-"));
    endpointsFile = join(dir, "endpoints.json");
    writeFileSync(endpointsFile, JSON.stringify(portal.endpoints));
  });
  after(async () => {
    await portal?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("is refused without the test CA and accepted with it", async () => {
    const url = `${portal.urls.https}/api/min-version.json`;
    const plain = await launchApp({ env: { PLIM_TV_TEST_ENDPOINTS: endpointsFile } });
    try {
      assert.match(await plain.run(fetchStatus, url), /^failed/);
      const edge = await plain.driver.executeScript("return window.__qzE.edge");
      assert.equal(edge, portal.endpoints.edge);
    } finally {
      await plain.quit();
    }
    const trusting = await launchApp({
      env: { PLIM_TV_TEST_ENDPOINTS: endpointsFile, PLIM_TV_TEST_CA: portal.caCert },
    });
    try {
      assert.equal(await trusting.run(fetchStatus, url), "200");
    } finally {
      await trusting.quit();
    }
  });
});
