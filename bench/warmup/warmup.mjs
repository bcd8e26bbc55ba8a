// Warm-up of a large film list from a loopback mirror, side by side with curl fetching the same
// body: time to "qz:warmup-kind-done", the app process's resident memory above its level before the
// job, then the time of warmup_read_staged. Plain and gzip-encoded bodies.
// Run under a display: xvfb-run -a dbus-run-session -- node bench/warmup/warmup.mjs [runs] [MB]
import { createServer } from "node:http";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { launchApp } from "../../tests/e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 3);
const megabytes = Number(process.argv[3] ?? 150);

function catalogue(bytes) {
  const parts = ["["];
  let size = 1;
  for (let i = 0; size < bytes; i++) {
    const item = `{"num":${i},"name":"Film number ${i}","stream_id":${100000 + i},"stream_icon":"http://img.test/${i}.jpg",` +
      `"rating":"7.${i % 10}","category_id":"${i % 40}","container_extension":"mp4","added":"1700000000"},`;
    parts.push(item);
    size += item.length;
  }
  parts[parts.length - 1] = parts[parts.length - 1].slice(0, -1);
  parts.push("]");
  return Buffer.from(parts.join(""));
}

function rssKiB(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
  } catch {
    return 0;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const body = catalogue(megabytes * 1024 * 1024);
const gz = gzipSync(body, { level: 6 });
const server = createServer((req, res) => {
  const gzip = req.url.startsWith("/gzip");
  const data = gzip ? gz : body;
  res.writeHead(200, {
    "content-type": "application/json",
    "content-length": data.length,
    ...(gzip ? { "content-encoding": "gzip" } : {}),
  });
  res.end(data);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;
console.log(`film list: ${(body.length / 1048576).toFixed(1)} MiB, gzip ${(gz.length / 1048576).toFixed(1)} MiB`);

const scratch = mkdtempSync(join(tmpdir(), "plim-bench-warmup-"));
// Asynchronous: the mirror is served by this same process.
async function curlMs(url, gzip) {
  const out = join(scratch, "curl.out");
  const args = ["-s", "-o", out, ...(gzip ? ["--compressed"] : []), url];
  const t0 = process.hrtime.bigint();
  await promisify(execFile)("curl", args);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (statSync(out).size !== body.length) throw new Error("curl fetched a different body");
  return ms;
}

const app = await launchApp();
const pid = await app.appPid();
await app.run(`const done = arguments[0];
  window.__kindDone = null;
  window.__QZ_SHELL__.listen("qz:warmup-kind-done", (e) => { window.__kindDone = performance.now(); })
    .then(() => done(true), (e) => done(String(e)));`);

for (const gzip of [false, true]) {
  const url = `${base}/${gzip ? "gzip" : "plain"}/vod_streams`;
  const curl = [];
  const job = [];
  const read = [];
  const memory = [];
  for (let i = 0; i < runs; i++) {
    curl.push(await curlMs(url, gzip));

    const before = rssKiB(pid);
    let peak = before;
    const sampler = setInterval(() => { peak = Math.max(peak, rssKiB(pid)); }, 5);
    const r = await app.run(`const [url, done] = arguments;
      window.__kindDone = null;
      const spec = { playlistId: "bench", force: true, timeoutMs: 60000, kinds: [
        { kind: "vod", steps: [{ name: "streams", emitBytes: true, candidates: [{ url, mirrorIndex: 0 }] }] }] };
      const t0 = performance.now();
      window.__QZ_SHELL__.invoke("warmup_start", { spec }).then((started) => {
        const poll = () => {
          if (window.__kindDone !== null) return done({ ms: window.__kindDone - t0, jobId: started.jobId });
          setTimeout(poll, 2);
        };
        poll();
      }, (e) => done({ err: String(e) }));`, url);
    clearInterval(sampler);
    if (r.err) throw new Error(r.err);
    job.push(r.ms);
    memory.push(peak - before);

    const staged = await app.run(`const [jobId, done] = arguments;
      const t0 = performance.now();
      window.__QZ_SHELL__.invoke("warmup_read_staged", { jobId, kind: "vod", step: "streams" }).then(
        (text) => { const ms = performance.now() - t0; window.__QZ_SHELL__.invoke("warmup_ack", { jobId, kind: "vod" })
          .then(() => done({ ms, length: text.length })); },
        (e) => done({ err: String(e) }));`, r.jobId);
    if (staged.err) throw new Error(staged.err);
    if (staged.length !== body.length) throw new Error(`read back ${staged.length} characters`);
    read.push(staged.ms);
  }
  const label = gzip ? "gzip" : "plain";
  const c = median(curl);
  const j = median(job);
  console.log(`${label}: curl ${c.toFixed(0)} ms, warm-up to kind-done ${j.toFixed(0)} ms → ratio ${(j / c).toFixed(2)} (target ≤ 1.10)`);
  console.log(`${label}: app memory above its level before the job, peak ${(median(memory) / 1024).toFixed(1)} MiB (target < 64 MiB)`);
  console.log(`${label}: warmup_read_staged ${median(read).toFixed(0)} ms (${runs} runs, medians)`);
}

await app.quit();
server.close();
rmSync(scratch, { recursive: true, force: true });
