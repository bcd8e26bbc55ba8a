// The vault through the real window: a download from a loopback origin that drops once, the
// listing, playback fetched by the page itself (cross-origin from the shell's own scheme), removal.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { launchApp, until } from "./harness.mjs";

const SIZE = 3_000_000;
const body = Buffer.alloc(SIZE);
for (let i = 0, x = 7; i < SIZE; i++) {
  x = (x * 1103515245 + 12345) >>> 0;
  body[i] = x >>> 24;
}
const sha = (buf) => createHash("sha256").update(buf).digest("hex");

describe("offline downloads", () => {
  let app;
  let origin;
  let url;
  const ranges = [];

  before(async () => {
    let first = true;
    origin = createServer((req, res) => {
      ranges.push(req.headers.range ?? "");
      const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? "");
      const start = m ? Number(m[1]) : 0;
      res.writeHead(m ? 206 : 200, {
        "content-type": "video/mp4",
        etag: '"e2e"',
        "content-length": SIZE - start,
        ...(m ? { "content-range": `bytes ${start}-${SIZE - 1}/${SIZE}` } : {}),
      });
      if (first) {
        // The first answer breaks off after 2,500,000 bytes.
        first = false;
        res.write(body.subarray(0, 2_500_000), () => res.destroy());
        return;
      }
      res.end(body.subarray(start));
    });
    await new Promise((r) => origin.listen(0, "127.0.0.1", r));
    url = `http://127.0.0.1:${origin.address().port}/film.mp4`;
    // No credential store on this bus: the device key stays in its file.
    app = await launchApp({ env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/plim-e2e" } });
    await app.run(`const done = arguments[0];
      window.__vaultEvents = [];
      Promise.all(["qz:vault-progress", "qz:vault-state", "qz:vault-done", "qz:vault-error"].map((n) =>
        window.__QZ_SHELL__.listen(n, (e) => window.__vaultEvents.push({ name: e.event, ...e.payload }))))
        .then(() => done(true), (e) => done(String(e)));`);
  });

  after(async () => {
    await app?.quit();
    origin?.close();
  });

  it("refuses a start record without an address", async () => {
    const r = await app.invoke("vault_start", { spec: { id: "vod-1" } });
    assert.match(r.err ?? "", /missing field `url`/);
    assert.deepEqual(await app.invoke("vault_list"), { ok: [] });
  });

  it("downloads, resumes after the drop and lists the finished title", async () => {
    assert.deepEqual(await app.invoke("vault_start", { spec: { id: "vod-1", url, userAgent: null, freeBytes: null } }), { ok: null });
    const events = await until(async () => {
      const ev = await app.driver.executeScript("return window.__vaultEvents");
      return ev.some((e) => e.name === "qz:vault-done" || e.name === "qz:vault-error") ? ev : null;
    }, { timeout: 20000, what: "the end of the download" });
    const states = events.filter((e) => e.name === "qz:vault-state").map((e) => e.state);
    assert.deepEqual(states, ["downloading", "retrying", "downloading"]);
    assert.deepEqual(events.at(-1), { name: "qz:vault-done", id: "vod-1", bytes: SIZE });
    assert.deepEqual(ranges, ["", "bytes=2097152-"]);
    assert.deepEqual(await app.invoke("vault_list"), {
      ok: [{ id: "vod-1", bytes: SIZE, total: SIZE, complete: true, active: false }],
    });
  });

  it("plays the title to the page byte for byte, ranges included", async () => {
    const play = await app.invoke("vault_play", { id: "vod-1", extension: "mp4" });
    assert.match(play.ok?.url ?? "", /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/stream\.mp4$/);
    const got = await app.run(`const [u, done] = arguments;
      const hex = async (r) => [...new Uint8Array(await crypto.subtle.digest("SHA-256", await r.arrayBuffer()))]
        .map((b) => b.toString(16).padStart(2, "0")).join("");
      (async () => {
        const whole = await fetch(u);
        const part = await fetch(u, { headers: { Range: "bytes=2097152-" } });
        return { whole: whole.status, wholeSha: await hex(whole), part: part.status,
                 range: part.headers.get("content-range"), partSha: await hex(part) };
      })().then(done, (e) => done(String(e)));`, play.ok.url);
    assert.deepEqual(got, {
      whole: 200, wholeSha: sha(body), part: 206, range: `bytes 2097152-${SIZE - 1}/${SIZE}`,
      partSha: sha(body.subarray(2_097_152)),
    });
  });

  it("removes the title", async () => {
    assert.deepEqual(await app.invoke("vault_remove", { id: "vod-1" }), { ok: null });
    assert.deepEqual(await app.invoke("vault_list"), { ok: [] });
    assert.match((await app.invoke("vault_play", { id: "vod-1", extension: "mp4" })).err ?? "", /this download is not on the device/);
  });
});
