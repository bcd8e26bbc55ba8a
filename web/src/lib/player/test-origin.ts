// A real HTTP origin on loopback for the player's unit tests: each request is recorded and handed
// to the test's handler; CORS is open so the page-side fetch reads every answer.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface OriginHit {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
}

export interface TestOrigin {
  url: string;
  hits: OriginHit[];
  handler: (req: IncomingMessage, res: ServerResponse) => void;
  close(): Promise<void>;
}

export async function startOrigin(handler: TestOrigin["handler"] = (_q, r) => void r.writeHead(404).end()): Promise<TestOrigin> {
  const origin: TestOrigin = { url: "", hits: [], handler, close: async () => {} };
  const server = createServer((req, res) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "*");
    res.setHeader("Access-Control-Expose-Headers", "*");
    if (req.method === "OPTIONS") return void res.writeHead(204).end();
    origin.hits.push({ method: req.method ?? "GET", path: req.url ?? "/", headers: req.headers });
    origin.handler(req, res);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  origin.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  origin.close = () =>
    new Promise<void>((r) => {
      server.closeAllConnections();
      server.close(() => r());
    });
  return origin;
}

/** Parses "bytes=a-b" of a request; null without a valid range. */
export function requestedRange(req: IncomingMessage, size: number): { start: number; end: number } | null {
  const m = /^bytes=(\d+)-(\d*)$/.exec(String(req.headers.range ?? ""));
  if (!m) return null;
  const start = Number(m[1]);
  const end = m[2] ? Math.min(Number(m[2]), size - 1) : size - 1;
  return start <= end ? { start, end } : null;
}

/** Answers a ranged request from a buffer (206 with Content-Range; 416 past the end; 200 without a range). */
export function sendRanged(req: IncomingMessage, res: ServerResponse, bytes: Uint8Array, type = "application/octet-stream"): void {
  const r = requestedRange(req, bytes.length);
  if (!req.headers.range) {
    res.writeHead(200, { "Content-Type": type, "Content-Length": bytes.length });
    return void res.end(Buffer.from(bytes));
  }
  if (!r) return void res.writeHead(416, { "Content-Range": `bytes */${bytes.length}` }).end();
  const part = bytes.subarray(r.start, r.end + 1);
  res.writeHead(206, { "Content-Type": type, "Content-Length": part.length, "Content-Range": `bytes ${r.start}-${r.end}/${bytes.length}` });
  res.end(Buffer.from(part));
}
