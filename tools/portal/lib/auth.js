// Accounts, sign-in, access/refresh/playback tokens and signed play grants.
import crypto from 'node:crypto';
import { hash32 } from './rng.js';

const DAY = 86400000;
const b64u = (buf) => Buffer.from(buf).toString('base64url');

export const SPECIAL_CODES = {
  expired: 'PLIM-EXPIRED',
  disabled: 'PLIM-DISABLED',
  banned: 'PLIM-BANNED',
  inactive: 'PLIM-INACTIVE',
  rateLimited: 'PLIM-RATELIMIT',
  unavailable: 'PLIM-DOWN',
  expiring: 'PLIM-EXPIRING',
  oneConnection: 'PLIM-ONECONN',
  reportsBlocked: 'PLIM-NOREPORTS',
};

export function demoCodeFor(seed) {
  const a = hash32(`demo|${seed}`) % 1000000;
  const b = hash32(`code|${seed}`) % 1000000;
  return `${String(a).padStart(6, '0')}${String(b).padStart(6, '0')}`;
}

export class Auth {
  constructor({ seed, now = Date.now(), settings }) {
    this.secret = crypto.randomBytes(32);
    this.settings = settings; // accessTtl, refreshTtl, playbackTtl, grantTtl (seconds)
    this.accounts = new Map();
    this.refreshTokens = new Map();
    this.playbackTokens = new Map();
    this.loginFailures = [];
    this.demoCode = demoCodeFor(seed);
    const year = now + 365 * DAY;
    this.add({ code: this.demoCode, status: 'active', expDate: year });
    this.add({ code: SPECIAL_CODES.expired, status: 'expired', expDate: now - 20 * DAY });
    this.add({ code: SPECIAL_CODES.disabled, status: 'disabled', expDate: year });
    this.add({ code: SPECIAL_CODES.banned, status: 'banned', expDate: year });
    this.add({ code: SPECIAL_CODES.inactive, status: 'inactive', expDate: year });
    this.add({ code: SPECIAL_CODES.rateLimited, status: 'active', expDate: year, loginError: 'rate_limited' });
    this.add({ code: SPECIAL_CODES.unavailable, status: 'active', expDate: year, loginError: 'unavailable' });
    this.add({ code: SPECIAL_CODES.expiring, status: 'active', expDate: now + 2 * DAY - 3600000 });
    this.add({ code: SPECIAL_CODES.oneConnection, status: 'active', expDate: year, maxConnections: 1 });
    this.add({ code: SPECIAL_CODES.reportsBlocked, status: 'active', expDate: year, reportsBlocked: true });
  }

  add({ code, status = 'active', expDate = Date.now() + 365 * DAY, maxConnections = 3, reportsBlocked = false, loginError = null }) {
    if (typeof code !== 'string' || !code || code.length > 64 || /\s/.test(code)) throw new Error('bad activation code');
    const prev = this.accounts.get(code);
    const acc = {
      id: prev?.id || `acc-${hash32(code).toString(16)}`,
      code, status, expDate, maxConnections, reportsBlocked, loginError,
      createdAt: prev?.createdAt || Date.now() - 200 * DAY,
      tokenVersion: prev?.tokenVersion || 1,
    };
    this.accounts.set(code, acc);
    return acc;
  }

  byId(id) {
    for (const a of this.accounts.values()) if (a.id === id) return a;
    return null;
  }

  // -> { account } | { error: {status, code, message, retryAfter} }
  login(username, password, now = Date.now()) {
    this.loginFailures = this.loginFailures.filter((t) => now - t < 60000);
    if (this.loginFailures.length >= 20) {
      const retryAfter = Math.max(1, Math.ceil((this.loginFailures[0] + 60000 - now) / 1000));
      return { error: { status: 429, code: 'rate_limited', message: 'Too many attempts', retryAfter } };
    }
    const acc = typeof password === 'string' ? this.accounts.get(password) : null;
    if (!acc || username !== password) {
      this.loginFailures.push(now);
      return { error: { status: 401, code: 'invalid_credentials', message: 'Invalid activation code' } };
    }
    if (acc.loginError === 'rate_limited') return { error: { status: 429, code: 'rate_limited', message: 'Too many attempts', retryAfter: 30 } };
    if (acc.loginError === 'unavailable') return { error: { status: 503, code: 'unavailable', message: 'Service unavailable' } };
    const date = new Date(acc.expDate).toISOString().slice(0, 10);
    const refusals = {
      expired: { status: 403, code: 'subscription_expired', message: `Subscription expired on ${date}` },
      disabled: { status: 403, code: 'subscription_disabled', message: 'Subscription disabled' },
      banned: { status: 403, code: 'subscription_banned', message: 'Subscription banned' },
      inactive: { status: 403, code: 'account_inactive', message: 'Account inactive' },
    };
    if (refusals[acc.status]) return { error: refusals[acc.status] };
    if (acc.expDate <= now) return { error: refusals.expired };
    return { account: acc };
  }

