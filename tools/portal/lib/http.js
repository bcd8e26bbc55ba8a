// Response helpers: JSON envelopes, errors, bodies with Range and validators.
import fs from 'node:fs';
import { pipeline } from 'node:stream/promises';

export class HttpError extends Error {
  constructor(status, code, message, extra) {
    super(message || code);
    this.status = status;
    this.code = code;
    this.extra = extra;
  }
}

export function send(ctx, status, body, headers = {}) {
  const { res } = ctx;
  if (res.headersSent) return;
  const buf = body == null ? Buffer.alloc(0) : Buffer.isBuffer(body) ? body : Buffer.from(String(body));
  res.writeHead(status, { 'Content-Length': buf.length, ...headers });
  res.end(ctx.method === 'HEAD' ? undefined : buf);
}

export function json(ctx, status, obj, headers = {}) {
  send(ctx, status, JSON.stringify(obj), { 'Content-Type': 'application/json; charset=utf-8', ...headers });
}

export function ok(ctx, data, status = 200) {
  json(ctx, status, { data });
}

export function noContent(ctx) {
  const { res } = ctx;
  if (res.headersSent) return;
  res.writeHead(204);
  res.end();
}

export function fail(ctx, status, code, message, extra = {}, headers = {}) {
  json(ctx, status, { code, message: message || code, ...extra }, headers);
}

export async function readBody(ctx, limit = 2 * 1024 * 1024) {
  if (ctx.rawBody) return ctx.rawBody;
  const chunks = [];
  let size = 0;
  for await (const chunk of ctx.req) {
    size += chunk.length;
    if (size > limit) throw new HttpError(413, 'PAYLOAD_TOO_LARGE', 'request body too large');
    chunks.push(chunk);
  }
  ctx.rawBody = Buffer.concat(chunks);
  return ctx.rawBody;
}

export async function readJson(ctx) {
  const raw = await readBody(ctx);
  if (!raw.length) return {};
  try {
    const parsed = JSON.parse(raw.toString('utf8'));
    if (ctx.entry) ctx.entry.body = parsed;
    return parsed;
  } catch {
    throw new HttpError(400, 'BAD_JSON', 'request body is not JSON');
  }
}

// "bytes=a-b" -> {start, end}; null when absent or not a single range; 'invalid' when unsatisfiable.
export function parseRange(header, size) {
  if (!header) return null;
  const m = /^bytes=(\d*)-(\d*)$/.exec(String(header).trim());
  if (!m) return null;
  let start, end;
  if (m[1] === '' && m[2] === '') return 'invalid';
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return 'invalid';
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (start >= size || end < start) return 'invalid';
  return { start, end };
}

function notModified(ctx, etag, lastModified) {
  const h = ctx.req.headers;
  if (etag && h['if-none-match']) {
    return h['if-none-match'].split(',').map((s) => s.trim()).some((t) => t === etag || t === `W/${etag}` || t === '*');
  }
  if (lastModified && h['if-modified-since']) {
    const since = Date.parse(h['if-modified-since']);
    return Number.isFinite(since) && Math.floor(lastModified / 1000) <= Math.floor(since / 1000);
  }
  return false;
}

// Serves a body of `size` bytes whose slices come from `read(start, end)`
// (an async iterable of buffers), with HEAD, validators and single ranges.
export async function sendRanged(ctx, size, read, { type, etag, lastModified, headers = {} } = {}) {
  const { res } = ctx;
  const base = { 'Content-Type': type || 'application/octet-stream', 'Accept-Ranges': 'bytes', ...headers };
  if (etag) base.ETag = etag;
  if (lastModified) base['Last-Modified'] = new Date(lastModified).toUTCString();
  if (notModified(ctx, etag, lastModified)) {
    res.writeHead(304, base);
    res.end();
    return;
  }
  const ignoreRange = ctx.fault?.ignoreRange;
  const range = ignoreRange ? null : parseRange(ctx.req.headers.range, size);
  if (range === 'invalid') {
    send(ctx, 416, '', { 'Content-Range': `bytes */${size}`, ...base });
    return;
  }
  let start = 0, end = size - 1, status = 200;
  if (range) {
    ({ start, end } = range);
    status = 206;
    base['Content-Range'] = `bytes ${start}-${end}/${size}`;
  }
  res.writeHead(status, { ...base, 'Content-Length': Math.max(0, end - start + 1) });
  if (ctx.method === 'HEAD' || size === 0) { res.end(); return; }
  try {
    await pipeline(read(start, end), res);
  } catch {
    // client went away or the body was cut on purpose
  }
}

export function sendBuffer(ctx, buf, opts = {}) {
  return sendRanged(ctx, buf.length, async function* (s, e) { yield buf.subarray(s, e + 1); }, opts);
}

export async function sendFile(ctx, file, type, extra = {}) {
  const st = await fs.promises.stat(file);
  const etag = `"${st.size.toString(16)}-${Math.floor(st.mtimeMs).toString(16)}${extra.etagSuffix || ''}"`;
  return sendRanged(ctx, st.size, (s, e) => fs.createReadStream(file, { start: s, end: e, highWaterMark: 64 * 1024 }), {
    type, etag, lastModified: st.mtimeMs, headers: extra.headers,
  });
}
