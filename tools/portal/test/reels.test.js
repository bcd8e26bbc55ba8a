import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPortal, api, request } from 'plim-portal-testkit';

test('reels', async (t) => {
  const portal = await withPortal(t);
  const data = async (path, init) => (await api(portal, path, init)).json().data;

  await t.test('the feed pages with a cursor until it runs out', async () => {
    const ids = [];
    let cursor = null;
    do {
      const page = await data(`/reels/feed?limit=10${cursor ? `&cursor=${cursor}` : ''}`);
      ids.push(...page.items.map((c) => c.id));
      cursor = page.nextCursor;
    } while (cursor);
    assert.equal(ids.length, portal.state.catalog.reels.length);
    assert.equal(new Set(ids).size, ids.length);
    const [clip] = (await data('/reels/feed?limit=1')).items;
    assert.match(clip.url, /^https:\/\//);
    assert.equal(clip.subtitles.length, 3);
    assert.ok(clip.title.id && ['vod', 'series'].includes(clip.title.kind));
  });

  await t.test('like, list liked, unlike', async () => {
    const like = await data('/reels/2/like', { method: 'PUT' });
    assert.equal(like.liked, true);
    assert.deepEqual((await data('/reels/liked?limit=10')).items.map((c) => c.id), [2]);
    assert.equal((await data('/reels/2/like', { method: 'DELETE' })).liked, false);
    assert.deepEqual((await data('/reels/liked')).items, []);
    assert.equal((await api(portal, '/reels/99999/like', { method: 'PUT' })).status, 404);
  });

  await t.test('not interested hides every clip of the title', async () => {
    const [first] = (await data('/reels/feed?limit=1')).items;
    assert.equal((await api(portal, `/reels/${first.id}/not-interested`, { method: 'POST' })).status, 204);
    const all = (await data('/reels/feed?limit=50')).items;
    assert.ok(all.every((c) => c.title.id !== first.title.id));
  });

  await t.test('watch reports need statistics', async () => {
    assert.equal((await api(portal, '/reels/1/watch', { method: 'POST', body: { watchedMs: 1200, loops: 0, completed: false } })).status, 204);
    assert.equal((await api(portal, '/reels/1/watch', { method: 'POST', body: {} })).status, 400);
  });

  await t.test('caption files are WebVTT behind the bearer', async () => {
    const clip = (await data('/reels/feed?limit=10')).items.find((c) => c.subtitles.length);
    const url = clip.subtitles.find((s) => s.lang === 'en').url.replace(portal.urls.https, portal.urls.http);
    const path = url.slice(url.indexOf('/reels/'));
    const r = await api(portal, path);
    assert.equal(r.status, 200);
    assert.match(r.text(), /^WEBVTT\n\n00:00:00\.500 --> /);
    assert.equal((await request(url)).status, 401);
  });
});
