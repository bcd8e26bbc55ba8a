import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPortal, api, login } from 'plim-portal-testkit';

test('play grants, events, reports, requests, notifications, matches', async (t) => {
  const portal = await withPortal(t);
  const post = (path, body, token) => api(portal, path, { method: 'POST', body, token });

  await t.test('a play grant is an https address on one edge with the other as fallback', async () => {
    const r = await post('/play', { kind: 'movie', id: portal.fixtures.movieMp4, deviceId: 'd', purpose: 'play' });
    assert.equal(r.status, 200);
    const g = r.json().data;
    assert.match(g.url, /^https:\/\/127\.0\.0\.2:\d+\/hls\/e1\/movie\/\d+\/(ts|fmp4|aes)\/master\.m3u8\?token=/);
    assert.match(g.fallback, /^https:\/\/.*\/hls\/e2\//);
    assert.deepEqual([g.edge, g.fallbackEdge], ['e1', 'e2']);
    assert.ok(g.expiresAt > Date.now() + 3600000 && g.expiresAt > 1e12);
    const avoided = (await post('/play', { kind: 'live', id: portal.fixtures.liveAac, deviceId: 'd', purpose: 'play', avoid: 'e1' })).json().data;
    assert.equal(avoided.edge, 'e2');
    assert.match(avoided.url, /\/hls\/e2\/live\/\d+\/index\.m3u8\?token=/);
  });

  await t.test('play refusals', async () => {
    const cases = [
      [{ kind: 'movie', id: 42, purpose: 'play' }, 404],
      [{ kind: 'film', id: portal.fixtures.movieMp4 }, 400],
      [{ kind: 'live', id: portal.fixtures.liveAac, purpose: 'download' }, 400],
    ];
    for (const [body, status] of cases) assert.equal((await post('/play', body)).status, status, JSON.stringify(body));
    portal.control.addFault({ path: '/api/app/play', status: 409, code: 'download_busy', times: 1 });
    const busy = await post('/play', { kind: 'episode', id: portal.fixtures.episode, purpose: 'download' });
    assert.deepEqual([busy.status, busy.json().code], [409, 'download_busy']);
    assert.equal((await post('/play/release', { url: 'https://x/hls/e1/a?token=1' })).status, 204);
  });

  await t.test('events: at most 50 a call', async () => {
    const ev = (n) => Array.from({ length: n }, (_, i) => ({ name: 'play_start', at: 1700000000 + i, props: { source: 'detail' } }));
    assert.equal((await post('/events', { deviceId: 'd', events: ev(50) })).status, 200);
    assert.equal((await post('/events', { deviceId: 'd', events: ev(51) })).status, 400);
  });

  await t.test('reports: categories checked, five a day, blocked accounts get 403', async () => {
    assert.equal((await post('/reports', { category: 'LOUD' })).status, 400);
    const codes = [];
    for (let i = 0; i < 6; i++) codes.push((await post('/reports', { category: 'NO_SOUND', streamId: 1 })).json().code ?? 'ok');
    assert.deepEqual(codes, ['ok', 'ok', 'ok', 'ok', 'ok', 'DAILY_LIMIT']);
    const blocked = await login(portal, portal.codes.reportsBlocked);
    assert.equal((await post('/reports', { category: 'OTHER' }, blocked.accessToken)).status, 403);
  });

  await t.test('requests: titles in the catalogue are available, one new request a day', async () => {
    const found = (await api(portal, '/requests/search?q=a')).json().data;
    assert.ok(found.every((x) => x.tmdbId && x.name && x.type));
    const film = portal.state.catalog.vod[0];
    const have = (await post('/requests', { type: 'MOVIE', tmdbId: film.tmdbId, name: film.name })).json().data;
    assert.deepEqual(have, { available: true, streamId: film.id, name: film.name });
    const first = await post('/requests', { type: 'MOVIE', tmdbId: 700001, name: 'Wanted' });
    assert.equal(typeof first.json().data.merged, 'boolean');
    const second = await post('/requests', { type: 'LIVE', name: 'News 24' });
    assert.deepEqual([second.status, second.json().code], [400, 'DAILY_LIMIT']);
    const mine = (await api(portal, '/requests/mine')).json().data;
    assert.equal(mine[0].title, 'Wanted');
    assert.ok(mine.some((m) => m.status === 'RESOLVED') && mine.some((m) => m.status === 'REJECTED'));
  });

  await t.test('notifications: unread filter and mark read', async () => {
    const unread = (await api(portal, '/notifications?unread=1')).json().data;
    const all = (await api(portal, '/notifications')).json().data;
    assert.ok(unread.length > 0 && all.length > unread.length);
    assert.ok(all.some((n) => n.data?.streamId));
    assert.equal((await post(`/notifications/${unread[0].id}/read`)).status, 204);
    assert.equal((await api(portal, '/notifications?unread=1')).json().data.length, unread.length - 1);
    assert.equal((await post('/notifications/nope/read')).status, 404);
  });

  await t.test('matches: today has live, upcoming and finished games', async () => {
    const { matches } = (await api(portal, '/matches')).json().data;
    assert.deepEqual([...new Set(matches.map((m) => m.status))].sort(), ['finished', 'live', 'upcoming']);
    assert.ok(matches.every((m) => Number.isInteger(m.kickoff) && m.home.name && m.away.id && Array.isArray(m.channels)));
    assert.equal((await api(portal, '/matches?date=tomorrow')).status, 400);
  });
});
