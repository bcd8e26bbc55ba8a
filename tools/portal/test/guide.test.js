import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { withPortal, request } from 'plim-portal-testkit';

test('XMLTV and M3U', async (t) => {
  const portal = await withPortal(t);
  const code = portal.demoCode;
  const guideUrl = `${portal.urls.xmltv}?username=${code}&password=${code}`;

  await t.test('the guide answers with validators and honours them', async () => {
    const r = await request(guideUrl);
    assert.equal(r.status, 200);
    assert.match(r.headers['content-type'], /xml/);
    assert.ok(r.headers.etag && r.headers['last-modified']);
    const xml = r.text();
    assert.match(xml, /^<\?xml[^>]*>\n<!DOCTYPE tv SYSTEM "xmltv.dtd">\n<tv /);
    const starts = [...xml.matchAll(/<programme start="(\d{14}) \+0000" stop="(\d{14}) \+0000" channel="([^"]+)"/g)];
    assert.ok(starts.length > 100);
    assert.ok(starts.every((m) => m[2] > m[1]));
    const guideChannels = new Set(starts.map((m) => m[3]));
    assert.equal(guideChannels.size, portal.state.catalog.live.filter((c) => c.guide).length);
    assert.equal((await request(guideUrl, { headers: { 'if-none-match': r.headers.etag } })).status, 304);
    assert.equal((await request(guideUrl, { headers: { 'if-modified-since': r.headers['last-modified'] } })).status, 304);
    assert.equal((await request(guideUrl, { headers: { 'if-none-match': '"other"' } })).status, 200);
  });

  await t.test('gzip on request, raw gzip bytes when set, the same text either way', async () => {
    const plain = (await request(guideUrl)).text();
    const gz = await request(guideUrl, { headers: { 'accept-encoding': 'gzip' } });
    assert.equal(gz.headers['content-encoding'], 'gzip');
    assert.equal(zlib.gunzipSync(gz.body).toString('utf8'), plain);
    portal.control.setSettings({ xmltvGzip: 'raw' });
    const raw = await request(guideUrl);
    portal.control.setSettings({ xmltvGzip: 'auto' });
    assert.equal(raw.headers['content-encoding'], undefined);
    assert.deepEqual([raw.body[0], raw.body[1]], [0x1f, 0x8b]);
  });

  await t.test('the guide is also under edge + api, and needs credentials', async () => {
    const viaApi = await request(`${portal.urls.apiXmltv}?username=${code}&password=${code}`);
    assert.equal(viaApi.status, 200);
    assert.equal((await request(`${portal.urls.xmltv}?username=x&password=x`)).status, 401);
  });

  await t.test('the M3U lists every channel with its attributes and address', async () => {
    const r = await request(`${portal.urls.edge}/get.php?username=${code}&password=${code}&type=m3u_plus&output=ts`);
    assert.equal(r.status, 200);
    const lines = r.text().trim().split('\n');
    assert.match(lines[0], /^#EXTM3U x-tvg-url="http:\/\/127\.0\.0\.2:\d+\/xmltv\.php\?username=/);
    const infos = lines.filter((l) => l.startsWith('#EXTINF:'));
    assert.equal(infos.length, portal.state.catalog.live.length);
    const radio = infos.find((l) => l.includes('radio="true"'));
    assert.match(radio, /tvg-type="radio"/);
    assert.ok(infos.some((l) => /catchup="xc" catchup-days="\d"/.test(l)));
    assert.match(lines[2], new RegExp(`/live/${code}/${code}/\\d+\\.ts$`));
  });
});
