// The help page in the real window: the operator's documentation (the local portal's) in a
// sandboxed frame, reached from the settings page; its sections by the "p" parameter, a cleaned
// path, no referrer, and a frame that reaches nothing of the shell's bridge.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { launch, makeHome, quitApp, removeHome, repoRoot, startKeyring, startPortalFor, until } from "./accounts-support.mjs";

const shots = join(repoRoot, "build", "test-results", "screenshots");

describe("the help page", () => {
  let home, keyring, portal, endpointsFile, app, base;

  before(async () => {
    home = makeHome();
    mkdirSync(shots, { recursive: true });
    keyring = await startKeyring(home);
    ({ portal, endpointsFile } = await startPortalFor(home));
    base = `${portal.endpoints.site}/docs`;
    app = await launch(home, endpointsFile);
  });

  after(async () => {
    await app?.driver.switchTo().defaultContent().catch(() => {});
    await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    if (home) removeHome(home);
  });

  const js = (body, ...args) => app.driver.executeScript(body, ...args);

  /** Waits for the help page's frame to load; answers its address and what the page shows. */
  function loadedDocs() {
    return until(() => js(`
      const f = document.getElementById("qz-docs-frame");
      if (location.pathname !== "/docs" || document.readyState !== "complete" || !f || f.dataset.loaded !== "true") return null;
      return { src: f.getAttribute("src"), sandbox: f.getAttribute("sandbox"), referrer: f.getAttribute("referrerpolicy"),
               title: f.title, skeleton: document.getElementById("qz-docs-skeleton").hidden,
               router: !!document.querySelector('meta[name="astro-view-transitions-enabled"]'), origin: performance.timeOrigin };`), {
      timeout: 20000,
      what: "the documentation frame",
    });
  }

  /** Runs `body` inside the frame's document. */
  async function inFrame(body) {
    await app.driver.switchTo().frame(await app.driver.findElement(By.id("qz-docs-frame")));
    try {
      return await js(body);
    } finally {
      await app.driver.switchTo().defaultContent();
    }
  }

  it("opens from the settings page as a whole document, with the contents of the documentation", async () => {
    await js("location.assign('/settings')");
    await until(() => js(`return location.pathname === "/settings" && !!document.querySelector("#settings-root[data-started]")
      && document.documentElement.hasAttribute("data-splash-done")`), { what: "settings" });
    const settingsOrigin = await js("return performance.timeOrigin");
    portal.control.clearLog();
    const link = await app.driver.findElement(By.id("settings-docs-link"));
    await js(`arguments[0].scrollIntoView({ block: "center" })`, link);
    await link.click();
    const docs = await loadedDocs();
    assert.notEqual(docs.origin, settingsOrigin, "a whole-document load");
    assert.equal(docs.router, false);
    assert.equal(docs.src, `${base}/?embed=1&theme=dark`);
    assert.equal(docs.sandbox, "allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox");
    assert.equal(docs.referrer, "no-referrer");
    assert.equal(docs.title, "Plim TV documentation");
    assert.equal(docs.skeleton, true, "the loading line goes once the frame has loaded");
    const page = await inFrame(`return { title: document.getElementById("doc-title").textContent,
      sections: [...document.querySelectorAll("#doc-sections a")].map((a) => a.textContent), embed: document.documentElement.dataset.embed,
      theme: document.documentElement.dataset.theme }`);
    assert.deepEqual(page, { title: "Plim TV help", sections: ["Getting started", "Live TV and the guide", "Downloads", "Troubleshooting"], embed: "1", theme: "dark" });
    const hit = portal.control.log({ path: "/site/docs/" }).at(-1);
    assert.ok(hit, "the portal served the contents");
    assert.equal(hit.headers.referer, undefined, "no referrer");
    writeFileSync(join(shots, "docs-en.png"), Buffer.from(await app.driver.takeScreenshot(), "base64"));
  });

  it("shows the section named by p, with its path cleaned", async () => {
    const cases = [
      { p: "live-tv", src: `${base}/live-tv/?embed=1&theme=dark`, title: "Live TV and the guide" },
      { p: "/troubleshooting/", src: `${base}/troubleshooting/?embed=1&theme=dark`, title: "Troubleshooting" },
      { p: "guide/../../x", src: `${base}/guide///x/?embed=1&theme=dark`, title: "Page not found" },
      { p: "//127.0.0.1:9/x?y=<b>", src: `${base}/1270019/xyb/?embed=1&theme=dark`, title: "Page not found" },
    ];
    for (const c of cases) {
      await js("location.assign(arguments[0])", `/docs?p=${encodeURIComponent(c.p)}`);
      const docs = await until(async () => {
        const d = await loadedDocs().catch(() => null);
        return d?.src === c.src ? d : null;
      }, { timeout: 20000, what: `the frame for ${c.p}` });
      assert.equal(docs.src, c.src);
      assert.equal(await inFrame(`return document.getElementById("doc-title").textContent`), c.title, c.p);
    }
    const served = portal.control.log().filter((e) => e.path.startsWith("/site/docs/")).map((e) => e.path);
    assert.ok(served.includes("/site/docs/guide///x/"), served.join(" "));
    assert.ok(!served.some((p) => p.includes("..") || p.includes("127.0.0.1")), "no dot segment or host reached the site");
  });

  it("gives the frame nothing of the bridge and no way to move the window's page", async () => {
    await js("location.assign('/docs?p=getting-started')");
    const docs = await until(async () => {
      const d = await loadedDocs().catch(() => null);
      return d?.src === `${base}/getting-started/?embed=1&theme=dark` ? d : null;
    }, { timeout: 20000, what: "the getting-started section" });
    const seen = await inFrame(`
      const r = { webkit: typeof window.webkit, shell: typeof window.__QZ_SHELL__, endpoints: typeof window.__qzE };
      try { r.parent = typeof parent.__QZ_SHELL__; } catch (e) { r.parent = "blocked"; }
      try { r.parentDoc = typeof parent.document; } catch (e) { r.parentDoc = "blocked"; }
      try { top.location.href = "${portal.urls.http}/site/"; r.topNavigation = "allowed"; } catch (e) { r.topNavigation = "blocked"; }
      return r;`);
    delete seen.topNavigation;
    assert.deepEqual(seen, { webkit: "undefined", shell: "undefined", endpoints: "undefined", parent: "blocked", parentDoc: "blocked" });
    // After the attempt the frame loads another section; the window's own document stayed, and
    // the address the frame aimed the window at was never asked for.
    await js(`const f = document.getElementById("qz-docs-frame"); f.dataset.loaded = ""; f.addEventListener("load", () => f.dataset.loaded = "true", { once: true }); f.src = arguments[0];`,
      `${base}/downloads/?embed=1&theme=dark`);
    const after = await loadedDocs();
    assert.equal(after.origin, docs.origin);
    assert.equal(await inFrame(`return document.getElementById("doc-title").textContent`), "Downloads");
    assert.deepEqual(portal.control.log({ path: "/site/" }), []);
    assert.equal(await js("return typeof window.__QZ_SHELL__"), "object", "the page itself keeps the bridge");
  });
});
