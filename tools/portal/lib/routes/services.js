// Play grants and releases, usage events, problem reports, content requests,
// notifications and matches.
import { HttpError, noContent, ok, readJson } from '../http.js';
import { requireAccount } from './auth.js';
import { accountStore } from '../store.js';
import { findEpisode } from '../catalog/generate.js';
import { normalize } from './catalog.js';
import { createRng } from '../rng.js';
import { abs } from '../catalog/serialize.js';
import * as W from '../catalog/words.js';
import { hostileText } from '../catalog/hostile.js';
import { localDate } from '../tz.js';

export const REPORT_CATEGORIES = ['NO_SOUND', 'WRONG_AUDIO', 'SUBTITLES', 'BUFFERING', 'WRONG_EPISODE', 'MISSING_EPISODE', 'BAD_QUALITY', 'OTHER'];
export const VOD_VARIANTS = ['ts', 'fmp4', 'aes'];
const today = () => new Date().toISOString().slice(0, 10);

export function vodVariantFor(id) {
  return VOD_VARIANTS[Number(id) % VOD_VARIANTS.length];
}

function titleExists(cat, kind, id) {
  if (kind === 'live') return cat.byKind.live.get(id);
  if (kind === 'movie') return cat.byKind.vod.get(id);
  if (kind === 'episode') return findEpisode(cat, id);
  return null;
}

function requestDb(cat) {
  if (cat.requestDb) return cat.requestDb;
  const rng = createRng(cat.seed, 'request-db');
  const extra = [];
  for (let i = 0; i < 300; i++) {
    extra.push({
      type: i % 3 === 0 ? 'SERIES' : 'MOVIE',
      tmdbId: 700000 + i,
      name: cat.hostile && i % 10 === 0 ? hostileText(i) : `${rng.pick(W.EN_ADJ)} ${rng.pick(W.EN_NOUN)} ${rng.pick(['Returns', 'Rising', 'Chronicles', 'Story', ''])}`.trim(),
      year: rng.int(1970, 2026),
      posterUrl: `/t/p/w500/request-${700000 + i}.svg`,
    });
  }
  cat.requestDb = extra;
  return extra;
}

function matchesFor(cat, date, tz) {
  const rng = createRng(cat.seed, 'matches', date);
  const now = Math.floor(Date.now() / 1000);
  const isToday = date === today() || date === localDate(tz, Date.now());
  const base = Math.floor(Date.parse(`${date}T00:00:00Z`) / 1000);
  const kickoffs = isToday ? [now - 1800, now + 1200, now + 3 * 3600, now - 3 * 3600, now + 7 * 3600]
    : [base + 15 * 3600, base + 18 * 3600, base + 20 * 3600];
  const channels = cat.live.filter((c) => !c.radio).slice(0, 6);
  return kickoffs.map((kickoff, i) => {
    const [home, away] = rng.sample(W.TEAMS, 2);
    const status = kickoff > now ? 'upcoming' : kickoff + 6300 > now ? 'live' : 'finished';
    return {
      id: `m-${date}-${i + 1}`,
      status,
      kickoff,
      league: { name: rng.pick(W.LEAGUES) },
      home: { id: `t-${W.TEAMS.indexOf(home)}`, name: cat.hostile && i === 0 ? hostileText(i) : home },
      away: { id: `t-${W.TEAMS.indexOf(away)}`, name: away },
      score: status === 'upcoming' ? null : { home: rng.int(0, 3), away: rng.int(0, 3) },
      channels: i === 4 ? [] : [{ id: channels[i % channels.length].id, name: channels[i % channels.length].name }],
    };
  });
}

