// Seeded catalogue: categories, channels, films, series, people and clips.
import { createRng } from '../rng.js';
import { SIZES } from '../config.js';
import * as W from './words.js';
import { hostileText, hostileUrl } from './hostile.js';

export const ID_BASE = { live: 1, vod: 100001, series: 300001, episode: 1000001 };
const EP_STRIDE = 200; // episode ids per series: season * 20 + episode
const DAY = 86400000;

export function episodeId(seriesIndex, season, ep) {
  return ID_BASE.episode + seriesIndex * EP_STRIDE + (season - 1) * 20 + ep;
}

export function decodeEpisodeId(id) {
  const n = Number(id) - ID_BASE.episode;
  if (!Number.isInteger(n) || n < 0) return null;
  const seriesIndex = Math.floor(n / EP_STRIDE);
  const rest = n % EP_STRIDE;
  const season = Math.floor((rest - 1) / 20) + 1;
  const ep = rest - (season - 1) * 20;
  if (ep < 1 || season < 1) return null;
  return { seriesIndex, season, ep };
}

const LANG_OF = { en: 'en', fr: 'fr', ar: 'ar', tr: 'tr' };

function titleFor(rng, i, lang) {
  if (lang === 'fr') return W.FR_TITLES[i % W.FR_TITLES.length] + (i >= W.FR_TITLES.length ? ` ${Math.floor(i / W.FR_TITLES.length) + 1}` : '');
  if (lang === 'ar') return W.AR_TITLES[i % W.AR_TITLES.length] + (i >= W.AR_TITLES.length ? ` ${Math.floor(i / W.AR_TITLES.length) + 1}` : '');
  return `${rng.pick(W.EN_ADJ)} ${rng.pick(W.EN_NOUN)}${rng.chance(0.15) ? ' II' : ''}`;
}

function personName(rng) {
  return rng.chance(0.15) ? rng.pick(W.AR_PERSON) : `${rng.pick(W.FIRST)} ${rng.pick(W.LAST)}`;
}

function makeCategories(rng, kind, count, empty, hostile) {
  const out = [];
  const idBase = { live: 1, vod: 1001, series: 2001 }[kind];
  const add = (name, nameAr, isKids = false) => {
    const i = out.length;
    out.push({ id: String(idBase + i), name: hostile && i === 1 ? hostileText(i) : name, nameAr, isKids, empty: false });
  };
  if (kind === 'live') {
    add('Radio', 'راديو');
    add('#Trending', '#رائج');
    for (let i = 0; out.length < count; i++) {
      const [r, rAr] = W.LIVE_REGIONS[i % W.LIVE_REGIONS.length];
      const [t, tAr] = W.LIVE_THEMES[Math.floor(i / W.LIVE_REGIONS.length) % W.LIVE_THEMES.length];
      const round = Math.floor(i / (W.LIVE_REGIONS.length * W.LIVE_THEMES.length));
      const suffix = round ? ` ${round + 1}` : '';
      add(`${r} | ${t}${suffix}`, `${rAr} | ${tAr}${suffix}`, t === 'Kids');
    }
  } else {
    const list = kind === 'vod' ? W.VOD_CATS : W.SERIES_CATS;
    for (let i = 0; out.length < count; i++) {
      const [n, ar] = list[i % list.length];
      const round = Math.floor(i / list.length);
      const suffix = round ? ` ${round + 1}` : '';
      add(n + suffix, ar + suffix, /kids|أطفال/i.test(n));
    }
  }
  for (let k = 0; k < empty && k < out.length - 1; k++) out[out.length - 1 - k].empty = true;
  return out;
}

function langForCategory(cat, rng) {
  if (/arab|egypt|gulf|levant|maghreb|ramadan|عرب/i.test(cat.name)) return rng.chance(0.8) ? 'ar' : 'en';
  if (/fran|belg|switz|canada|français/i.test(cat.name)) return rng.chance(0.8) ? 'fr' : 'en';
  if (/turk/i.test(cat.name)) return 'tr';
  const r = rng.next();
  return r < 0.7 ? 'en' : r < 0.85 ? 'fr' : 'ar';
}

