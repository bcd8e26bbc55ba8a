// The request pipeline: log, faults, CORS, routing and error replies.
import { HttpError, fail, send } from './http.js';
import { denyResponse, gateBody } from './faults.js';

export const CONTROL_PREFIX = '/__portal';

const DEFAULT_CODES = { 400: 'BAD_REQUEST', 401: 'UNAUTHORIZED', 403: 'FORBIDDEN', 404: 'NOT_FOUND', 409: 'CONFLICT',
  429: 'rate_limited', 500: 'INTERNAL', 502: 'BAD_GATEWAY', 503: 'unavailable', 504: 'GATEWAY_TIMEOUT' };

function setCors(req, res, denyHeader) {
  res.setHeader('Access-Control-Allow-Origin', req.headers.origin || '*');
  res.setHeader('Vary', 'Origin');
  res.setHeader('Access-Control-Expose-Headers',
    ['Content-Length', 'Content-Range', 'Accept-Ranges', 'ETag', 'Last-Modified', 'Retry-After', denyHeader,
      'icy-name', 'icy-genre', 'icy-br', 'icy-description'].join(', '));
}

// Body bytes handed to the socket, for the request log.
function countBytes(res, entry) {
  const write = res.write.bind(res);
  const end = res.end.bind(res);
  const add = (chunk, enc) => {
    if (chunk && typeof chunk !== 'function') entry.bytes += typeof chunk === 'string' ? Buffer.byteLength(chunk, enc) : chunk.length;
  };
  res.write = (chunk, enc, cb) => { add(chunk, typeof enc === 'string' ? enc : undefined); return write(chunk, enc, cb); };
  res.end = (chunk, enc, cb) => { add(chunk, typeof enc === 'string' ? enc : undefined); return end(chunk, enc, cb); };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function faultReply(ctx, fault, denyHeader) {
  if (fault.deny) {
    const d = denyResponse(fault.deny, denyHeader, fault.denyVia || 'header', fault.status || undefined);
    send(ctx, d.status, d.body, d.headers);
    return;
  }
  const headers = {};
  if (fault.retryAfter != null) headers['Retry-After'] = String(fault.retryAfter);
  if (fault.body !== undefined) {
    const text = typeof fault.body === 'string' ? fault.body : JSON.stringify(fault.body);
    headers['Content-Type'] = typeof fault.body === 'string' ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8';
    send(ctx, fault.status, text, headers);
    return;
  }
  const code = fault.code || DEFAULT_CODES[fault.status] || `HTTP_${fault.status}`;
  fail(ctx, fault.status, code, fault.message || `injected ${fault.status}`, {}, headers);
}

export function createHandler(state) {
  const { faults, log, prefixes } = state;
  return async function handle(req, res) {
    const started = Date.now();
    let url;
    try {
      url = new URL(req.url, 'http://portal.invalid');
    } catch {
      res.writeHead(400).end();
      return;
    }
    const path = url.pathname;
    const method = req.method.toUpperCase();
    const control = path.startsWith(CONTROL_PREFIX + '/');
    const entry = control ? null : log.start(req, path, url.searchParams);
    const secure = Boolean(req.socket.encrypted);
    const ctx = {
      req, res, method, path, query: url.searchParams, params: {}, state, entry, secure,
      base: state.urls.http, fault: null,
    };
    res.on('close', () => {
      if (entry) { entry.status = res.statusCode; entry.ms = Date.now() - started; entry.aborted = !res.writableFinished; }
    });
    if (entry) countBytes(res, entry);
    const fault = control ? null : faults.match(method, path, url.searchParams);
    ctx.fault = fault;
    if (entry && fault) entry.faults = fault.ids;
    if (!fault?.corsOff) setCors(req, res, prefixes.denyHeader);
    try {
      if (method === 'OPTIONS') {
        if (!fault?.corsOff) {
          res.setHeader('Access-Control-Allow-Methods', 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS');
          res.setHeader('Access-Control-Allow-Headers', req.headers['access-control-request-headers'] || 'Authorization, Content-Type, Range');
          res.setHeader('Access-Control-Max-Age', '600');
        }
        res.writeHead(204).end();
        return;
      }
      if (fault?.delayMs) await sleep(Number(fault.delayMs));
      if (fault && (fault.status || fault.deny)) {
        faultReply(ctx, fault, prefixes.denyHeader);
        return;
      }
      if (fault) gateBody(res, fault);
      const found = state.router.find(method, path);
      if (!found) {
        fail(ctx, 404, 'NOT_FOUND', `no route for ${path}`);
        return;
      }
      if (found.allowed) {
        fail(ctx, 405, 'METHOD_NOT_ALLOWED', `${method} not allowed`, {}, { Allow: [...new Set(found.allowed)].join(', ') });
        return;
      }
      ctx.params = found.params;
      await found.route.handler(ctx);
    } catch (err) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (err instanceof HttpError) {
        fail(ctx, err.status, err.code, err.message, err.extra || {}, err.status === 429 && err.extra?.retryAfter ? { 'Retry-After': String(err.extra.retryAfter) } : {});
      } else {
        state.logError?.(err);
        fail(ctx, 500, 'INTERNAL', String(err?.message || err));
      }
    }
  };
}
