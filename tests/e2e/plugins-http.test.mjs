// The shell's fetch from the real window against loopback servers: streamed bodies, aborts,
// refusals by scope versus network failures, redirects, headers a browser would not send.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { gzipSync } from "node:zlib";
import { launchApp, freePort, until } from "./harness.mjs";
import { inPage, injectPlugins } from "./plugins-page.mjs";

const LARGE = 8 * 1024 * 1024;

// Byte i of the large body.
const byteAt = (i) => (i * 31 + (i >> 13)) & 0xff;

function startServer(handler) {
  const sockets = new Set();
  const server = createServer(handler);
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () =>
      ok({
        server,
        origin: `http://127.0.0.1:${server.address().port}`,
        close() {
          for (const s of sockets) s.destroy();
          return new Promise((r) => server.close(r));
        },
      }),
    ),
  );
}

describe("the shell's fetch", () => {
  let app;
  let main; // the origin the page talks to
  let other; // a second origin, for redirects
  const closed = new Map(); // request tag → when its connection closed

  before(async () => {
    other = await startServer((req, res) => {
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify({ origin: "other", authorization: req.headers.authorization ?? null }));
    });
    main = await startServer((req, res) => {
      const url = new URL(req.url, "http://x");
      const tag = url.searchParams.get("tag");
      if (tag) req.socket.once("close", () => closed.set(tag, Date.now()));
      switch (url.pathname) {
        case "/large": {
          res.writeHead(200, { "content-type": "application/octet-stream", "content-length": LARGE });
          let sent = 0;
          const writeMore = () => {
            while (sent < LARGE) {
              const n = Math.min(64 * 1024, LARGE - sent);
              const buf = Buffer.alloc(n);
              for (let i = 0; i < n; i++) buf[i] = byteAt(sent + i);
              sent += n;
              if (!res.write(buf)) return res.once("drain", writeMore);
            }
            res.end();
          };
          return writeMore();
        }
        case "/endless": {
          res.writeHead(200, { "content-type": "video/mp2t" });
          const timer = setInterval(() => res.write(Buffer.alloc(188 * 70, 0x47)), 5);
          req.socket.once("close", () => clearInterval(timer));
          return;
        }
        case "/hang":
          return; // never answers
        case "/echo": {
          const chunks = [];
          req.on("data", (c) => chunks.push(c));
          req.on("end", () => {
            res.setHeader("content-type", "application/json");
            res.end(
              JSON.stringify({
                method: req.method,
                userAgent: req.headers["user-agent"] ?? null,
                authorization: req.headers.authorization ?? null,
                contentType: req.headers["content-type"] ?? null,
                body: Buffer.concat(chunks).toString("utf8"),
              }),
            );
          });
          return;
        }
        case "/latin1": // a header byte above 0x7f, as some servers send them
          req.socket.end(
            Buffer.concat([
              Buffer.from("HTTP/1.1 200 OK\r\nx-latin1: caf"),
              Buffer.from([0xe9]),
              Buffer.from("\r\ncontent-length: 2\r\nconnection: close\r\n\r\nok"),
            ]),
          );
          return;
        case "/to-other":
          res.writeHead(302, { location: `${other.origin}/who` });
          return res.end();
        case "/to-self":
          res.writeHead(307, { location: "/echo" });
          return res.end();
        case "/no-content":
          res.writeHead(204);
          return res.end();
        case "/gzip":
          res.writeHead(200, { "content-type": "text/plain", "content-encoding": "gzip" });
          return res.end(gzipSync("#EXTM3U\n#EXTINF:-1,Channel\n"));
        default:
          res.writeHead(404, { "content-type": "text/plain" });
          return res.end("no such route");
      }
    });
    app = await launchApp();
    await injectPlugins(app);
  });

  after(async () => {
    await app?.quit();
    await main?.close();
    await other?.close();
  });

  it("streams a large body in bounded chunks that add up to every byte", async () => {
    const r = await inPage(
      app,
      `const res = await P.http.fetch(args.url);
       const reader = res.body.getReader();
       let total = 0, chunks = 0, biggest = 0, bad = -1;
       for (;;) {
         const { done, value } = await reader.read();
         if (done) break;
         for (let i = 0; i < value.length && bad < 0; i++)
           if (value[i] !== (((total + i) * 31 + ((total + i) >> 13)) & 0xff)) bad = total + i;
         total += value.length; chunks++; biggest = Math.max(biggest, value.length);
       }
       return { status: res.status, ok: res.ok, url: res.url, length: res.headers.get("content-length"),
                total, chunks, biggest, bad };`,
      { url: `${main.origin}/large` },
    );
    assert.ok(r.ok, JSON.stringify(r));
    const { status, ok, url, length, total, chunks, biggest, bad } = r.ok;
    assert.deepEqual({ status, ok, url, length, total, bad }, {
      status: 200, ok: true, url: `${main.origin}/large`, length: String(LARGE), total: LARGE, bad: -1,
    });
    assert.ok(chunks >= LARGE / (256 * 1024), `${chunks} chunks`);
    assert.ok(biggest <= 256 * 1024, `a chunk of ${biggest} bytes`);
  });

  it("stops a stream mid-way on abort and lets the connection go at once", async () => {
    const r = await inPage(
      app,
      `const ctl = new AbortController();
       const res = await P.http.fetch(args.url, { signal: ctl.signal });
       const reader = res.body.getReader();
       let got = 0;
       while (got < 200000) got += (await reader.read()).value.length;
       ctl.abort();
       const at = Date.now();
       try { await reader.read(); return { got, ended: "normally" }; }
       catch (e) { return { got, ended: e.name, at }; }`,
      { url: `${main.origin}/endless?tag=endless` },
    );
    assert.equal(r.ok?.ended, "AbortError", JSON.stringify(r));
    await until(() => closed.has("endless"), { timeout: 3000, what: "the server to see the connection close" });
  });

  it("rejects with AbortError when aborted before any answer, and closes the request", async () => {
    const r = await inPage(
      app,
      `const ctl = new AbortController();
       setTimeout(() => ctl.abort(), 300);
       try { await P.http.fetch(args.url, { signal: ctl.signal }); return "answered"; }
       catch (e) { return e.name; }`,
      { url: `${main.origin}/hang?tag=hang` },
    );
    assert.deepEqual(r, { ok: "AbortError" });
    await until(() => closed.has("hang"), { timeout: 3000, what: "the hanging request to close" });
  });

  it("tells a refusal by its scope from a network failure, so a POST is never sent twice", async () => {
    const port = await freePort(); // nothing listens there
    const r = await inPage(
      app,
      `const out = {};
       for (const [name, url] of Object.entries(args.urls)) {
         try { await P.http.fetch(url, { method: "POST", body: "x" }); out[name] = "sent"; }
         catch (e) { out[name] = { name: e.name, message: e.message }; }
       }
       return out;`,
      {
        urls: {
          ftp: "ftp://127.0.0.1/file",
          file: "file:///etc/passwd",
          data: "data:text/plain,hello",
          relative: "/app-page",
          refused: `http://127.0.0.1:${port}/submit`,
        },
      },
    );
    assert.ok(r.ok, JSON.stringify(r));
    const refusalWords = /scope|not allowed|plugin|invoke|ipc/i;
    for (const name of ["ftp", "file", "data", "relative"]) assert.match(r.ok[name].message, refusalWords, name);
    assert.doesNotMatch(r.ok.refused.message, refusalWords);
    assert.match(r.ok.refused.message, /^network error: /);
    assert.equal(r.ok.refused.name, "TypeError");
  });

  it("sends the headers a page may not, with its body, ignoring cross-origin rules", async () => {
    const r = await inPage(
      app,
      `const res = await P.http.fetch(args.url, {
         method: "POST",
         headers: { "User-Agent": "PlimTV/1.8.0", Authorization: "Basic YWJjOmRlZg==" },
         body: new URLSearchParams({ code: "ABCD 1234" }),
       });
       const raw = await P.http.fetch(args.latin1);
       await raw.text();
       return { status: res.status, latin1: raw.headers.get("x-latin1"), echo: await res.json() };`,
      { url: `${main.origin}/echo`, latin1: `${main.origin}/latin1` },
    );
    assert.deepEqual(r.ok, {
      status: 200,
      latin1: "café",
      echo: {
        method: "POST",
        userAgent: "PlimTV/1.8.0",
        authorization: "Basic YWJjOmRlZg==",
        contentType: "application/x-www-form-urlencoded;charset=UTF-8",
        body: "code=ABCD+1234",
      },
    });
  });

  it("follows redirects and drops Authorization when one leads to another origin", async () => {
    const r = await inPage(
      app,
      `const auth = { headers: { Authorization: "Bearer secret" } };
       const cross = await P.http.fetch(args.main + "/to-other", auth);
       const same = await P.http.fetch(args.main + "/to-self", { ...auth, method: "POST", body: "kept" });
       const manual = await P.http.fetch(args.main + "/to-other", { ...auth, maxRedirections: 0 });
       await manual.body?.cancel();
       return {
         cross: { url: cross.url, redirected: cross.redirected, body: await cross.json() },
         same: { url: same.url, body: await same.json() },
         manual: { status: manual.status, location: manual.headers.get("location") },
       };`,
      { main: main.origin },
    );
    assert.ok(r.ok, JSON.stringify(r));
    assert.deepEqual(r.ok.cross, { url: `${other.origin}/who`, redirected: true, body: { origin: "other", authorization: null } });
    assert.equal(r.ok.same.url, `${main.origin}/echo`);
    assert.equal(r.ok.same.body.authorization, "Bearer secret");
    assert.equal(r.ok.same.body.method, "POST"); // 307 keeps the method and body
    assert.equal(r.ok.same.body.body, "kept");
    assert.deepEqual(r.ok.manual, { status: 302, location: `${other.origin}/who` });
  });

  it("answers error statuses, empty answers and compressed ones as the browser would", async () => {
    const r = await inPage(
      app,
      `const missing = await P.http.fetch(args.main + "/nothing-here");
       const empty = await P.http.fetch(args.main + "/no-content");
       const gz = await P.http.fetch(args.main + "/gzip");
       const head = await P.http.fetch(args.main + "/gzip", { method: "HEAD" });
       return {
         missing: [missing.status, missing.ok, missing.statusText, await missing.text()],
         empty: [empty.status, empty.body],
         gz: await gz.text(),
         head: [head.status, head.body],
       };`,
      { main: main.origin },
    );
    assert.deepEqual(r.ok, {
      missing: [404, false, "Not Found", "no such route"],
      empty: [204, null],
      gz: "#EXTM3U\n#EXTINF:-1,Channel\n",
      head: [200, null],
    });
  });

  it("ends the requests of a document when it goes away", async () => {
    const started = await inPage(
      app,
      `window.__kept = await P.http.fetch(args.url);
       return window.__kept.status;`,
      { url: `${main.origin}/endless?tag=left-behind` },
    );
    assert.deepEqual(started, { ok: 200 });
    await app.driver.navigate().refresh();
    await app.waitForShell();
    await until(() => closed.has("left-behind"), { timeout: 3000, what: "the old document's request to close" });
    await injectPlugins(app);
  });
});
