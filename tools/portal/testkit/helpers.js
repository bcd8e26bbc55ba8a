// Shared test plumbing: a small portal on free ports and a loopback HTTP client.
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import { startPortal } from '../index.js';

export async function withPortal(t, opts = {}) {
  const portal = await startPortal({ size: 'small', seed: 'test', ...opts });
  t.after(() => portal.close());
  portal.ca = fs.readFileSync(portal.caCert);
  return portal;
}

// -> { status, headers, body (Buffer), text(), json() }; `maxBytes`/`timeoutMs` stop endless bodies.
export function request(url, { method = 'GET', headers = {}, body, ca, maxBytes = Infinity, timeoutMs = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const lib = u.protocol === 'https:' ? https : http;
    const payload = body == null ? null : Buffer.isBuffer(body) || typeof body === 'string' ? Buffer.from(body) : Buffer.from(JSON.stringify(body));
    const h = { ...headers };
    if (payload && body != null && typeof body === 'object' && !Buffer.isBuffer(body)) h['content-type'] ??= 'application/json';
    let responded = false;
    const req = lib.request(u, { method, headers: h, ca, agent: false }, (res) => {
      responded = true;
      const chunks = [];
      let size = 0;
      let done = false;
      const finish = (aborted) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        const buf = Buffer.concat(chunks);
        resolve({
          status: res.statusCode, headers: res.headers, body: buf, aborted,
          text: () => buf.toString('utf8'),
          json: () => JSON.parse(buf.toString('utf8')),
        });
      };
      const timer = setTimeout(() => { finish(true); req.destroy(); }, timeoutMs);
      res.on('data', (c) => {
        chunks.push(c);
        size += c.length;
        if (size >= maxBytes) { finish(true); req.destroy(); }
      });
      res.on('end', () => finish(false));
      res.on('aborted', () => finish(true));
      res.on('error', () => finish(true));
      res.on('close', () => finish(!res.complete));
    });
    req.on('error', (err) => { if (!responded) reject(err); });
    if (payload) req.write(payload);
    req.end();
  });
}

export async function login(portal, code = portal.demoCode) {
  const r = await request(`${portal.urls.api}/auth/client/login`, { method: 'POST', body: { username: code, password: code } });
  if (r.status !== 200) throw new Error(`login ${r.status}: ${r.text()}`);
  return r.json().data;
}

// Authenticated portal call; `token` defaults to a fresh sign-in of the demo account.
export async function api(portal, path, { token, ...init } = {}) {
  const access = token ?? (portal.session ??= await login(portal)).accessToken;
  return request(`${portal.urls.app}${path}`, { ...init, headers: { authorization: `Bearer ${access}`, ...(init.headers || {}) } });
}

export function xtream(portal, params, code = portal.demoCode) {
  const q = new URLSearchParams({ username: code, password: code, ...params });
  return request(`${portal.urls.player}?${q}`);
}

export function jwtClaims(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}
