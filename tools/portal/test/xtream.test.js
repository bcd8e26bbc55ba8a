import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPortal, xtream, api } from 'plim-portal-testkit';
import { offsetMinutes } from '../lib/tz.js';

test('Xtream player API', async (t) => {
  const portal = await withPortal(t);
  const get = async (params, code) => {
    const r = await xtream(portal, params, code);
    assert.equal(r.status, 200, r.text());
    return r.json();
  };

  await t.test('account information: user_info and server_info with a consistent clock', async () => {
    const { user_info: u, server_info: s } = await get({});
    assert.deepEqual([u.auth, u.status, u.max_connections], [1, 'Active', '3']);
    assert.ok(Number(u.exp_date) * 1000 > Date.now());
    assert.deepEqual([s.url, s.port, s.server_protocol, s.timezone], ['127.0.0.2', String(portal.state.ports.http), 'http', 'Africa/Cairo']);
    const shown = Date.parse(s.time_now.replace(' ', 'T') + 'Z');
    const offset = Math.round((shown - s.timestamp_now * 1000) / 60000);
    assert.equal(offset, offsetMinutes('Africa/Cairo', s.timestamp_now * 1000));
    assert.deepEqual(await get({ action: 'get_account_info' }), await get({}));
  });

  await t.test('a server clock set ahead shows in time_now only', async () => {
    portal.control.setSettings({ timezone: 'Africa/Lagos', clockSkewSeconds: 420 });
    try {
      const { server_info: s } = await get({});
      const shown = Date.parse(s.time_now.replace(' ', 'T') + 'Z');
      assert.equal(Math.round((shown - s.timestamp_now * 1000) / 60000), 67);
      assert.ok(Math.abs(s.timestamp_now * 1000 - Date.now()) < 5000);
    } finally {
      portal.control.setSettings({ timezone: 'Africa/Cairo', clockSkewSeconds: 0 });
    }
  });

  await t.test('credentials: wrong ones give auth 0, "app" with a playback token works, expired tokens do not', async () => {
    assert.equal((await get({}, 'nobody')).user_info.auth, 0);
    assert.equal((await xtream(portal, { action: 'get_live_streams' }, 'nobody')).status, 401);
    const token = (await api(portal, '/token', { method: 'POST', body: { deviceId: 'd' } })).json().data.token;
    const q = (params) => xtream(portal, { ...params, username: 'app', password: token });
    assert.equal((await q({ action: 'get_live_categories' })).status, 200);
    portal.control.expirePlayback(portal.demoCode);
    assert.equal((await q({ action: 'get_live_categories' })).status, 401);
  });

  await t.test('an expired account still reads its account information but not the lists', async () => {
    const info = await get({}, portal.codes.expired);
    assert.equal(info.user_info.status, 'Expired');
    const r = await xtream(portal, { action: 'get_vod_streams' }, portal.codes.expired);
    assert.deepEqual([r.status, r.json().code], [403, 'account_expired']);
  });

  await t.test('lists carry the operator metadata unless switched off', async () => {
    const films = await get({ action: 'get_vod_streams' });
    assert.equal(films.length, portal.state.catalog.vod.length);
    for (const key of ['stream_id', 'name', 'stream_icon', 'container_extension', 'category_id', 'voteCount', 'genres', 'language', 'altNames', 'backdrop']) {
      assert.ok(key in films[0], key);
    }
    const series = await get({ action: 'get_series' });
    assert.ok('seasonCount' in series[0] && 'series_id' in series[0]);
    portal.control.setSettings({ xtreamMetadata: false });
    const bare = await get({ action: 'get_vod_streams' });
    assert.ok(!('voteCount' in bare[0]) && !('genres' in bare[0]));
    portal.control.setSettings({ xtreamMetadata: true });
  });

  await t.test('categories, the category filter and empty categories', async () => {
    const cats = await get({ action: 'get_live_categories' });
    const empty = portal.fixtures.emptyCategories.live[0];
    assert.ok(cats.some((c) => c.category_id === empty));
    assert.deepEqual(await get({ action: 'get_live_streams', category_id: empty }), []);
    const radio = await get({ action: 'get_live_streams', category_id: '1' });
    assert.ok(radio.length > 0 && radio.every((c) => c.category_id === '1'));
    const live = await get({ action: 'get_live_streams' });
    const archived = live.find((c) => c.stream_id === portal.fixtures.archive);
    assert.deepEqual([archived.tv_archive, archived.tv_archive_duration > 0], [1, true]);
  });

  await t.test('film and series details', async () => {
    const vod = await get({ action: 'get_vod_info', vod_id: portal.fixtures.movieMkv });
    assert.equal(vod.movie_data.container_extension, 'mkv');
    assert.ok(vod.info.cast_details.every((c) => c.id && c.name));
    const s = await get({ action: 'get_series_info', series_id: portal.fixtures.series });
    const seasons = Object.keys(s.episodes);
    assert.ok(seasons.length >= 1);
    assert.ok(s.episodes['1'].some((e) => Number(e.id) === portal.fixtures.episode));
    assert.equal((await xtream(portal, { action: 'get_vod_info', vod_id: '1' })).status, 404);
  });

  await t.test('short guide and the simple data table use Base64 titles', async () => {
    const short = await get({ action: 'get_short_epg', stream_id: '1', limit: '3' });
    assert.equal(short.epg_listings.length, 3);
    const first = short.epg_listings[0];
    assert.ok(Buffer.from(first.title, 'base64').toString('utf8').length > 0);
    assert.equal(first.now_playing, 1);
    const table = await get({ action: 'get_simple_data_table', stream_id: String(portal.fixtures.archive) });
    const past = table.epg_listings.filter((e) => Number(e.stop_timestamp) * 1000 < Date.now());
    assert.ok(past.length > 0 && past.every((e) => e.has_archive === 1));
    assert.deepEqual(await get({ action: 'get_simple_date_table', stream_id: String(portal.fixtures.archive) }), table);
    assert.equal((await xtream(portal, { action: 'get_everything' })).status, 400);
  });
});
