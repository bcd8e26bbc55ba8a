// Sign-in, refresh and playback-token routes, and the bearer check every
// other portal route uses.
import { HttpError, fail, ok, readJson } from '../http.js';

export function requireAccount(ctx) {
  const header = ctx.req.headers.authorization || '';
  const m = /^Bearer\s+(\S+)$/i.exec(header);
  if (!m) throw new HttpError(401, 'UNAUTHORIZED', 'missing bearer token');
  if (ctx.fault?.expiredToken) throw new HttpError(401, 'TOKEN_EXPIRED', 'access token expired');
  const v = ctx.state.auth.verifyAccess(m[1]);
  if (v.error === 'expired') throw new HttpError(401, 'TOKEN_EXPIRED', 'access token expired');
  if (v.error) throw new HttpError(401, 'UNAUTHORIZED', 'access token refused');
  ctx.account = v.account;
  if (ctx.entry) ctx.entry.account = v.account.code;
  return v.account;
}

export function register(router, state) {
  const { api, app } = state.prefixes;
  const { auth } = state;

  router.add('POST', `${api}/auth/client/login`, async (ctx) => {
    const body = await readJson(ctx);
    const r = auth.login(body.username, body.password);
    if (r.error) {
      const e = r.error;
      fail(ctx, e.status, e.code, e.message, e.retryAfter ? { retryAfter: e.retryAfter } : {},
        e.retryAfter ? { 'Retry-After': String(e.retryAfter) } : {});
      return;
    }
    const acc = r.account;
    ok(ctx, {
      accessToken: auth.issueAccess(acc),
      refreshToken: auth.issueRefresh(acc),
      expiresIn: state.settings.accessTtl,
      account: { id: acc.id, status: acc.status, expiresAt: new Date(acc.expDate).toISOString(), maxConnections: acc.maxConnections },
    });
  });

  router.add('POST', `${api}/auth/client/refresh`, async (ctx) => {
    const body = await readJson(ctx);
    if (ctx.fault?.expiredToken) throw new HttpError(401, 'invalid_refresh_token', 'refresh token expired');
    const acc = auth.refresh(body.refreshToken);
    if (!acc) throw new HttpError(401, 'invalid_refresh_token', 'refresh token refused');
    ok(ctx, { accessToken: auth.issueAccess(acc), expiresIn: state.settings.accessTtl });
  });

  router.add('POST', `${app}/token`, async (ctx) => {
    const acc = requireAccount(ctx);
    const body = await readJson(ctx);
    const deviceId = typeof body.deviceId === 'string' ? body.deviceId.slice(0, 64) : '';
    const t = auth.mintPlayback(acc, deviceId);
    ok(ctx, { token: t.token, expiresAt: new Date(t.expiresAt).toISOString() });
  });
}
