import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPortal, request, api } from 'plim-portal-testkit';
import { FaultTable, globToRegExp } from '../lib/faults.js';

test('fault rules match paths and run out', () => {
  const cases = [
    ['/live/**', '/live/a/b/1.ts', true],
    ['/live/*', '/live/a/b/1.ts', false],
    ['/api/app/profiles/*/state', '/api/app/profiles/pf_1/state', true],
    ['/api/app/profiles/*/state', '/api/app/profiles/pf_1/progress', false],
    ['/player_api.php', '/player_api.php', true],
  ];
  for (const [glob, path, hit] of cases) assert.equal(globToRegExp(glob).test(path), hit, `${glob} ~ ${path}`);
  const table = new FaultTable([{ path: '/a', status: 500, times: 2 }, { path: '/a', delayMs: 5 }]);
  assert.deepEqual(table.match('GET', '/a'), { ids: [1, 2], status: 500, delayMs: 5 });
  table.match('GET', '/a');
  assert.deepEqual(table.match('GET', '/a'), { ids: [2], delayMs: 5 });
  const byQuery = new FaultTable([{ path: '/player_api.php', query: { action: 'get_series' }, status: 500 }]);
  assert.equal(byQuery.match('GET', '/player_api.php', new URLSearchParams('action=get_vod_streams')), null);
  assert.deepEqual(byQuery.match('GET', '/player_api.php', new URLSearchParams('username=u&action=get_series')), { ids: [1], status: 500 });
  assert.throws(() => table.add({ path: '/a', query: { action: 1 } }), /query/);
  assert.throws(() => table.add({ path: '/a', bogus: 1 }), /unknown fault field/);
  assert.throws(() => table.add({ status: 500 }), /path/);
});

