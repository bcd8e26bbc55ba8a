// Portal catalogue routes: categories, delta sync, entitled ids, search,
// rows, collections, people and the now/next guide.
import { HttpError, json, ok } from '../http.js';
import { requireAccount } from './auth.js';
import { abs, portalItem } from '../catalog/serialize.js';
import { nowNext } from '../catalog/schedule.js';
import { accountStore } from '../store.js';
import { createRng } from '../rng.js';

const KINDS = ['live', 'vod', 'series'];
const FIRST_CURSOR = '1970-01-01T00:00:00.000Z|0';

export function normalize(text) {
  return String(text || '').toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '')
    .replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
}

function memo(cat, key, build) {
  cat.memo = cat.memo && cat.memo.version === cat.version ? cat.memo : { version: cat.version };
  if (!(key in cat.memo)) cat.memo[key] = build();
  return cat.memo[key];
}

function entitled(cat, kind) {
  return cat[kind].filter((x) => !x.removed);
}

function syncOrder(cat) {
  return memo(cat, 'sync', () => {
    const all = [];
    for (const kind of KINDS) for (const x of entitled(cat, kind)) all.push({ kind, x });
    all.sort((a, b) => a.x.updatedAt - b.x.updatedAt || a.x.id - b.x.id);
    return all;
  });
}

function parseCursor(text) {
  const [iso, n] = String(text || FIRST_CURSOR).split('|');
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) throw new HttpError(400, 'BAD_CURSOR', 'cursor is "<ISO time>|<number>"');
  return { t, n: Number(n) || 0 };
}

function profileOf(ctx, store) {
  const id = ctx.query.get('profileId');
  return id ? store.profiles.find((p) => p.id === id) || null : null;
}

function kidsFilter(cat, profile) {
  if (!profile?.isKids) return () => true;
  return (kind, x) => cat.catById[kind].get(x.categoryId)?.isKids;
}

function ranked(list, score, n) {
  return list.map((x) => [x, score(x)]).filter(([, s]) => s > 0).sort((a, b) => b[1] - a[1]).slice(0, n).map(([x]) => x);
}

function collections(cat) {
  return memo(cat, 'collections', () => {
    const rng = createRng(cat.seed, cat.size, 'collections');
    const count = Math.max(3, Math.floor(cat.vod.length / 150));
    const out = [];
    for (let i = 0; i < count; i++) {
      const films = rng.sample(cat.vod, rng.int(2, 6)).map((f) => f.id);
      if (i === 1) films.splice(1, films.length - 1, films[0]); // the same film twice
      out.push({
        id: String(i + 1),
        name: cat.hostile && i === 0 ? '<b onmouseover=window.__pwned=1>Saga</b>' : `Saga ${i + 1}`,
        nameAr: `سلسلة ${i + 1}`,
        nameFr: `Saga n°${i + 1}`,
        poster: i % 3 === 0 ? null : `/t/p/w500/collection-${i + 1}.svg`,
        backdrop: i % 2 === 0 ? `/t/p/w500/collection-backdrop-${i + 1}.svg` : null,
        items: films,
      });
    }
    return out;
  });
}

function filmography(cat) {
  return memo(cat, 'people', () => {
    const map = new Map();
    const add = (pid, key, entry) => {
      if (!map.has(pid)) map.set(pid, { movies: [], series: [] });
      map.get(pid)[key].push(entry);
    };
    for (const v of cat.vod) for (const pid of new Set([...v.cast, v.director])) add(pid, 'movies', v);
    for (const s of cat.series) for (const pid of new Set([...s.cast, s.director])) add(pid, 'series', s);
    return map;
  });
}