  sign(text) {
    return crypto.createHmac('sha256', this.secret).update(text).digest('base64url');
  }

  issueAccess(acc, now = Date.now()) {
    const head = b64u(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
    const iat = Math.floor(now / 1000);
    const body = b64u(JSON.stringify({
      sub: acc.id, typ: 'access', ver: acc.tokenVersion, iat, exp: iat + this.settings.accessTtl, jti: crypto.randomBytes(6).toString('hex'),
    }));
    return `${head}.${body}.${this.sign(`${head}.${body}`)}`;
  }

  // -> { account } | { error: 'expired' | 'invalid' | 'revoked' }
  verifyAccess(token, now = Date.now()) {
    const parts = typeof token === 'string' ? token.split('.') : [];
    if (parts.length !== 3 || this.sign(`${parts[0]}.${parts[1]}`) !== parts[2]) return { error: 'invalid' };
    let claims;
    try { claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8')); } catch { return { error: 'invalid' }; }
    const acc = this.byId(claims.sub);
    if (!acc) return { error: 'invalid' };
    if (claims.ver !== acc.tokenVersion) return { error: 'revoked' };
    if (claims.exp * 1000 <= now) return { error: 'expired' };
    return { account: acc, claims };
  }

  issueRefresh(acc, now = Date.now()) {
    const token = crypto.randomBytes(24).toString('base64url');
    this.refreshTokens.set(token, { accountId: acc.id, ver: acc.tokenVersion, expiresAt: now + this.settings.refreshTtl * 1000 });
    return token;
  }

  refresh(token, now = Date.now()) {
    const rec = this.refreshTokens.get(token);
    if (!rec || rec.expiresAt <= now) return null;
    const acc = this.byId(rec.accountId);
    if (!acc || rec.ver !== acc.tokenVersion) return null;
    return acc;
  }

  mintPlayback(acc, deviceId, now = Date.now()) {
    const token = crypto.randomBytes(16).toString('hex');
    const expiresAt = now + this.settings.playbackTtl * 1000;
    this.playbackTokens.set(token, { accountId: acc.id, ver: acc.tokenVersion, deviceId, expiresAt });
    return { token, expiresAt };
  }

  revoke(code) {
    const acc = this.accounts.get(code);
    if (!acc) return false;
    acc.tokenVersion++;
    return true;
  }

  expirePlaybackTokens(code) {
    const acc = this.accounts.get(code);
    for (const rec of this.playbackTokens.values()) if (!acc || rec.accountId === acc.id) rec.expiresAt = 0;
  }

  // Credentials of stream and Xtream requests: the code twice, or "app" and a playback token.
  // -> { account } | { deny, status }
  credentials(user, pass, now = Date.now()) {
    let acc = null;
    if (user === 'app') {
      const rec = this.playbackTokens.get(pass);
      if (!rec) return { deny: 'token_expired', status: 401 };
      acc = this.byId(rec.accountId);
      if (!acc || rec.ver !== acc.tokenVersion || rec.expiresAt <= now) return { deny: 'token_expired', status: 401 };
    } else {
      acc = this.accounts.get(pass);
      if (!acc || user !== pass) return { deny: 'unauthorized', status: 401 };
    }
    const denial = { expired: 'account_expired', disabled: 'account_disabled', banned: 'account_banned', inactive: 'account_inactive' }[acc.status];
    if (denial) return { deny: denial, status: 403, account: acc };
    if (acc.expDate <= now) return { deny: 'account_expired', status: 403, account: acc };
    return { account: acc };
  }

  signGrant(acc, kind, id, now = Date.now()) {
    const exp = now + this.settings.grantTtl * 1000;
    const body = b64u(JSON.stringify({ a: acc.id, k: kind, i: Number(id), e: exp, n: crypto.randomBytes(4).toString('hex') }));
    return { token: `${body}.${this.sign(body)}`, expiresAt: exp };
  }

  // -> { account, kind, id } | { deny, status }
  verifyGrant(token, now = Date.now()) {
    const [body, sig] = typeof token === 'string' ? token.split('.') : [];
    if (!body || !sig || this.sign(body) !== sig) return { deny: 'token_expired', status: 401 };
    let g;
    try { g = JSON.parse(Buffer.from(body, 'base64url').toString('utf8')); } catch { return { deny: 'token_expired', status: 401 }; }
    if (g.e <= now) return { deny: 'token_expired', status: 401 };
    const acc = this.byId(g.a);
    if (!acc) return { deny: 'token_expired', status: 401 };
    return { account: acc, kind: g.k, id: g.i };
  }
}