test('faults on the wire, control routes and the request log', { timeout: 120000 }, async (t) => {
  const portal = await withPortal(t);
  await portal.control.prepareMedia();
  const code = portal.demoCode;
  const file = `${portal.urls.http}/movie/${code}/${code}/${portal.fixtures.movieMp4}.mp4`;
  const ctl = (path, init) => request(`${portal.urls.control}${path}`, init);
  const fault = async (rule) => (await ctl('/faults', { method: 'POST', body: rule })).json().id;
  t.afterEach(() => ctl('/faults', { method: 'DELETE' }));

  await t.test('status with retry-after, over the control route', async () => {
    await fault({ path: '/api/app/rows', status: 429, retryAfter: 7 });
    const r = await api(portal, '/rows');
    assert.deepEqual([r.status, r.headers['retry-after'], r.json().code], [429, '7', 'rate_limited']);
    assert.equal((await ctl('/faults')).json().length, 1);
  });

  await t.test('delay holds the answer back', async () => {
    await fault({ path: '/api/min-version.json', delayMs: 300 });
    const t0 = Date.now();
    const r = await request(portal.urls.minVersion);
    assert.equal(r.status, 200);
    assert.ok(Date.now() - t0 >= 290);
  });

  await t.test('stall after N bytes: the head arrives, then nothing', async () => {
    await fault({ path: '/movie/**', stallAfterBytes: 5000 });
    const r = await request(file, { timeoutMs: 1500 });
    assert.equal(r.status, 200);
    assert.equal(r.body.length, 5000);
    assert.equal(portal.control.log({ path: '/movie/**' }).at(-1).bytes, 5000);
    assert.equal(r.aborted, true);
  });

  await t.test('cut mid-body: the connection closes early', async () => {
    await fault({ path: '/movie/**', cutAfterBytes: 7000 });
    const r = await request(file, { timeoutMs: 5000 });
    assert.ok(Number(r.headers['content-length']) > 7000);
    assert.equal(r.body.length, 7000);
    assert.equal(r.aborted, true);
  });

  await t.test('a paced body arrives whole at about the given rate', async () => {
    await fault({ path: '/movie/**', rateBytesPerSec: 400_000 });
    const t0 = Date.now();
    const r = await request(file, { headers: { range: 'bytes=0-399999' } });
    assert.equal(r.body.length, 400_000);
    // 64 KiB go out at once, the rest at the pace.
    assert.ok(Date.now() - t0 >= 750, `${Date.now() - t0} ms`);
    // A JSON answer handed over whole is paced as well.
    await fault({ path: '/player_api.php', rateBytesPerSec: 20_000 });
    const t1 = Date.now();
    const list = await request(`${portal.urls.player}?username=${code}&password=${code}&action=get_vod_streams`);
    assert.equal(list.json().length, 80);
    assert.ok(list.body.length > 20_000 && Date.now() - t1 >= (list.body.length - 16_384) / 20, `${list.body.length} bytes in ${Date.now() - t1} ms`);
  });

  await t.test('ignore Range answers 200 with the whole file; a changed ETag shows', async () => {
    const before = await request(file, { method: 'HEAD' });
    await fault({ path: '/movie/**', ignoreRange: true, etagSuffix: '-v2' });
    const r = await request(file, { headers: { range: 'bytes=10-19' } });
    assert.equal(r.status, 200);
    assert.equal(r.body.length, Number(before.headers['content-length']));
    assert.notEqual(r.headers.etag, before.headers.etag);
  });

  await t.test('deny reasons by header, JSON code or plain text', async () => {
    const url = `${portal.urls.http}/live/${code}/${code}/${portal.fixtures.liveAac}.m3u8`;
    const cases = [
      [{ deny: 'geo_blocked' }, 403, 'geo_blocked', /"code":"geo_blocked"/],
      [{ deny: 'token_expired' }, 401, 'token_expired', /Token invalid or expired/],
      [{ deny: 'not_in_package', denyVia: 'body' }, 403, undefined, /"code":"not_in_package"/],
      [{ deny: 'max_connections', denyVia: 'text' }, 403, undefined, /^Max connections reached/],
      [{ deny: 'ip_blocked', status: 401 }, 401, 'ip_blocked', /temporarily blocked/],
    ];
    for (const [rule, status, header, body] of cases) {
      const id = await fault({ path: '/live/**', ...rule });
      const r = await request(url);
      assert.deepEqual([r.status, r.headers['x-plim-deny']], [status, header], JSON.stringify(rule));
      assert.match(r.text(), body);
      await ctl(`/faults/${id}`, { method: 'DELETE' });
    }
  });

  await t.test('connection limit and CORS off', async () => {
    await fault({ path: '/movie/**', connectionLimit: 0, corsOff: true });
    const r = await request(file, { headers: { origin: 'qz://app' } });
    assert.deepEqual([r.status, r.headers['x-plim-deny']], [403, 'max_connections']);
    assert.equal(r.headers['access-control-allow-origin'], undefined);
  });

  await t.test('a rule with "times" expires', async () => {
    await fault({ path: '/api/app/ids', status: 503, times: 1 });
    assert.equal((await api(portal, '/ids')).status, 503);
    assert.equal((await api(portal, '/ids')).status, 200);
  });

  await t.test('bad rules and settings are refused by the control routes', async () => {
    assert.equal((await ctl('/faults', { method: 'POST', body: { path: 'live', status: 500 } })).status, 400);
    assert.equal((await ctl('/settings', { method: 'PATCH', body: { p2p: 'yes' } })).status, 400);
    assert.equal((await ctl('/settings', { method: 'PATCH', body: { minVersion: '9.0.0' } })).json().minVersion, '9.0.0');
    assert.equal((await request(portal.urls.minVersion)).json().desktop, '9.0.0');
  });

  await t.test('the request log records what was asked, filtered by path and sequence', async () => {
    const mark = Math.max(0, ...portal.control.log().map((e) => e.seq));
    await api(portal, '/events', { method: 'POST', body: { deviceId: 'dev-9', events: [{ name: 'x', at: 1 }] } });
    await request(file, { headers: { range: 'bytes=0-0' } });
    const entries = (await ctl(`/log?since=${mark}`)).json();
    assert.deepEqual(entries.map((e) => [e.method, e.status]), [['POST', 200], ['GET', 206]]);
    assert.equal(entries[0].body.deviceId, 'dev-9');
    assert.equal(entries[0].headers.authorization, 'Bearer');
    assert.equal(entries[1].headers.range, 'bytes=0-0');
    assert.equal(entries[1].bytes, 1);
    const only = (await ctl(`/log?since=${mark}&path=${encodeURIComponent('/movie/**')}`)).json();
    assert.equal(only.length, 1);
    assert.equal((await ctl('/log', { method: 'DELETE' })).status, 204);
    assert.deepEqual((await ctl('/log')).json(), []);
  });
});