export function register(router, state) {
  const { app, people } = state.prefixes;
  const cat = () => state.catalog;

  router.add('GET', `${app}/categories`, async (ctx) => {
    requireAccount(ctx);
    const c = cat();
    const out = {};
    for (const kind of KINDS) out[kind] = c.categories[kind].map(({ id, name, nameAr, isKids }) => ({ id, name, nameAr, isKids }));
    ok(ctx, out);
  });

  router.add('GET', `${app}/sync`, async (ctx) => {
    requireAccount(ctx);
    const { t, n } = parseCursor(ctx.query.get('cursor'));
    const limit = Math.min(Math.max(Number(ctx.query.get('limit')) || 500, 1), 2000);
    const order = syncOrder(cat());
    let lo = 0, hi = order.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const x = order[mid].x;
      if (x.updatedAt < t || (x.updatedAt === t && x.id <= n)) lo = mid + 1; else hi = mid;
    }
    const page = order.slice(lo, lo + limit);
    const last = page[page.length - 1];
    ok(ctx, {
      items: page.map(({ kind, x }) => ({ ...portalItem(kind, x, ctx.base), updatedAt: new Date(x.updatedAt).toISOString() })),
      nextCursor: last ? `${new Date(last.x.updatedAt).toISOString()}|${last.x.id}` : null,
      done: lo + limit >= order.length,
    });
  });

  router.add('GET', `${app}/ids`, async (ctx) => {
    requireAccount(ctx);
    const c = cat();
    ok(ctx, memo(c, 'ids', () => KINDS.flatMap((k) => entitled(c, k).map((x) => x.id))));
  });

  router.add('GET', `${app}/search`, async (ctx) => {
    const acc = requireAccount(ctx);
    const c = cat();
    const tokens = normalize(ctx.query.get('q')).split(' ').filter(Boolean);
    const limit = Math.min(Math.max(Number(ctx.query.get('limit')) || 50, 1), 200);
    if (!tokens.length) { ok(ctx, { items: [] }); return; }
    const allowed = kidsFilter(c, profileOf(ctx, accountStore(state, acc)));
    const items = [];
    for (const kind of KINDS) {
      for (const x of entitled(c, kind)) {
        if (items.length >= limit) break;
        const text = normalize([x.name, ...(x.altNames || [])].join(' '));
        if (!tokens.every((tk) => text.includes(tk)) || !allowed(kind, x)) continue;
        items.push({
          kind, id: x.id, name: x.name, logo: abs(ctx.base, x.logo), year: x.year ?? null,
          seasonCount: x.seasonCount ?? null, audioLangs: x.audioLangs ?? [], subLangs: x.subLangs ?? [],
        });
      }
    }
    ok(ctx, { items });
  });

  router.add('GET', `${app}/rows`, async (ctx) => {
    const acc = requireAccount(ctx);
    const c = cat();
    const limit = Math.min(Math.max(Number(ctx.query.get('limit')) || 30, 1), 100);
    const allowed = kidsFilter(c, profileOf(ctx, accountStore(state, acc)));
    const titles = [...entitled(c, 'vod').map((x) => ['vod', x]), ...entitled(c, 'series').map((x) => ['series', x])]
      .filter(([k, x]) => allowed(k, x));
    const pick = (score) => ranked(titles, ([, x]) => score(x), limit);
    const rows = [
      { key: 'trending', title: 'Trending now', list: pick((x) => x.popularity) },
      { key: 'top_rated', title: 'Top rated', list: pick((x) => (x.voteCount >= 2000 ? Number(x.rating) : 0)) },
      { key: 'new_releases', title: 'Recently added', list: pick((x) => x.added) },
      { key: 'most_watched', title: 'Most watched', list: pick((x) => x.voteCount) },
    ].map((r) => {
      const row = { key: r.key, v: 2, kind: 'ranked', title: r.title, items: r.list.map(([, x]) => x.id) };
      if (ctx.query.get('items') === '1') {
        row.entries = r.list.map(([kind, x]) => ({ kind, id: x.id, name: x.name, logo: abs(ctx.base, x.logo), rating: x.rating, year: x.year }));
      }
      return row;
    });
    const now = Math.floor(Date.now() / 1000);
    const films = titles.filter(([k]) => k === 'vod').slice(0, 12).map(([, x]) => ({ id: x.id }));
    rows.push(
      { kind: 'editorial', key: 'pick', title: "Tonight's pick", note: c.hostile ? '<img src=x onerror=window.__pwned=1>' : 'Chosen by our editors', items: films.slice(0, 1), from: now - 3600, to: now + 86400 },
      { kind: 'editorial', key: 'pick', title: 'Yesterday', note: null, items: films.slice(1, 2), from: now - 3 * 86400, to: now - 86400 },
      { kind: 'editorial', key: 'shelf:weekend', title: 'Weekend marathon', note: null, items: films.slice(2, 12), from: now - 86400, to: now + 7 * 86400 },
    );
    ok(ctx, rows);
  });

  router.add('GET', `${app}/movie-series`, async (ctx) => {
    requireAccount(ctx);
    ok(ctx, collections(cat()).map((x) => ({ ...x, poster: abs(ctx.base, x.poster), backdrop: abs(ctx.base, x.backdrop) })));
  });

  router.add('GET', `${app}/epg/now`, async (ctx) => {
    requireAccount(ctx);
    const c = cat();
    const ids = String(ctx.query.get('ids') || '').split(',').filter(Boolean).map(Number);
    if (ids.length > 300) throw new HttpError(400, 'TOO_MANY_IDS', 'at most 300 ids');
    const slot = (p) => p && { title: p.title, start: new Date(p.start).toISOString(), end: new Date(p.stop).toISOString() };
    const items = [];
    for (const id of ids) {
      const ch = c.byKind.live.get(id);
      if (!ch || !ch.guide) continue;
      const nn = nowNext(c, ch);
      items.push({ id, now: slot(nn.now), next: slot(nn.next) });
    }
    ok(ctx, items);
  });

  router.add('GET', people, async (ctx) => {
    const cred = state.auth.credentials(ctx.query.get('username'), ctx.query.get('password'));
    if (!cred.account || cred.deny) throw new HttpError(cred.status || 401, cred.deny || 'unauthorized', 'credentials refused');
    const c = cat();
    const id = Number(ctx.query.get('id'));
    const p = c.personById.get(id);
    if (!p) throw new HttpError(404, 'NOT_FOUND', 'no such person');
    const f = filmography(c).get(id) || { movies: [], series: [] };
    json(ctx, 200, {
      id: p.id,
      name: p.name,
      photo: abs(ctx.base, p.photo),
      bio: p.bio,
      movies: f.movies.filter((x) => !x.removed).map((x) => ({ stream_id: x.id, name: x.name, year: x.year })),
      series: f.series.filter((x) => !x.removed).map((x) => ({ series_id: x.id, name: x.name, year: x.year })),
    });
  });
}
