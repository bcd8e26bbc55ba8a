// Profiles with PINs, per-profile state and viewing progress.
import crypto from 'node:crypto';
import { HttpError, noContent, ok, readJson } from '../http.js';
import { requireAccount } from './auth.js';
import { accountStore, profileData, stamp } from '../store.js';

const MAX_PROFILES = 5;
const PIN_TRIES = 5;
const PIN_LOCK_S = 300;
const RESET_LOCK_S = 900;
const PIN_RE = /^\d{4}$/;

const view = (p) => ({ id: p.id, name: p.name, avatarId: p.avatarId, isKids: p.isKids, hasPin: Boolean(p.pin) });

function cleanName(name) {
  const n = typeof name === 'string' ? name.replace(/\s+/g, ' ').trim() : '';
  if (!n || n.length > 20) throw new HttpError(400, 'NAME_REQUIRED', 'a name of 1 to 20 characters is required');
  return n;
}

function checkPinValue(pin) {
  if (!PIN_RE.test(String(pin))) throw new HttpError(400, 'PIN_INVALID', 'a PIN is 4 digits');
  return String(pin);
}

function findProfile(store, id) {
  const p = store.profiles.find((x) => x.id === id);
  if (!p) throw new HttpError(404, 'PROFILE_NOT_FOUND', 'no such profile');
  return p;
}

// Checks a PIN against a profile, counting wrong tries and locking after five.
function checkPin(store, p, pin, { required }) {
  if (!p.pin) {
    if (required === 'verify') throw new HttpError(409, 'PROFILE_HAS_NO_PIN', 'the profile has no PIN');
    return;
  }
  const d = profileData(store, p.id);
  const now = Date.now();
  if (d.lockedUntil > now) {
    throw new HttpError(403, 'PIN_LOCKED', 'too many wrong PINs', { retryAfterSeconds: Math.ceil((d.lockedUntil - now) / 1000) });
  }
  if (pin == null || pin === '') {
    throw new HttpError(403, 'PIN_REQUIRED', 'this profile needs its PIN', { attemptsLeft: PIN_TRIES - d.pinTries });
  }
  if (String(pin) !== p.pin) {
    d.pinTries++;
    if (d.pinTries >= PIN_TRIES) {
      d.pinTries = 0;
      d.lockedUntil = now + PIN_LOCK_S * 1000;
      throw new HttpError(403, 'PIN_LOCKED', 'too many wrong PINs', { retryAfterSeconds: PIN_LOCK_S });
    }
    throw new HttpError(403, 'PIN_INCORRECT', 'wrong PIN', { attemptsLeft: PIN_TRIES - d.pinTries });
  }
  d.pinTries = 0;
}

function profilesOn(ctx) {
  if (!ctx.state.settings.profiles) throw new HttpError(404, 'NOT_FOUND', 'profiles are not offered');
}

function progressOn(ctx) {
  if (!ctx.state.settings.progressSync) throw new HttpError(405, 'METHOD_NOT_ALLOWED', 'progress sync is not offered');
}