function assignCategory(rng, cats) {
  const usable = cats.filter((c) => !c.empty);
  return rng.pick(usable);
}

function langs(rng, primary) {
  const audio = [primary === 'tr' ? 'tr' : primary];
  if (rng.chance(0.4)) audio.push(primary === 'en' ? 'fr' : 'en');
  const subs = rng.sample(['ar', 'en', 'fr'], rng.int(0, 3));
  return { audio, subs };
}

function metaFields(rng, cat, lang, hostile, i, createdAt) {
  const kids = cat.isKids;
  const genres = kids ? rng.sample(['Family', 'Animation', 'Kids', 'Comedy'], rng.int(1, 3))
    : rng.sample(W.GENRES.filter((g) => g !== 'Kids'), rng.int(1, 3));
  const { audio, subs } = langs(rng, lang);
  if (hostile && i % 4 === 1) audio.push(hostileText(i + 5));
  const votes = rng.chance(0.1) ? 0 : Math.floor(rng.next() ** 3 * 250000);
  const recent = rng.chance(0.05);
  const added = Math.floor((createdAt - (recent ? rng.int(0, 14) : rng.int(15, 1100)) * DAY - rng.int(0, DAY)) / 1000);
  return {
    year: String(kids ? rng.int(1995, 2025) : rng.int(1952, 2025)),
    rating: (rng.int(30, 95) / 10).toFixed(1),
    genres,
    popularity: Math.round(rng.next() ** 2 * 50000) / 100,
    voteCount: votes,
    audioLangs: audio,
    subLangs: subs,
    ageRating: kids ? 'G' : rng.pick(['PG', 'PG-13', 'R', '12+', '16+', '18+', 'TV-MA', null]),
    language: LANG_OF[lang] || 'en',
    added,
    plot: hostile && i % 2 === 0 ? hostileText(i + 3) : plotFor(rng, lang),
  };
}

// The random draw stays the same with or without the hostile variant.
function hostileBackdrop(value, hostile, i) {
  return hostile && i % 5 === 2 ? hostileUrl(i) : value;
}

function plotFor(rng, lang) {
  if (lang === 'ar') return `قصة عن ${rng.pick(W.AR_TITLES)} و${rng.pick(W.AR_TITLES)}.`;
  if (lang === 'fr') return `Une histoire de ${rng.pick(W.FR_TITLES).toLowerCase()} et de secrets de famille.`;
  return `A ${rng.pick(W.EN_ADJ).toLowerCase()} story about a ${rng.pick(W.EN_NOUN).toLowerCase()} and the people who guard it.`;
}

function updatedAtFor(rng, createdAt, i) {
  // A few titles changed within the last day, so a delta from "a day ago" is never empty.
  if (i < 3 || rng.chance(0.01)) return createdAt - rng.int(60, DAY / 1000 - 600) * 1000;
  return createdAt - rng.int(2, 700) * DAY;
}

