// A large body read through the shell's fetch against the page's own fetch of the same loopback
// address, side by side in the real window.
// Run under a display: xvfb-run -a dbus-run-session -- node bench/plugins/fetch.mjs [MiB] [runs]
import { createServer } from "node:http";
import { launchApp } from "../../tests/e2e/harness.mjs";
import { injectPlugins } from "../../tests/e2e/plugins-page.mjs";

const mib = Number(process.argv[2] ?? 32);
const runs = Number(process.argv[3] ?? 5);
const size = mib * 1024 * 1024;
const block = Buffer.alloc(256 * 1024, 0x47);

const server = createServer((req, res) => {
  res.writeHead(200, {
    "content-type": "application/octet-stream",
    "content-length": size,
    "access-control-allow-origin": "*",
  });
  let sent = 0;
  const more = () => {
    while (sent < size) {
      const n = Math.min(block.length, size - sent);
      sent += n;
      if (!res.write(n === block.length ? block : block.subarray(0, n))) return res.once("drain", more);
    }
    res.end();
  };
  more();
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/body`;

const app = await launchApp();
await injectPlugins(app);
const read = (which) =>
  app.run(
    `const [url, which, done] = arguments;
     const start = performance.now();
     const get = which === "shell" ? window.__qzPlugins.http.fetch : window.fetch.bind(window);
     get(url).then(async (res) => {
       const reader = res.body.getReader();
       let first = 0, total = 0;
       for (;;) {
         const { done: end, value } = await reader.read();
         if (end) break;
         if (!total) first = performance.now() - start;
         total += value.length;
       }
       done({ ms: performance.now() - start, first, total });
     }, (e) => done({ error: String(e) }));`,
    url,
    which,
  );

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = { shell: [], page: [] };
const firsts = { shell: [], page: [] };
for (let i = 0; i < runs; i++) {
  for (const which of ["shell", "page"]) {
    const r = await read(which);
    if (r.error || r.total !== size) throw new Error(`${which}: ${r.error ?? `${r.total} bytes`}`);
    results[which].push(r.ms);
    firsts[which].push(r.first);
  }
}
await app.quit();
server.close();

const rate = (ms) => (mib / (ms / 1000)).toFixed(0);
const s = median(results.shell);
const p = median(results.page);
console.log(`${mib} MiB over loopback, median of ${runs}:`);
console.log(`  shell fetch: ${s.toFixed(0)} ms (${rate(s)} MiB/s), first chunk after ${median(firsts.shell).toFixed(1)} ms`);
console.log(`  page fetch:  ${p.toFixed(0)} ms (${rate(p)} MiB/s), first chunk after ${median(firsts.page).toFixed(1)} ms`);
console.log(`  throughput ratio shell/page: ${(p / s).toFixed(2)}`);
