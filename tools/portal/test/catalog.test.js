import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPortal, api, request } from 'plim-portal-testkit';

test('portal catalogue routes', async (t) => {
  const portal = await withPortal(t);
  const data = async (path) => {
    const r = await api(portal, path);
    assert.equal(r.status, 200, `${path}: ${r.text()}`);
    return r.json().data;
  };

  await t.test('categories: three kinds with Arabic names and kids flags', async () => {
    const c = await data('/categories');
    for (const kind of ['live', 'vod', 'series']) {
      assert.ok(c[kind].length > 0);
      assert.ok(c[kind].every((x) => typeof x.id === 'string' && x.name && x.nameAr && typeof x.isKids === 'boolean'));
    }
    assert.ok(c.vod.some((x) => x.isKids));
  });

  await t.test('sync pages through everything once, in cursor order', async () => {
    const seen = new Set();
    let cursor = '1970-01-01T00:00:00.000Z|0';
    let pages = 0;
    for (;;) {
      const page = await data(`/sync?cursor=${encodeURIComponent(cursor)}&limit=37`);
      for (const it of page.items) {
        assert.ok(!seen.has(it.id), `id ${it.id} twice`);
        seen.add(it.id);
      }
      pages++;
      if (page.done) break;
      assert.match(page.nextCursor, /^\d{4}-\d{2}-\d{2}T.*Z\|\d+$/);
      cursor = page.nextCursor;
    }
    const ids = await data('/ids');
    assert.equal(seen.size, ids.length);
    assert.ok(pages > 3);
  });

  await t.test('a day-old cursor returns the recent changes; a touched title appears after it', async () => {
    const cursor = `${new Date(Date.now() - 86400000).toISOString()}|0`;
    const recent = await data(`/sync?cursor=${encodeURIComponent(cursor)}&limit=500`);
    assert.ok(recent.items.length > 0 && recent.done);
    const film = portal.fixtures.movieMp4;
    portal.control.touch('vod', film, { name: 'Renamed Film' });
    const after = await data(`/sync?cursor=${encodeURIComponent(recent.nextCursor)}&limit=500`);
    assert.deepEqual(after.items.map((i) => [i.id, i.name]), [[film, 'Renamed Film']]);
    const item = after.items[0];
    for (const key of ['categoryId', 'logo', 'voteCount', 'genres', 'audioLangs', 'subLangs', 'language', 'added']) assert.ok(key in item, key);
  });

  await t.test('a removed title leaves /ids', async () => {
    const id = portal.fixtures.series;
    portal.control.remove('series', id);
    assert.ok(!(await data('/ids')).includes(id));
  });

  await t.test('search matches every word, accents and case folded', async () => {
    const { items } = await data(`/search?q=${encodeURIComponent('RENAMED film')}&limit=200`);
    assert.deepEqual(items.map((i) => i.id), [portal.fixtures.movieMp4]);
    assert.deepEqual(Object.keys(items[0]).sort(), ['audioLangs', 'id', 'kind', 'logo', 'name', 'seasonCount', 'subLangs', 'year']);
    assert.deepEqual((await data('/search?q=')).items, []);
  });

  await t.test('rows: ranked rows (v 2) with ids, entries on request, editorial windows', async () => {
    const rows = await data('/rows?limit=5');
    const ranked = rows.filter((r) => r.v === 2);
    assert.deepEqual(ranked.map((r) => r.key), ['trending', 'top_rated', 'new_releases', 'most_watched']);
    assert.ok(ranked.every((r) => r.items.length <= 5 && r.items.every(Number.isInteger) && !r.entries));
    const now = Date.now() / 1000;
    const live = rows.filter((r) => r.kind === 'editorial' && r.from <= now && now < r.to);
    assert.ok(live.some((r) => r.key === 'pick') && live.some((r) => r.key.startsWith('shelf:')));
    const withEntries = await data('/rows?items=1&limit=12');
    assert.ok(withEntries.find((r) => r.key === 'trending').entries.every((e) => ['vod', 'series'].includes(e.kind) && e.name));
  });

  await t.test('collections list film ids', async () => {
    const list = await data('/movie-series');
    assert.ok(list.length >= 3);
    assert.ok(list.every((c) => c.id && c.name && c.nameAr && c.nameFr && Array.isArray(c.items)));
  });

  await t.test('epg/now: slots for guide channels, at most 300 ids', async () => {
    const items = await data('/epg/now?ids=1,2,999999');
    assert.deepEqual(items.map((i) => i.id), [1, 2]);
    const { now } = items[0];
    assert.ok(Date.parse(now.start) <= Date.now() && Date.now() < Date.parse(now.end) && now.title);
    const many = Array.from({ length: 301 }, (_, i) => i + 1).join(',');
    assert.equal((await api(portal, `/epg/now?ids=${many}`)).status, 400);
  });

  await t.test('people: filmography under edge + api + people with the account credentials', async () => {
    const q = (id, code = portal.demoCode) => request(`${portal.urls.people}?username=${code}&password=${code}&id=${id}`);
    const r = await q(portal.fixtures.person);
    assert.equal(r.status, 200);
    const p = r.json();
    assert.ok(p.name && Array.isArray(p.movies) && p.movies.every((m) => Number.isInteger(m.stream_id)));
    assert.ok(p.movies.length + p.series.length > 0);
    assert.equal((await q(999999)).status, 404);
    assert.equal((await q(1, 'wrong')).status, 401);
  });
});