export function generateCatalog({ size = 'small', seed = 'plim', hostile = false, now = Date.now() } = {}) {
  const sz = SIZES[size];
  if (!sz) throw new Error(`unknown catalogue size "${size}"`);
  const createdAt = Math.floor(now / 1000) * 1000;
  const rng = createRng(seed, size, hostile ? 'hostile' : 'plain');
  const categories = {
    live: makeCategories(rng, 'live', sz.liveCats, sz.emptyCats, hostile),
    vod: makeCategories(rng, 'vod', sz.vodCats, sz.emptyCats, hostile),
    series: makeCategories(rng, 'series', sz.seriesCats, sz.emptyCats, hostile),
  };

  const persons = [];
  for (let i = 0; i < sz.persons; i++) {
    const id = i + 1;
    persons.push({
      id,
      name: hostile && i % 5 === 0 ? hostileText(i) : personName(rng),
      photo: hostile && i % 7 === 0 ? hostileUrl(i) : `/t/p/w500/person-${id}.svg`,
      bio: hostile && i % 3 === 0 ? hostileText(i + 1) : rng.chance(0.7) ? `Born in ${rng.int(1940, 2000)}, known for ${rng.pick(W.EN_ADJ).toLowerCase()} roles.` : '',
    });
  }

  const live = [];
  const radioCat = categories.live[0];
  for (let i = 0; i < sz.live; i++) {
    const id = ID_BASE.live + i;
    const radio = i === 2 || (i > 2 && rng.chance(0.03));
    const cat = radio ? radioCat : assignCategory(rng, categories.live.slice(1));
    const lang = langForCategory(cat, rng);
    let name;
    if (i % 97 === 5) name = W.PUNCT_TITLES[i % W.PUNCT_TITLES.length];
    else if (lang === 'ar') name = `${rng.pick(W.AR_CHANNEL_WORDS)} ${i + 1}`;
    else if (lang === 'fr') name = `${cat.name.split(' |')[0]} ${rng.pick(W.FR_CHANNEL_WORDS)} ${i + 1}`;
    else name = `${cat.name.split(' |')[0]} ${rng.pick(W.CHANNEL_WORDS)} ${i + 1}`;
    if (radio) name = `Radio ${rng.pick(W.CHANNEL_WORDS)} ${i + 1}`;
    else if (rng.chance(0.3)) name += rng.pick([' HD', ' FHD', ' 4K', ' SD']);
    if (hostile && i % 3 === 0) name = hostileText(i);
    const guide = i < sz.guideChannels;
    live.push({
      id,
      num: i + 1,
      name,
      categoryId: cat.id,
      lang,
      logo: hostile && i % 4 === 0 ? hostileUrl(i) : `/logos/${id}.svg`,
      epgId: guide ? `ch${id}.plim` : (i % 5 === 0 ? '' : `unknown${id}.plim`),
      guide,
      catchupDays: i < 2 ? 3 : (!radio && rng.chance(0.3) ? rng.int(1, 7) : 0),
      audio: i === 0 ? 'ac3' : i === 1 ? 'aac' : (rng.chance(0.25) ? 'ac3' : 'aac'),
      radio,
      altNames: lang === 'ar' ? [`Channel ${i + 1}`] : [],
      added: Math.floor((createdAt - rng.int(1, 900) * DAY) / 1000),
      updatedAt: updatedAtFor(rng, createdAt, i),
    });
  }

  const exts = ['mp4', 'mp4', 'mp4', 'mkv', 'mkv', 'm3u8'];
  const vod = [];
  for (let i = 0; i < sz.vod; i++) {
    const id = ID_BASE.vod + i;
    const cat = assignCategory(rng, categories.vod);
    const lang = langForCategory(cat, rng);
    let name = i % 53 === 7 ? W.PUNCT_TITLES[i % W.PUNCT_TITLES.length] : titleFor(rng, i, lang);
    if (hostile && i % 3 === 0) name = hostileText(i);
    const meta = metaFields(rng, cat, lang, hostile, i, createdAt);
    vod.push({
      id,
      kind: 'vod',
      name,
      categoryId: cat.id,
      logo: hostile && i % 4 === 0 ? hostileUrl(i) : `/t/p/w500/poster-${id}.svg`,
      backdrop: hostileBackdrop(rng.chance(0.8) ? `/t/p/w500/backdrop-${id}.svg` : null, hostile, i),
      durationSecs: rng.int(40, 175) * 60,
      ext: exts[i % exts.length],
      tmdbId: 500000 + i * 7,
      cast: rng.sample(persons, rng.int(2, 6)).map((p) => p.id),
      director: rng.pick(persons).id,
      trailer: rng.chance(0.5) ? randomVideoId(rng) : '',
      altNames: lang === 'ar' ? [`${rng.pick(W.EN_ADJ)} ${rng.pick(W.EN_NOUN)}`] : (rng.chance(0.1) ? [rng.pick(W.AR_TITLES)] : []),
      updatedAt: updatedAtFor(rng, createdAt, i),
      ...meta,
    });
  }

  const series = [];
  for (let i = 0; i < sz.series; i++) {
    const id = ID_BASE.series + i;
    const cat = assignCategory(rng, categories.series);
    const lang = langForCategory(cat, rng);
    let name = i % 41 === 3 ? W.PUNCT_TITLES[(i + 5) % W.PUNCT_TITLES.length] : titleFor(rng, i + 7, lang);
    if (hostile && i % 3 === 0) name = hostileText(i + 2);
    const meta = metaFields(rng, cat, lang, hostile, i, createdAt);
    const seasonCount = size === 'small' ? rng.int(1, 3) : rng.int(1, 6);
    const seasons = [];
    for (let s = 1; s <= seasonCount; s++) seasons.push(size === 'small' ? rng.int(2, 4) : rng.int(4, 12));
    const recentEp = rng.chance(0.2);
    series.push({
      id,
      kind: 'series',
      index: i,
      name,
      categoryId: cat.id,
      logo: hostile && i % 4 === 0 ? hostileUrl(i + 1) : `/t/p/w500/poster-${id}.svg`,
      backdrop: hostileBackdrop(rng.chance(0.8) ? `/t/p/w500/backdrop-${id}.svg` : null, hostile, i),
      seasonCount,
      seasons,
      ext: i % 4 === 3 ? 'mkv' : 'mp4',
      tmdbId: 900000 + i * 11,
      cast: rng.sample(persons, rng.int(2, 5)).map((p) => p.id),
      director: rng.pick(persons).id,
      trailer: rng.chance(0.4) ? randomVideoId(rng) : '',
      lastEpisodeAt: rng.chance(0.9) ? new Date(createdAt - (recentEp ? rng.int(0, 30) : rng.int(31, 900)) * DAY).toISOString() : null,
      altNames: lang === 'ar' ? [`${rng.pick(W.EN_ADJ)} ${rng.pick(W.EN_NOUN)}`] : [],
      updatedAt: updatedAtFor(rng, createdAt, i),
      ...meta,
    });
  }

  const reels = [];
  for (let i = 0; i < sz.reels; i++) {
    const fromSeries = i % 3 === 2 && series.length;
    const title = fromSeries ? series[(i * 7) % series.length] : vod[(i * 13) % vod.length];
    reels.push({
      id: i + 1,
      titleKind: fromSeries ? 'series' : 'vod',
      titleId: title.id,
      episodeId: fromSeries && i % 2 === 0 ? episodeId(title.index, 1, 1) : null,
      startSeconds: i % 4 === 0 ? 0 : rng.int(30, 3000) + 0.9,
      caption: hostile && i % 2 === 0 ? hostileText(i + 4) : (i % 3 === 0 ? title.name : `${rng.pick(W.EN_ADJ)} moment`),
      likes: i % 5 === 0 ? null : Math.floor(rng.next() ** 2 * 50000),
      subtitles: i % 2 === 0,
    });
  }

  const cat = {
    size, seed, hostile, createdAt, sizes: sz,
    categories, live, vod, series, persons, reels,
  };
  indexCatalog(cat);
  return cat;
}

function randomVideoId(rng) {
  const abc = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-';
  let s = '';
  for (let i = 0; i < 11; i++) s += abc[rng.int(0, abc.length - 1)];
  return s;
}

export function indexCatalog(cat) {
  cat.byKind = {
    live: new Map(cat.live.map((x) => [x.id, x])),
    vod: new Map(cat.vod.map((x) => [x.id, x])),
    series: new Map(cat.series.map((x) => [x.id, x])),
  };
  cat.catById = {};
  for (const kind of ['live', 'vod', 'series']) cat.catById[kind] = new Map(cat.categories[kind].map((c) => [c.id, c]));
  cat.personById = new Map(cat.persons.map((p) => [p.id, p]));
  cat.reelById = new Map(cat.reels.map((r) => [r.id, r]));
  cat.version = (cat.version || 0) + 1;
}

export function findEpisode(cat, id) {
  const d = decodeEpisodeId(id);
  if (!d) return null;
  const s = cat.series[d.seriesIndex];
  if (!s || d.season > s.seasonCount || d.ep > s.seasons[d.season - 1]) return null;
  return { series: s, season: d.season, ep: d.ep, id: Number(id) };
}