export function register(router, state) {
  const base = (r) => `${state.prefixes.app}${r}`;
  {
    const session = (ctx) => {
      const acc = requireAccount(ctx);
      profilesOn(ctx);
      return accountStore(ctx.state, acc);
    };

    router.add('GET', base('/profiles'), async (ctx) => {
      const store = session(ctx);
      ok(ctx, store.profiles.map(view));
    });

    router.add('POST', base('/profiles'), async (ctx) => {
      const store = session(ctx);
      const body = await readJson(ctx);
      if (store.profiles.length >= MAX_PROFILES) throw new HttpError(409, 'PROFILE_LIMIT_REACHED', 'at most five profiles');
      const p = {
        id: `pf_${crypto.randomBytes(5).toString('hex')}`,
        name: cleanName(body.name),
        avatarId: typeof body.avatarId === 'string' ? body.avatarId : 'avatar-01',
        isKids: Boolean(body.isKids),
        pin: body.pin != null ? checkPinValue(body.pin) : null,
      };
      store.profiles.push(p);
      ok(ctx, view(p), 201);
    });

    router.add('PATCH', base('/profiles/:id'), async (ctx) => {
      const store = session(ctx);
      const p = findProfile(store, ctx.params.id);
      const body = await readJson(ctx);
      checkPin(store, p, ctx.req.headers['x-profile-pin'], { required: 'change' });
      const next = { ...p };
      if ('name' in body) next.name = cleanName(body.name);
      if (typeof body.avatarId === 'string') next.avatarId = body.avatarId;
      if ('isKids' in body) next.isKids = Boolean(body.isKids);
      if ('pin' in body) next.pin = body.pin === null ? null : checkPinValue(body.pin);
      Object.assign(p, next);
      ok(ctx, view(p));
    });

    router.add('DELETE', base('/profiles/:id'), async (ctx) => {
      const store = session(ctx);
      const p = findProfile(store, ctx.params.id);
      checkPin(store, p, ctx.req.headers['x-profile-pin'], { required: 'change' });
      if (store.profiles.length <= 1) throw new HttpError(409, 'LAST_PROFILE', 'the last profile cannot be deleted');
      store.profiles = store.profiles.filter((x) => x !== p);
      store.profileData.delete(p.id);
      noContent(ctx);
    });

    router.add('POST', base('/profiles/:id/verify-pin'), async (ctx) => {
      const store = session(ctx);
      const p = findProfile(store, ctx.params.id);
      const body = await readJson(ctx);
      checkPin(store, p, body.pin, { required: 'verify' });
      ok(ctx, { ok: true });
    });

    router.add('POST', base('/profiles/:id/reset-pin'), async (ctx) => {
      const store = session(ctx);
      const p = findProfile(store, ctx.params.id);
      const body = await readJson(ctx);
      const now = Date.now();
      if (store.resetLockedUntil > now) {
        throw new HttpError(403, 'RESET_LOCKED', 'too many wrong codes', { retryAfterSeconds: Math.ceil((store.resetLockedUntil - now) / 1000) });
      }
      if (!p.pin) throw new HttpError(409, 'PROFILE_HAS_NO_PIN', 'the profile has no PIN');
      const code = typeof body.accountCode === 'string' ? body.accountCode.trim() : '';
      if (code !== ctx.account.code) {
        store.resetTries++;
        if (store.resetTries >= PIN_TRIES) {
          store.resetTries = 0;
          store.resetLockedUntil = now + RESET_LOCK_S * 1000;
          throw new HttpError(403, 'RESET_LOCKED', 'too many wrong codes', { retryAfterSeconds: RESET_LOCK_S });
        }
        throw new HttpError(403, 'ACCOUNT_CODE_INCORRECT', 'wrong activation code', { attemptsLeft: PIN_TRIES - store.resetTries });
      }
      store.resetTries = 0;
      p.pin = null;
      const d = profileData(store, p.id);
      d.pinTries = 0;
      d.lockedUntil = 0;
      ok(ctx, view(p));
    });

    router.add('GET', base('/profiles/:id/state'), async (ctx) => {
      const store = session(ctx);
      const p = findProfile(store, ctx.params.id);
      const d = profileData(store, p.id);
      ok(ctx, { state: d.state, updatedAt: d.updatedAt });
    });

    router.add('PUT', base('/profiles/:id/state'), async (ctx) => {
      const store = session(ctx);
      const p = findProfile(store, ctx.params.id);
      const body = await readJson(ctx);
      if (!body || typeof body.state !== 'object') throw new HttpError(400, 'BAD_REQUEST', 'state must be an object');
      const d = profileData(store, p.id);
      const baseAt = body.baseUpdatedAt ?? null;
      if (d.updatedAt && baseAt !== d.updatedAt) {
        throw new HttpError(409, 'STATE_CONFLICT', 'the state changed meanwhile', { current: { updatedAt: d.updatedAt, state: d.state } });
      }
      d.state = body.state;
      d.updatedAt = stamp();
      ok(ctx, { updatedAt: d.updatedAt });
    });

    router.add('PATCH', base('/profiles/:id/progress'), async (ctx) => {
      const store = session(ctx);
      progressOn(ctx);
      const p = findProfile(store, ctx.params.id);
      const body = await readJson(ctx);
      if (!Array.isArray(body.items) || body.items.length > 500) throw new HttpError(400, 'BAD_REQUEST', 'items must be a list of at most 500');
      const d = profileData(store, p.id);
      const now = Date.now();
      let accepted = 0;
      for (const it of body.items) {
        if (!it || (it.kind !== 'movie' && it.kind !== 'episode') || it.id == null || !Number.isFinite(Date.parse(it.updatedAt))) continue;
        const key = `${it.kind}:${it.id}`;
        const prev = d.progress.get(key);
        if (prev && Date.parse(prev.item.updatedAt) >= Date.parse(it.updatedAt)) continue;
        d.progress.set(key, { item: { ...it }, serverAt: now });
        accepted++;
      }
      ok(ctx, { accepted, serverTime: new Date(now).toISOString() });
    });

    router.add('GET', base('/profiles/:id/progress'), async (ctx) => {
      const store = session(ctx);
      progressOn(ctx);
      const p = findProfile(store, ctx.params.id);
      const d = profileData(store, p.id);
      const since = Date.parse(ctx.query.get('since') || '');
      const items = [...d.progress.values()].filter((x) => !Number.isFinite(since) || x.serverAt > since).map((x) => x.item);
      ok(ctx, { items, serverTime: new Date().toISOString() });
    });
  }
}
