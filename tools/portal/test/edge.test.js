import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { withPortal, request } from 'plim-portal-testkit';

function minisignVerify(publicKeyB64, signatureB64, data) {
  const pkLine = Buffer.from(publicKeyB64, 'base64').toString('utf8').split('\n')[1];
  const pk = Buffer.from(pkLine, 'base64');
  const lines = Buffer.from(signatureB64, 'base64').toString('utf8').split('\n');
  const sig = Buffer.from(lines[1], 'base64');
  assert.equal(sig.subarray(0, 2).toString(), 'ED');
  assert.ok(sig.subarray(2, 10).equals(pk.subarray(2, 10)), 'same key id');
  const key = crypto.createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: pk.subarray(10).toString('base64url') }, format: 'jwk' });
  const digest = crypto.createHash('blake2b512').update(data).digest();
  const trusted = lines[2].replace(/^trusted comment: /, '');
  const global = Buffer.from(lines[3], 'base64');
  return crypto.verify(null, digest, key, sig.subarray(10))
    && crypto.verify(null, Buffer.concat([sig.subarray(10), Buffer.from(trusted)]), key, global);
}

test('stream-host extras, documents and the update feed', async (t) => {
  const portal = await withPortal(t);
  const get = (url, init = {}) => request(url, { ca: portal.ca, ...init });

  await t.test('quality reports: plain-text JSON is recorded, other bodies refused', async () => {
    const report = { v: 1, playId: 'p1', kind: 'movie', partial: false, token: null };
    const r = await request(`${portal.urls.https}/qoe/report`, { method: 'POST', body: JSON.stringify(report), headers: { 'content-type': 'text/plain' }, ca: portal.ca });
    assert.equal(r.status, 204);
    assert.equal(portal.control.records('qoe').at(-1).playId, 'p1');
    assert.equal((await request(`${portal.urls.http}/qoe/report`, { method: 'POST', body: 'not json' })).status, 400);
    assert.equal((await request(`${portal.urls.http}/p2p/report`, { method: 'POST', body: { swarmId: 's', bytesPeer: 1 } })).status, 204);
  });

  await t.test('minimum version document', async () => {
    const r = await request(portal.urls.minVersion);
    assert.equal(r.json().desktop, '1.0.0');
  });

  await t.test('update feed: 204 until published, then a signed package', async () => {
    assert.equal((await get(portal.urls.updateFeed)).status, 204);
    portal.control.publishUpdate({ version: '1.9.0', notes: 'Faster', size: 300000 });
    const doc = (await get(portal.urls.updateFeed)).json();
    assert.deepEqual([doc.version, doc.notes, typeof doc.pub_date], ['1.9.0', 'Faster', 'string']);
    const entry = doc.platforms['linux-x86_64'];
    assert.match(entry.url, /^https:\/\//);
    const pkg = await get(entry.url);
    assert.equal(pkg.body.length, 300000);
    assert.ok(minisignVerify(portal.control.info().updatePublicKey, entry.signature, pkg.body));
    assert.match(Buffer.from(entry.signature, 'base64').toString(), /^trusted comment: .*\tversion:1\.9\.0\t/m);
    assert.equal(portal.control.info().updatePublicKey.length, 152);
    portal.control.publishUpdate({ version: '1.9.1', corrupt: true, size: 1000 });
    const bad = (await get(portal.urls.updateFeed)).json().platforms['linux-x86_64'];
    assert.equal(minisignVerify(portal.control.info().updatePublicKey, bad.signature, (await get(bad.url)).body), false);
    portal.control.clearUpdate();
  });

  await t.test('update feed: a given package with its own signature, published over HTTP', async () => {
    const body = { version: '2.0.0', name: 'plim-tv_2.0.0_amd64.deb', package: Buffer.from('a package').toString('base64'), signature: 'c2ln' };
    const put = await request(`${portal.urls.control}/update`, { method: 'PUT', body });
    assert.equal(put.status, 200);
    const entry = (await get(portal.urls.updateFeed)).json().platforms['linux-x86_64-deb'];
    assert.deepEqual([entry.url.endsWith('/updates/pkg/plim-tv_2.0.0_amd64.deb'), entry.signature], [true, 'c2ln']);
    assert.equal((await get(entry.url)).body.toString(), 'a package');
    for (const bad of [{ ...body, signature: undefined }, { ...body, name: '../x.deb' }]) {
      assert.equal((await request(`${portal.urls.control}/update`, { method: 'PUT', body: bad })).status, 400);
    }
    portal.control.clearUpdate();
  });

  await t.test('images, site page and CORS preflight', async () => {
    const img = await request(`${portal.urls.http}/t/p/w342/poster-100001.svg`);
    assert.deepEqual([img.status, img.headers['content-type']], [200, 'image/svg+xml']);
    assert.match(img.text(), /^<svg /);
    assert.equal((await request(`${portal.urls.http}/t/p/w342/..%2Fsecret.svg`)).status, 404);
    assert.equal((await request(`${portal.endpoints.site}/`)).status, 200);
    const pre = await request(`${portal.urls.http}/live/a/b/1.m3u8`, { method: 'OPTIONS', headers: { origin: 'qz://app', 'access-control-request-headers': 'range' } });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers['access-control-allow-origin'], 'qz://app');
    assert.match(pre.headers['access-control-allow-headers'], /range/);
    assert.match(pre.headers['access-control-expose-headers'], /X-Plim-Deny/);
  });

  await t.test('unknown routes and methods', async () => {
    const r = await request(`${portal.urls.app}/nothing-here`);
    assert.deepEqual([r.status, r.json().code], [404, 'NOT_FOUND']);
    const m = await request(`${portal.urls.app}/ids`, { method: 'DELETE' });
    assert.equal(m.status, 405);
  });
});
