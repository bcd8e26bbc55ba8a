import { test } from 'node:test';
import assert from 'node:assert/strict';
import { generateCatalog, decodeEpisodeId, episodeId } from '../lib/catalog/generate.js';
import { programmes, guideWindow } from '../lib/catalog/schedule.js';
import { buildXmltv } from '../lib/routes/guide.js';
import { xtreamLive, xtreamVod } from '../lib/catalog/serialize.js';
import { HOSTILE_TEXT } from '../lib/catalog/hostile.js';

const ARABIC = /[\u0600-\u06ff]/;
const FRENCH = /[éèêàçœ]/i;

test('the same seed gives the same catalogue; another seed another', () => {
  const a = generateCatalog({ size: 'small', seed: 's1', now: 1.7e12 });
  const b = generateCatalog({ size: 'small', seed: 's1', now: 1.7e12 });
  const c = generateCatalog({ size: 'small', seed: 's2', now: 1.7e12 });
  assert.deepEqual(a.vod.slice(0, 20), b.vod.slice(0, 20));
  assert.notDeepEqual(a.vod.map((v) => v.name), c.vod.map((v) => v.name));
});

test('the realistic size has the promised shape', () => {
  const cat = generateCatalog({ size: 'realistic', seed: 'plim' });
  assert.equal(cat.live.length, 1500);
  assert.equal(cat.categories.live.length, 60);
  assert.equal(cat.vod.length, 6000);
  assert.equal(cat.series.length, 1200);
  assert.equal(cat.live.filter((c) => c.guide).length, 300);
  const { from, to } = guideWindow(cat);
  assert.equal(to - from, 48 * 3600000);
  for (const kind of ['live', 'vod', 'series']) {
    const used = new Set(cat[kind].map((x) => x.categoryId));
    const empty = cat.categories[kind].filter((c) => !used.has(c.id));
    assert.ok(empty.length >= 1, `${kind} has empty categories`);
    const names = cat[kind].map((x) => x.name);
    assert.ok(names.some((n) => ARABIC.test(n)), `${kind} has Arabic names`);
    assert.ok(names.some((n) => /^[^\p{L}\p{N}]/u.test(n)), `${kind} has names starting with punctuation`);
  }
  assert.ok(cat.vod.some((v) => FRENCH.test(v.name)));
  const ids = [...cat.live, ...cat.vod, ...cat.series].map((x) => x.id);
  assert.equal(new Set(ids).size, ids.length, 'ids are unique across kinds');
});

test('episode ids decode back to their series, season and number', () => {
  for (const [s, season, ep] of [[0, 1, 1], [7, 3, 12], [29999, 9, 20]]) {
    assert.deepEqual(decodeEpisodeId(episodeId(s, season, ep)), { seriesIndex: s, season, ep });
  }
  assert.equal(decodeEpisodeId(5), null);
});

test('a channel day has no gaps or overlaps', () => {
  const cat = generateCatalog({ size: 'small', seed: 'guide' });
  const day = Date.UTC(2025, 0, 1);
  const list = programmes(cat, cat.live[0], day, day + 86400000);
  assert.equal(list[0].start, day);
  assert.equal(list.at(-1).stop, day + 86400000);
  for (let i = 1; i < list.length; i++) assert.equal(list[i].start, list[i - 1].stop);
  assert.deepEqual(programmes(cat, cat.live.find((c) => !c.guide) || { guide: false }, day, day + 1), []);
});

test('the hostile variant carries markup and foreign schemes, escaped where the format needs it', () => {
  const cat = generateCatalog({ size: 'small', seed: 'x', hostile: true });
  const names = [...cat.live, ...cat.vod, ...cat.series].map((x) => x.name);
  assert.ok(names.some((n) => n.includes('<script>')));
  assert.ok(cat.vod.some((v) => v.plot.includes('onerror')));
  assert.ok(cat.live.some((c) => /^javascript:/i.test(c.logo)));
  assert.ok(cat.persons.some((p) => HOSTILE_TEXT.includes(p.name)));
  assert.ok(cat.vod.some((v) => v.audioLangs.some((l) => HOSTILE_TEXT.includes(l))), 'audio codes');
  assert.ok(cat.series.some((s) => /^\s*javascript:/i.test(s.backdrop ?? '')), 'backdrops');
  const base = 'http://127.0.0.2:1';
  const logos = cat.vod.map((v) => xtreamVod(v, base, true, 1).stream_icon);
  assert.ok(logos.some((l) => l.startsWith('data:') || l.startsWith('javascript:')), 'other schemes pass as they are');
  assert.ok(cat.live.map((c) => xtreamLive(c, base).stream_icon).filter((l) => l.startsWith('/')).length === 0);
  const { xml } = buildXmltv(cat, base);
  const text = xml.toString('utf8');
  assert.ok(!text.includes('<script>'), 'markup is escaped inside the guide');
  assert.ok(text.includes('&lt;script&gt;'));
});
