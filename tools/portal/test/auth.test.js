import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPortal, request, login, api, jwtClaims } from 'plim-portal-testkit';

test('sign-in, refresh and tokens', async (t) => {
  const portal = await withPortal(t);
  const url = (p) => `${portal.urls.api}${p}`;

  await t.test('a good code gives JWT-shaped access and a refresh token', async () => {
    const s = await login(portal);
    const claims = jwtClaims(s.accessToken);
    assert.equal(s.accessToken.split('.').length, 3);
    assert.ok(claims.exp * 1000 > Date.now() + 60000, 'expiry at least a minute ahead');
    assert.equal(typeof s.refreshToken, 'string');
  });

  await t.test('refusals carry the codes the sign-in page maps', async () => {
    const cases = [
      [portal.codes.expired, 403, 'subscription_expired', /^Subscription expired on \d{4}-\d{2}-\d{2}$/],
      [portal.codes.disabled, 403, 'subscription_disabled', /disabled/i],
      [portal.codes.banned, 403, 'subscription_banned', /banned/i],
      [portal.codes.inactive, 403, 'account_inactive', /inactive/i],
      [portal.codes.rateLimited, 429, 'rate_limited', /./],
      [portal.codes.unavailable, 503, 'unavailable', /./],
      ['NOT-A-CODE', 401, 'invalid_credentials', /./],
    ];
    for (const [code, status, errCode, message] of cases) {
      const r = await request(url('/auth/client/login'), { method: 'POST', body: { username: code, password: code } });
      assert.equal(r.status, status, code);
      assert.equal(r.json().code, errCode, code);
      assert.match(r.json().message, message, code);
      if (status === 429) assert.equal(r.headers['retry-after'], '30');
    }
  });

  await t.test('user name and password must both be the code', async () => {
    const r = await request(url('/auth/client/login'), { method: 'POST', body: { username: 'x', password: portal.demoCode } });
    assert.equal(r.status, 401);
  });

  await t.test('refresh gives a new access token; a bad refresh token is 401', async () => {
    const s = await login(portal);
    const ok = await request(url('/auth/client/refresh'), { method: 'POST', body: { refreshToken: s.refreshToken } });
    assert.equal(ok.status, 200);
    assert.equal(jwtClaims(ok.json().data.accessToken).sub, jwtClaims(s.accessToken).sub);
    const bad = await request(url('/auth/client/refresh'), { method: 'POST', body: { refreshToken: 'nope' } });
    assert.equal(bad.status, 401);
  });

  await t.test('bearer checks: missing, forged, expired, revoked', async () => {
    const s = await login(portal);
    assert.equal((await api(portal, '/ids', { token: '' })).status, 401);
    const [h, b] = s.accessToken.split('.');
    assert.equal((await api(portal, '/ids', { token: `${h}.${b}.forged` })).status, 401);
    portal.control.setSettings({ accessTtl: -1 });
    const expired = await login(portal);
    portal.control.setSettings({ accessTtl: 900 });
    const r = await api(portal, '/ids', { token: expired.accessToken });
    assert.equal(r.status, 401);
    assert.equal(r.json().code, 'TOKEN_EXPIRED');
    assert.equal((await api(portal, '/ids', { token: s.accessToken })).status, 200);
    portal.control.revoke(portal.demoCode);
    assert.equal((await api(portal, '/ids', { token: s.accessToken })).status, 401);
    const refreshed = await request(url('/auth/client/refresh'), { method: 'POST', body: { refreshToken: s.refreshToken } });
    assert.equal(refreshed.status, 401, 'revocation also ends the refresh token');
  });

  await t.test('playback token: minted with an ISO expiry, usable as the Xtream password', async () => {
    const r = await api(portal, '/token', { method: 'POST', body: { deviceId: 'dev-1' }, token: (await login(portal)).accessToken });
    assert.equal(r.status, 200);
    const { token, expiresAt } = r.json().data;
    assert.ok(Date.parse(expiresAt) > Date.now() + 5 * 3600000);
    const info = await request(`${portal.urls.player}?username=app&password=${token}`);
    assert.equal(info.json().user_info.auth, 1);
  });

  await t.test('an expiredToken fault refuses a valid bearer', async () => {
    const s = await login(portal);
    portal.control.addFault({ path: '/api/app/ids', expiredToken: true, times: 1 });
    assert.equal((await api(portal, '/ids', { token: s.accessToken })).status, 401);
    assert.equal((await api(portal, '/ids', { token: s.accessToken })).status, 200);
  });
});
