import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPortal, request } from 'plim-portal-testkit';
import { localString } from '../lib/tz.js';

const TS_SYNC = 0x47;

test('Xtream stream addresses', { timeout: 120000 }, async (t) => {
  const portal = await withPortal(t);
  await portal.control.prepareMedia();
  const code = portal.demoCode;
  const f = portal.fixtures;
  const base = portal.urls.http;
  const deny = (r) => [r.status, r.headers['x-plim-deny']];

  await t.test('films: full body, ranges, HEAD, 416, validators', async () => {
    const url = `${base}/movie/${code}/${code}/${f.movieMp4}.mp4`;
    const full = await request(url);
    assert.equal(full.status, 200);
    assert.equal(full.headers['content-type'], 'video/mp4');
    assert.equal(Number(full.headers['content-length']), full.body.length);
    assert.equal(full.body.subarray(4, 8).toString(), 'ftyp');
    const part = await request(url, { headers: { range: 'bytes=100-199' } });
    assert.deepEqual([part.status, part.headers['content-range'], part.body.length], [206, `bytes 100-199/${full.body.length}`, 100]);
    assert.ok(part.body.equals(full.body.subarray(100, 200)));
    const tail = await request(url, { headers: { range: 'bytes=-10' } });
    assert.ok(tail.body.equals(full.body.subarray(-10)));
    const open = await request(url, { headers: { range: `bytes=${full.body.length - 5}-` } });
    assert.equal(open.body.length, 5);
    assert.equal((await request(url, { headers: { range: `bytes=${full.body.length}-` } })).status, 416);
    const head = await request(url, { method: 'HEAD' });
    assert.deepEqual([head.status, head.body.length, head.headers['accept-ranges']], [200, 0, 'bytes']);
    assert.equal((await request(url, { headers: { 'if-none-match': full.headers.etag } })).status, 304);
  });

  await t.test('Matroska by extension, HEVC for odd ids; HLS for .m3u8', async () => {
    const mkv = await request(`${base}/movie/${code}/${code}/${f.movieHevc}.mkv`, { headers: { range: 'bytes=0-3' } });
    assert.deepEqual([...mkv.body], [0x1a, 0x45, 0xdf, 0xa3]);
    const master = await request(`${base}/movie/${code}/${code}/${f.movieHls}.m3u8`);
    assert.match(master.text(), new RegExp(`^${f.movieHls}/v720/index\\.m3u8$`, 'm'));
    const variant = await request(`${base}/movie/${code}/${code}/${f.movieHls}/v720/index.m3u8`);
    const seg = variant.text().split('\n').find((l) => l.endsWith('.ts'));
    const segment = await request(`${base}/movie/${code}/${code}/${f.movieHls}/v720/${seg}`);
    assert.equal(segment.body[0], TS_SYNC);
    const episode = await request(`${base}/series/${code}/${code}/${f.episode}.mp4`, { method: 'HEAD' });
    assert.equal(episode.status, 200);
    assert.equal((await request(`${base}/movie/${code}/${code}/1.mp4`)).status, 404);
  });

  await t.test('refusals carry the deny header', async () => {
    const live = (u, p) => request(`${base}/live/${u}/${p}/${f.liveAac}.ts`, { maxBytes: 1 });
    assert.deepEqual(deny(await live('x', 'y')), [401, 'unauthorized']);
    assert.deepEqual(deny(await live('app', 'stale-token')), [401, 'token_expired']);
    assert.deepEqual(deny(await live(portal.codes.expired, portal.codes.expired)), [403, 'account_expired']);
    assert.deepEqual(deny(await live(portal.codes.banned, portal.codes.banned)), [403, 'account_banned']);
    const body = await live('x', 'y');
    assert.equal(body.json().code, 'unauthorized');
  });

  await t.test('live MPEG-TS starts with a burst and counts against the connection limit', async () => {
    const one = portal.codes.oneConnection;
    const url = `${base}/live/${one}/${one}/${f.liveAc3}.ts`;
    // Held open until its time-out so it still counts when the second one arrives.
    const first = request(url, { timeoutMs: 3000 });
    const account = portal.state.auth.accounts.get(one);
    for (let i = 0; i < 100 && !portal.state.connections.get(account.id); i++) await new Promise((r) => setTimeout(r, 50));
    const second = await request(url, { maxBytes: 1 });
    assert.deepEqual(deny(second), [403, 'max_connections']);
    const got = await first;
    assert.equal(got.status, 200);
    assert.equal(got.headers['content-type'], 'video/mp2t');
    assert.ok(got.body.length >= 188 * 100, 'a burst arrives at once');
    for (let off = 0; off < 188 * 50; off += 188) assert.equal(got.body[off], TS_SYNC);
    assert.equal(got.body.readUInt16BE(1) & 0x1fff, 0, 'starts with the PAT');
  });

  await t.test('radio: audio only, with icy headers', async () => {
    const r = await request(`${base}/live/${code}/${code}/${f.radio}.ts`, { maxBytes: 1000 });
    assert.equal(r.headers['icy-br'], '64');
    assert.ok(r.headers['icy-name']);
  });

  await t.test('live HLS: a sliding window of fetchable segments', async () => {
    const list = await request(`${base}/live/${code}/${code}/${f.liveAac}.m3u8`);
    assert.equal(list.headers['access-control-allow-origin'], '*');
    const text = list.text();
    assert.doesNotMatch(text, /#EXT-X-ENDLIST/);
    const seq = Number(/#EXT-X-MEDIA-SEQUENCE:(\d+)/.exec(text)[1]);
    const segs = text.split('\n').filter((l) => l.endsWith('.ts'));
    assert.equal(segs.length, 6);
    assert.equal(segs[0], `${f.liveAac}/${seq}.ts`);
    const seg = await request(`${base}/live/${code}/${code}/${segs[5]}`);
    assert.deepEqual([seg.status, seg.body[0], seg.body.length % 188], [200, TS_SYNC, 0]);
    assert.equal(seg.headers['access-control-allow-origin'], '*');
    const future = await request(`${base}/live/${code}/${code}/${f.liveAac}/${seq + 100}.ts`);
    assert.equal(future.status, 404);
  });

  await t.test('archive: both address forms, ranges, window checks', async () => {
    const tz = portal.state.settings.timezone;
    const startText = (ms) => localString(tz, ms).slice(0, 16).replace(' ', ':').replace(/:(\d\d)$/, '-$1');
    const start = startText(Date.now() - 3600000);
    const rest = `${base}/timeshift/${code}/${code}/3/${start}/${f.archive}`;
    const ts = await request(`${rest}.ts`, { headers: { range: 'bytes=0-1' } });
    assert.deepEqual([ts.status, ts.body[0]], [206, TS_SYNC]);
    const size = Number(ts.headers['content-range'].split('/')[1]);
    const all = await request(`${rest}.ts`);
    assert.equal(all.body.length, size);
    const mid = await request(`${rest}.ts`, { headers: { range: `bytes=${size - 1000}-${size - 1}` } });
    assert.ok(mid.body.equals(all.body.subarray(size - 1000)));
    const hls = (await request(`${rest}.m3u8`)).text();
    assert.match(hls, /#EXT-X-ENDLIST/);
    assert.equal(hls.split('\n').filter((l) => l.endsWith('.ts')).length, 90);
    const legacy = await request(`${base}/streaming/timeshift.php?username=${code}&password=${code}&stream=${f.archive}&start=${encodeURIComponent(start)}&duration=3`);
    assert.ok(legacy.body.equals(all.body), 'the two forms give the same recording');
    const old = startText(Date.now() - 9 * 86400000);
    assert.equal((await request(`${base}/timeshift/${code}/${code}/10/${old}/${f.archive}.ts`)).status, 404);
    assert.equal((await request(`${base}/timeshift/${code}/${code}/10/${start}/${f.radio}.ts`)).status, 404);
    assert.equal((await request(`${base}/timeshift/${code}/${code}/10/yesterday/${f.archive}.ts`)).status, 400);

    // A clock 20 min ahead: a start 10 min ahead of the real time is 10 min ago on the server's.
    const ahead = `${base}/timeshift/${code}/${code}/3/${startText(Date.now() + 600000)}/${f.archive}.ts`;
    assert.equal((await request(ahead)).status, 404);
    portal.control.setSettings({ clockSkewSeconds: 1200 });
    try {
      assert.equal((await request(ahead, { headers: { range: 'bytes=0-1' } })).status, 206);
    } finally {
      portal.control.setSettings({ clockSkewSeconds: 0 });
    }
  });
});
