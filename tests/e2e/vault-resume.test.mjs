// A download survives the app being killed (SIGKILL) in the middle, single file and HLS: the next
// run resumes from the container on disk, the title comes out byte for byte, and no content key
// ever seals two different plaintexts under one nonce. The container is read as it was at the
// kill and as it ends: chunk n is sealed under the content key with nonce n, so every byte that
// was on disk at the kill must be unchanged at the end (the same key, nonce and plaintext), or the
// header must be new (a new content key). The index and header nonces are all distinct.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { startPortal } from "../../tools/portal/index.js";
import { launchApp, until } from "./harness.mjs";

const HEADER = 84;
const CHUNK = 1_048_576;
const SEALED = CHUNK + 16;
const sha = (buf) => createHash("sha256").update(buf).digest("hex");
// No credential store on this bus: the device key stays in its file across the runs.
const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/plim-e2e" };

/** Every file of a stored title as the playback server gives it: entry name → sha256. */
function storedFiles(app, id, extension) {
  return app.run(`const [id, extension, done] = arguments;
    const hex = async (b) => [...new Uint8Array(await crypto.subtle.digest("SHA-256", b))].map((x) => x.toString(16).padStart(2, "0")).join("");
    (async () => {
      const play = await window.__QZ_SHELL__.invoke("vault_play", { id, extension });
      const root = play.url.slice(0, play.url.lastIndexOf("/") + 1);
      const out = {};
      const visit = async (name) => {
        if (name in out) return;
        const r = await fetch(root + name);
        if (!r.ok) throw new Error(name + ": " + r.status);
        const body = await r.arrayBuffer();
        out[name] = await hex(body);
        if (!name.endsWith(".m3u8")) return;
        const text = new TextDecoder().decode(body);
        const dir = name.slice(0, name.lastIndexOf("/") + 1);
        const refs = [...text.matchAll(/URI="([^"]+)"/g)].map((m) => m[1])
          .concat(text.split("\\n").map((l) => l.trim()).filter((l) => l && !l.startsWith("#")));
        for (const ref of refs) await visit(new URL(ref, "http://x/" + dir).pathname.slice(1));
      };
      await visit(play.url.slice(root.length));
      return out;
    })().then(done, (e) => done({ error: String(e) }));`, id, extension);
}

/** The chunks of a container as they lie on disk (the last one possibly torn). */
function chunksOf(bytes) {
  const out = [];
  for (let at = HEADER; at < bytes.length; at += SEALED) out.push(bytes.subarray(at, Math.min(at + SEALED, bytes.length)));
  return out;
}

