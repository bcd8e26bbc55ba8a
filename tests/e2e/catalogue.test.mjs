// The catalogue in the real window against the local portal: the first load through the native
// warm-up (staged lists ingested into IndexedDB with the operator's 30-day lifetime), the next
// document's delta synchronisation, the guide parsed in the module worker (and the same result
// from the page thread's XML parser), and no activation code in the profile's caches.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import {
  filesContaining, launch, makeHome, open, quitApp, removeHome, signIn, startKeyring, startPortalFor, until,
} from "./accounts-support.mjs";
import { cacheSummary, withHooks } from "./catalogue-support.mjs";

const DAY = 86_400_000;

describe("catalogue in the window", () => {
  let home, keyring, portal, endpointsFile, app, entryId;

  before(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    ({ portal, endpointsFile } = await startPortalFor(home));
    app = await launch(home, endpointsFile);
    await signIn(app, portal.demoCode);
    entryId = await app.run("const done = arguments[0]; done(JSON.parse(localStorage.getItem('qz_playlists')).selectedId);");
  });

  after(async () => {
    await quitApp(app);
    await portal?.close();
    await keyring?.stop();
    if (home) removeHome(home);
  });

  it("loads the first catalogue through the native warm-up and caches it for 30 days", async () => {
    const r = await withHooks(app, `
      const events = [];
      for (const n of ["qz:catalog-warming-progress", "qz:catalog-warmed"]) document.addEventListener(n, (e) => events.push(n + " " + (e.detail.kind || "") + " " + (e.detail.status || "")));
      const r = await (await hooks.catalogLoader()).warmupActive();
      return { counts: [r.live.length, r.vod.length, r.series.length], errors: r.errors, events };`);
    assert.deepEqual(r.errors, {});
    assert.ok(r.counts.every((n) => n > 0), JSON.stringify(r.counts));
    const lists = portal.control.log({ path: "/player_api.php" }).filter((e) => /get_(live_streams|vod_streams|series)$/.test(e.query.action ?? ""));
    // A document replaced right after sign-in may have started a job of its own, cancelled part-way.
    const actions = new Set(lists.map((e) => e.query.action));
    assert.deepEqual([...actions].sort(), ["get_live_streams", "get_series", "get_vod_streams"], `list requests: ${lists.length}`);
    const summary = await cacheSummary(app);
    for (const kind of ["live", "vod", "series"]) {
      const v = summary[`qz_cache:${entryId}:${kind}`];
      assert.ok(v, `${kind} cached`);
      assert.equal(v.ttl, 30 * DAY);
      assert.ok(v.count > 0);
    }
    const staged = await app.invoke("warmup_status");
    assert.ok(staged.ok === null || staged.ok.kinds.every((k) => k.state === "ingested"), JSON.stringify(staged));
  });

  it("a new document synchronises with the portal's delta instead of loading the lists again", async () => {
    await open(app, "/settings");
    portal.control.clearLog();
    const r = await withHooks(app, `
      const r = await (await hooks.catalogLoader()).warmupActive(undefined, {});
      return { changed: r.changed, errors: r.errors, live: r.live.length };`);
    assert.deepEqual(r.errors, {});
    assert.equal(typeof r.changed, "boolean");
    const paths = portal.control.log().filter((e) => e.method === "GET").map((e) => e.path.replace(/^\/api\/app/, ""));
    assert.ok(paths.includes("/sync"), paths.join(" "));
    assert.ok(!portal.control.log({ path: "/player_api.php" }).some((e) => /streams|get_series$/.test(e.query.action ?? "")));
  });

  it("parses the portal's guide in the worker; the worker and the page's XML parser agree", async () => {
    const r = await withHooks(app, `
      const guide = await hooks.guide();
      const statuses = [];
      document.addEventListener("qz:epg-source-status", (e) => statuses.push(e.detail.sources));
      const creds = await (await hooks.creds()).loadCreds();
      const doc = JSON.parse(localStorage.getItem("qz_playlists"));
      const g = await guide.loadEpg(doc.selectedId, creds);
      return { channels: g ? g.programmes.size : -1, statuses };`);
    assert.ok(r.channels > 0, JSON.stringify(r));
    const xmltv = portal.control.log({ path: "/api/xmltv.php" });
    assert.ok(xmltv.length >= 1);
    // The shell staged the guide's body in a file for the worker; it is gone once read.
    const fetched = join(home, ".cache", "tv.plim.desktop", "fetched");
    assert.deepEqual(existsSync(fetched) ? readdirSync(fetched) : [], []);
    // The worker wrote the parse into the cache as the page reads it back.
    const cached = await withHooks(app, `
      const cache = await hooks.catalogCache();
      const id = JSON.parse(localStorage.getItem("qz_playlists")).selectedId;
      const key = Object.keys(await new Promise((done) => {
        const req = indexedDB.open("qz_cache");
        req.onsuccess = () => {
          const out = {};
          const cur = req.result.transaction("entries").objectStore("entries").openKeyCursor();
          cur.onsuccess = () => { if (!cur.result) { req.result.close(); done(out); } else { out[cur.result.key] = 1; cur.result.continue(); } };
        };
      })).find((k) => k.includes(":epg_parsed:") && !k.includes("#"));
      const kind = key.slice(key.indexOf(":epg_parsed:") + 1);
      const before = cache.getCachedRaw(id, kind).data;
      cache.__resetCacheForTests();
      await cache.hydrate(id, kind);
      const after = cache.getCachedRaw(id, kind).data;
      return { same: JSON.stringify(before) === JSON.stringify(after), channels: after.entries.length };`);
    assert.ok(cached.same && cached.channels > 0, JSON.stringify(cached));

    const now = Date.now();
    const t = (ms, z = "") => new Date(ms).toISOString().replace(/[-:T]/g, "").slice(0, 14) + z;
    const text = `<?xml version="1.0"?><!DOCTYPE tv SYSTEM "xmltv.dtd"><!-- <programme> in a comment -->
<tv><channel id="A.tv"><display-name> Caf&#233; One </display-name></channel>
<programme channel="A.TV" start="${t(now - 3600000, " +0100")}" stop="${t(now, " +0100")}" catchup-id="c&amp;1"><title><![CDATA[Tom & <Jerry> </title>]]></title><desc>a &lt;b&gt; <!-- x --> c</desc></programme>
<programme channel="a.tv" start="${t(now)}" stop="${t(now + 3600000)}"><title lang="en">  </title></programme>
<programme channel="a.tv" start="${t(now + 1800000)}" stop="${t(now + 7200000)}"><title>overlap</title></programme>
</tv>`;
    const both = await withHooks(app, `
      const [text] = args;
      const guide = await hooks.guide();
      const viaWorker = await guide.parseGuideText(text);
      const viaPage = guide.parseXmltv(text);
      const wire = (p) => JSON.stringify({ p: [...p.programmes], n: [...p.channelNames], z: p.hasExplicitTimezones });
      return { worker: wire(viaWorker), page: wire(viaPage) };`, text);
    assert.equal(both.worker, both.page);
    assert.match(both.worker, /Tom & <Jerry> <\/title>/);

    // Past 8 MiB only the worker may parse: this proves it runs in the window.
    const big = await withHooks(app, `
      const guide = await hooks.guide();
      const now = Date.now(), t = (ms) => new Date(ms).toISOString().replace(/[-:T]/g, "").slice(0, 14);
      const parts = ["<tv>"];
      for (let i = 0; i < 60000; i++) parts.push('<programme channel="c' + (i % 500) + '" start="' + t(now + Math.floor(i / 500) * 600000) + '" stop="' + t(now + (Math.floor(i / 500) + 1) * 600000) + '"><title>Programme number ' + i + '</title><desc>' + "x".repeat(60) + '</desc></programme>');
      parts.push("</tv>");
      const text = parts.join("\\n");
      const p = await guide.parseGuideText(text);
      let n = 0; for (const l of p.programmes.values()) n += l.length;
      return { mb: text.length / 1048576, n };`);
    assert.ok(big.mb > 8, String(big.mb));
    assert.ok(big.n > 0, JSON.stringify(big));
  });

  it("keeps the activation code out of the profile's files", async () => {
    const hits = filesContaining(home, [portal.demoCode]).filter((h) => !/keyrings|\.xtream\.creds/.test(h));
    assert.deepEqual(hits, []);
  });
});