export function register(router, state) {
  const { app } = state.prefixes;

  router.add('POST', `${app}/play`, async (ctx) => {
    const acc = requireAccount(ctx);
    const body = await readJson(ctx);
    const { kind, purpose = 'play' } = body;
    const id = Number(body.id);
    if (!['live', 'movie', 'episode'].includes(kind) || !Number.isInteger(id)) throw new HttpError(400, 'BAD_REQUEST', 'kind and id are required');
    if (!['play', 'download'].includes(purpose)) throw new HttpError(400, 'BAD_REQUEST', 'purpose is play or download');
    if (purpose === 'download' && kind === 'live') throw new HttpError(400, 'BAD_REQUEST', 'channels cannot be downloaded');
    if (!titleExists(state.catalog, kind, id)) throw new HttpError(404, 'NOT_FOUND', 'no such title');
    const cred = state.auth.credentials(acc.code, acc.code);
    if (cred.deny) throw new HttpError(403, cred.deny, 'account refused');
    const edge = body.avoid === 'e1' ? 'e2' : 'e1';
    const other = edge === 'e1' ? 'e2' : 'e1';
    const { token, expiresAt } = state.auth.signGrant(acc, kind, id);
    const base = state.urls.https + state.prefixes.edge;
    const liveFile = state.settings.liveGrantFormat === 'ts' ? 'stream.ts' : 'index.m3u8';
    const address = (e) => (kind === 'live'
      ? `${base}/hls/${e}/live/${id}/${liveFile}?token=${token}`
      : `${base}/hls/${e}/${kind}/${id}/${vodVariantFor(id)}/master.m3u8?token=${token}`);
    state.grants.push({ account: acc.code, kind, id, purpose, deviceId: body.deviceId, profileId: body.profileId ?? null, edge, at: Date.now() });
    ok(ctx, { url: address(edge), fallback: address(other), expiresAt, edge, fallbackEdge: other });
  });

  router.add('POST', `${app}/play/release`, async (ctx) => {
    requireAccount(ctx);
    const body = await readJson(ctx);
    if (typeof body.url !== 'string') throw new HttpError(400, 'BAD_REQUEST', 'url is required');
    state.releases.push({ url: body.url, at: Date.now() });
    noContent(ctx);
  });

  router.add('POST', `${app}/events`, async (ctx) => {
    const acc = requireAccount(ctx);
    const body = await readJson(ctx);
    if (!Array.isArray(body.events) || body.events.length > 50) throw new HttpError(400, 'BAD_REQUEST', 'events: a list of at most 50');
    const store = accountStore(state, acc);
    for (const e of body.events) if (e && typeof e.name === 'string') store.events.push({ ...e, deviceId: body.deviceId });
    ok(ctx, { accepted: body.events.length });
  });

  router.add('POST', `${app}/reports`, async (ctx) => {
    const acc = requireAccount(ctx);
    const body = await readJson(ctx);
    if (!REPORT_CATEGORIES.includes(body.category)) throw new HttpError(400, 'BAD_CATEGORY', 'unknown category');
    if (acc.reportsBlocked) throw new HttpError(403, 'REPORTS_BLOCKED', 'reporting is disabled for this account');
    const store = accountStore(state, acc);
    const day = today();
    const n = store.reportsByDay.get(day) || 0;
    if (n >= 5) throw new HttpError(400, 'DAILY_LIMIT', 'five reports a day');
    store.reportsByDay.set(day, n + 1);
    state.reports.push({ account: acc.code, ...body, at: Date.now() });
    ok(ctx, { id: `r${state.reports.length}` }, 201);
  });

  router.add('GET', `${app}/requests/search`, async (ctx) => {
    requireAccount(ctx);
    const tokens = normalize(ctx.query.get('q')).split(' ').filter(Boolean);
    if (!tokens.length) { ok(ctx, []); return; }
    const cat = state.catalog;
    const hits = [];
    const consider = (t) => {
      if (hits.length < 20 && tokens.every((tk) => normalize(t.name).includes(tk))) hits.push({ ...t, posterUrl: abs(ctx.base, t.posterUrl) });
    };
    for (const v of cat.vod) { consider({ type: 'MOVIE', tmdbId: v.tmdbId, name: v.name, year: Number(v.year), posterUrl: v.logo }); if (hits.length >= 10) break; }
    for (const s of cat.series) { consider({ type: 'SERIES', tmdbId: s.tmdbId, name: s.name, year: Number(s.year), posterUrl: s.logo }); if (hits.length >= 14) break; }
    for (const t of requestDb(cat)) consider(t);
    ok(ctx, hits);
  });

  router.add('POST', `${app}/requests`, async (ctx) => {
    const acc = requireAccount(ctx);
    const body = await readJson(ctx);
    const type = typeof body.type === 'string' ? body.type : '';
    const name = typeof body.name === 'string' ? body.name.trim() : '';
    if (!type || !name) throw new HttpError(400, 'BAD_REQUEST', 'type and name are required');
    const cat = state.catalog;
    if (type !== 'LIVE') {
      const tmdbId = Number(body.tmdbId);
      const have = cat.vod.find((v) => v.tmdbId === tmdbId && !v.removed) || cat.series.find((s) => s.tmdbId === tmdbId && !s.removed);
      if (have) { ok(ctx, { available: true, streamId: have.id, name: have.name }); return; }
    }
    const store = accountStore(state, acc);
    if (store.requestDay === today()) throw new HttpError(400, 'DAILY_LIMIT', 'one request a day');
    store.requestDay = today();
    const merged = type !== 'LIVE' && Number(body.tmdbId) % 3 === 0;
    store.requests.unshift({
      id: `q${Date.now().toString(36)}`, title: name, year: body.year ?? null, posterUrl: body.posterUrl ?? null,
      requestCount: merged ? 4 : 1, status: 'OPEN', reply: null, createdAt: new Date().toISOString(), type,
    });
    ok(ctx, { merged });
  });

  router.add('GET', `${app}/requests/mine`, async (ctx) => {
    const acc = requireAccount(ctx);
    const store = accountStore(state, acc);
    const old = [
      { id: 'q-old-1', title: state.catalog.vod[0].name, year: Number(state.catalog.vod[0].year), posterUrl: abs(ctx.base, state.catalog.vod[0].logo), requestCount: 3, status: 'RESOLVED', reply: 'Added to the catalogue.', createdAt: new Date(Date.now() - 9 * 86400000).toISOString() },
      { id: 'q-old-2', title: 'Old Forgotten Film', year: 1961, posterUrl: null, requestCount: 1, status: 'REJECTED', reply: state.catalog.hostile ? hostileText(2) : 'No rights in your region.', createdAt: new Date(Date.now() - 20 * 86400000).toISOString() },
    ];
    ok(ctx, [...store.requests, ...old]);
  });

  router.add('GET', `${app}/notifications`, async (ctx) => {
    const acc = requireAccount(ctx);
    const store = accountStore(state, acc);
    const unread = ctx.query.get('unread') === '1';
    ok(ctx, store.notifications.filter((n) => !unread || !n.read).map(({ read, ...n }) => n));
  });

  router.add('POST', `${app}/notifications/:id/read`, async (ctx) => {
    const acc = requireAccount(ctx);
    const n = accountStore(state, acc).notifications.find((x) => x.id === ctx.params.id);
    if (!n) throw new HttpError(404, 'NOT_FOUND', 'no such notification');
    n.read = true;
    noContent(ctx);
  });

  router.add('GET', `${app}/matches`, async (ctx) => {
    requireAccount(ctx);
    const date = ctx.query.get('date') || localDate(state.settings.timezone, Date.now());
    if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) throw new HttpError(400, 'BAD_DATE', 'date is YYYY-MM-DD');
    ok(ctx, { matches: matchesFor(state.catalog, date, state.settings.timezone) });
  });
}