describe("downloads killed mid-way", () => {
  let portal;
  let app;
  let home;
  let movieId;
  const vaultDir = () => join(home, ".local/share/tv.plim.desktop/vault");
  const seenNonces = new Set();
  const noteNonce = (what, buf) => {
    const hex = buf.toString("hex");
    assert.ok(!seenNonces.has(hex), `${what}: nonce ${hex} used before under the device key`);
    seenNonces.add(hex);
  };

  before(async () => {
    portal = await startPortal({ size: "small", port: 0, httpsPort: 0 });
    movieId = [...portal.state.catalog.byKind.vod.values()].find((t) => !t.removed).id;
    app = await launchApp({ env: NO_BUS });
    home = app.home;
  });

  after(async () => {
    await app?.quit();
    await portal?.close();
    if (home && !process.env.PLIM_E2E_KEEP_HOME) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  /** Starts `id`, waits for a whole chunk on disk while the portal holds the transfer, kills the app. */
  async function killDuring(id, url, stall) {
    const fault = portal.control.addFault({ ...stall, stallMs: 25_000 });
    assert.deepEqual(await app.invoke("vault_start", { spec: { id, url, userAgent: null, freeBytes: null } }), { ok: null });
    const container = join(vaultDir(), `${id}.plim`);
    await until(() => existsSync(container) && statSync(container).size >= HEADER + SEALED, {
      timeout: 30000,
      what: `a whole chunk of ${id} on disk`,
    });
    const pid = await app.appPid();
    process.kill(pid, "SIGKILL");
    await until(() => !existsSync(`/proc/${pid}`), { what: "the killed app to be gone" });
    const atKill = readFileSync(container);
    const index = join(vaultDir(), `${id}.idx`);
    const indexAtKill = existsSync(index) ? readFileSync(index) : null;
    await app.quit({ keepHome: true });
    portal.control.removeFault(fault);
    app = await launchApp({ home, env: NO_BUS });
    return { container, atKill, index, indexAtKill };
  }

  async function finish(id, url) {
    assert.deepEqual(await app.invoke("vault_start", { spec: { id, url, userAgent: null, freeBytes: null } }), { ok: null });
    await until(async () => (await app.invoke("vault_list")).ok?.find((e) => e.id === id && e.complete), {
      timeout: 60000,
      what: `${id} to complete`,
    });
  }

  /** What was on disk at the kill is still there, byte for byte, unless the container began anew. */
  function checkSealedOnce(what, atKill, final) {
    const header = atKill.subarray(0, HEADER);
    noteNonce(`${what} header at the kill`, header.subarray(24, 36));
    if (!header.subarray(24, HEADER).equals(final.subarray(24, HEADER))) {
      noteNonce(`${what} header at the end`, final.subarray(24, 36));  // a new content key
      return "started over";
    }
    const before = chunksOf(atKill);
    const afterwards = chunksOf(final);
    assert.ok(before.length >= 1 && afterwards.length >= before.length, what);
    before.forEach((c, n) => {
      // A torn chunk is a prefix of its rewrite: the same key, nonce and plaintext.
      assert.ok(c.equals(afterwards[n].subarray(0, c.length)), `${what}: chunk ${n} sealed again over other bytes`);
    });
    return "resumed";
  }

  it("resumes a single-file download", async () => {
    const url = `${portal.endpoints.edge}/movie/${portal.demoCode}/${portal.demoCode}/${movieId}.mp4`;
    const k = await killDuring("kill-file", url, { path: `/movie/**/${movieId}.mp4`, stallAfterBytes: 2_500_000, times: 1 });
    await finish("kill-file", url);
    const how = checkSealedOnce("single file", k.atKill, readFileSync(k.container));
    assert.equal(how, "resumed");
    const ranges = portal.control.log({ path: `/movie/**/${movieId}.mp4` }).map((e) => e.headers.range ?? "");
    assert.ok(ranges.some((r) => /^bytes=[1-9]\d*-$/.test(r)), `the next run asked for the rest only: ${ranges}`);

    const original = Buffer.from(await (await fetch(url)).arrayBuffer());
    const files = await storedFiles(app, "kill-file", "mp4");
    assert.deepEqual(files, { "stream.mp4": sha(original) });
  });

  it("resumes an HLS download", async () => {
    const url = `${portal.endpoints.edge}/movie/${portal.demoCode}/${portal.demoCode}/${movieId}.m3u8`;
    // An uninterrupted copy to compare with.
    await finish("whole-hls", url);
    const reference = await storedFiles(app, "whole-hls", "m3u8");
    assert.ok(!reference.error, reference.error);
    assert.ok(Object.keys(reference).length > 10, "a master, its renditions and their segments");

    const k = await killDuring("kill-hls", url, { path: "/movie/**/v*/seg005.ts", stallAfterBytes: 1, times: 1 });
    await finish("kill-hls", url);
    const final = readFileSync(k.container);
    checkSealedOnce("hls", k.atKill, final);
    if (k.indexAtKill) noteNonce("index at the kill", k.indexAtKill.subarray(0, 12));
    noteNonce("index at the end", readFileSync(k.index).subarray(0, 12));
    noteNonce("reference index", readFileSync(join(vaultDir(), "whole-hls.idx")).subarray(0, 12));
    noteNonce("reference header", readFileSync(join(vaultDir(), "whole-hls.plim")).subarray(24, 36));

    assert.deepEqual(await storedFiles(app, "kill-hls", "m3u8"), reference);
  });
});
