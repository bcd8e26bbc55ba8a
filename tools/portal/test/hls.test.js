import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { withPortal, request, api } from 'plim-portal-testkit';

const uris = (text) => text.split('\n').flatMap((l) => {
  const t = l.trim();
  if (!t) return [];
  if (!t.startsWith('#')) return [t];
  return [...t.matchAll(/URI="([^"]*)"/g)].map((m) => m[1]);
});

test('signed play addresses over https', { timeout: 120000 }, async (t) => {
  const portal = await withPortal(t);
  await portal.control.prepareMedia();
  const get = (url, init = {}) => request(url, { ca: portal.ca, ...init });
  const grant = async (kind, id) => (await api(portal, '/play', { method: 'POST', body: { kind, id, deviceId: 'd', purpose: 'play' } })).json().data;
  const ids = portal.state.catalog.vod.map((v) => v.id);
  const idFor = (variant) => ids.find((id) => id % 3 === ['ts', 'fmp4', 'aes'].indexOf(variant));

  await t.test('every address in a signed playlist carries the token', async () => {
    const g = await grant('movie', idFor('ts'));
    const master = await get(g.url);
    assert.equal(master.status, 200);
    assert.equal(master.headers['content-type'], 'application/vnd.apple.mpegurl');
    const token = new URL(g.url).searchParams.get('token');
    const list = uris(master.text());
    assert.equal(list.length, 7, '3 variants, 2 audio and 2 subtitle renditions');
    assert.ok(list.every((u) => u.endsWith(`?token=${token}`)));
    assert.match(master.text(), /RESOLUTION=1920x1080[^\n]*\nv1080\//);
    const variant = await get(new URL(list.find((u) => u.startsWith('v360/')), g.url).href);
    const seg = uris(variant.text())[0];
    const body = await get(new URL(seg, new URL(list.find((u) => u.startsWith('v360/')), g.url)).href);
    assert.deepEqual([body.status, body.body[0]], [200, 0x47]);
    assert.equal(body.headers['access-control-allow-origin'], '*');
    const subs = await get(new URL(list.find((u) => u.startsWith('subs_en/')), g.url).href);
    assert.match(subs.text(), /sub\.vtt\?token=/);
  });

  await t.test('fMP4 and AES-128 variants', async () => {
    const fm = await grant('episode', portal.fixtures.episode);
    const fmp4Id = idFor('fmp4');
    const f = await grant('movie', fmp4Id);
    const v = await get(new URL(`v720/index.m3u8?token=${new URL(f.url).searchParams.get('token')}`, f.url).href);
    assert.match(v.text(), /#EXT-X-MAP:URI="init\.mp4\?token=/);
    const a = await grant('movie', idFor('aes'));
    const token = new URL(a.url).searchParams.get('token');
    const av = await get(new URL(`v360/index.m3u8?token=${token}`, a.url).href);
    const keyUri = /METHOD=AES-128,URI="([^"]+)"/.exec(av.text())[1];
    const key = await get(new URL(keyUri, new URL(`v360/index.m3u8`, a.url)).href);
    assert.equal(key.body.length, 16);
    assert.ok(fm.url.includes('/episode/'));
  });

  await t.test('refused grants: bad token, another title, expired', async () => {
    const g = await grant('movie', idFor('ts'));
    const other = g.url.replace(/\/movie\/(\d+)\//, (_, id) => `/movie/${Number(id) + 3}/`);
    const forged = g.url.replace(/token=[^&]+/, 'token=abc.def');
    const cases = [[forged, 401, 'token_expired'], [other, 403, 'forbidden']];
    for (const [url, status, reason] of cases) {
      const r = await get(url);
      assert.deepEqual([r.status, r.headers['x-plim-deny']], [status, reason], url);
    }
    portal.control.setSettings({ grantTtl: -1 });
    const old = await grant('movie', idFor('ts'));
    portal.control.setSettings({ grantTtl: 14400 });
    assert.equal((await get(old.url)).headers['x-plim-deny'], 'token_expired');
  });

  await t.test('live grants give a sliding window with signed segments', async () => {
    const g = await grant('live', portal.fixtures.liveAac);
    const list = await get(g.url);
    const segs = uris(list.text());
    assert.equal(segs.length, 6);
    const seg = await get(new URL(segs[5], g.url).href);
    assert.deepEqual([seg.status, seg.body[0]], [200, 0x47]);
    assert.equal((await get(new URL(segs[5].split('?')[0], g.url).href)).status, 401, 'a segment without the token is refused');
  });

  await t.test('live grants in MPEG-TS: one paced stream per grant, counted against the connections', async () => {
    portal.control.setSettings({ liveGrantFormat: 'ts' });
    try {
      const g = await grant('live', portal.fixtures.liveAc3);
      assert.match(g.url, /\/hls\/e1\/live\/\d+\/stream\.ts\?token=/);
      const r = await get(g.url, { maxBytes: 188 * 10 });
      assert.deepEqual([r.status, r.headers['content-type'], r.body[0]], [200, 'video/mp2t', 0x47]);
      assert.equal((await get(g.url.replace(/token=[^&]+/, 'token=x.y'), { maxBytes: 10 })).status, 401);
    } finally {
      portal.control.setSettings({ liveGrantFormat: 'hls' });
    }
  });

  await t.test('peer-loader config: 404 by default, hashes of the real segments when on', async () => {
    const g = await grant('movie', idFor('ts'));
    const u = new URL(g.url);
    const cfg = `${portal.urls.https}/p2p/config${u.pathname}?token=${u.searchParams.get('token')}`;
    assert.equal((await get(cfg)).status, 404);
    portal.control.setSettings({ p2p: true });
    const body = (await get(cfg)).json();
    portal.control.setSettings({ p2p: false });
    assert.ok(body.swarmId && body.trackers.some((x) => x.startsWith('wss://')));
    const segPath = u.pathname.replace('master.m3u8', 'v360/seg000.ts');
    const seg = await get(`${portal.urls.https}${segPath}?token=${u.searchParams.get('token')}`);
    assert.equal(body.segmentHashes[segPath], crypto.createHash('sha256').update(seg.body).digest('hex'));
  });
});
