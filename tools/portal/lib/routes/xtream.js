// Xtream player API: account information, categories, lists, details and guide tables.
import { HttpError, json, sendBuffer } from '../http.js';
import * as S from '../catalog/serialize.js';
import { programmes } from '../catalog/schedule.js';
import { localString } from '../tz.js';

const STATUS_TEXT = { active: 'Active', expired: 'Expired', disabled: 'Disabled', banned: 'Banned', inactive: 'Inactive' };

export function accountInfo(state, acc, user, pass, now = Date.now()) {
  const tz = state.settings.timezone;
  const expired = acc.expDate <= now && acc.status === 'active';
  return {
    user_info: {
      username: user,
      password: pass,
      message: 'Welcome to Plim TV',
      auth: acc.status === 'banned' ? 0 : 1,
      status: expired ? 'Expired' : STATUS_TEXT[acc.status],
      exp_date: String(Math.floor(acc.expDate / 1000)),
      is_trial: '0',
      active_cons: String(state.connections.get(acc.id) || 0),
      created_at: String(Math.floor(acc.createdAt / 1000)),
      max_connections: String(acc.maxConnections),
      allowed_output_formats: ['m3u8', 'ts'],
    },
    server_info: {
      url: state.host,
      port: String(state.ports.http),
      https_port: String(state.ports.https),
      server_protocol: 'http',
      rtmp_port: '0',
      timezone: tz,
      timestamp_now: Math.floor(now / 1000),
      // A server whose wall clock is off reports it in time_now only.
      time_now: localString(tz, now + (state.settings.clockSkewSeconds || 0) * 1000),
    },
  };
}

const b64 = (s) => Buffer.from(String(s), 'utf8').toString('base64');

export function listing(state, ch, p, i, now = Date.now()) {
  const tz = state.settings.timezone;
  const archived = ch.catchupDays > 0 && p.stop <= now && p.start >= now - ch.catchupDays * 86400000;
  return {
    id: String(p.start / 1000 + i),
    epg_id: String(ch.id),
    title: b64(p.title),
    lang: ch.lang,
    start: localString(tz, p.start),
    end: localString(tz, p.stop),
    description: b64(p.desc),
    channel_id: ch.epgId,
    start_timestamp: String(p.start / 1000),
    stop_timestamp: String(p.stop / 1000),
    now_playing: p.start <= now && p.stop > now ? 1 : 0,
    has_archive: archived ? 1 : 0,
  };
}

function cachedList(state, key, build) {
  const cat = state.catalog;
  if (!cat.xtreamCache || cat.xtreamCache.version !== cat.version) cat.xtreamCache = { version: cat.version, map: new Map() };
  let buf = cat.xtreamCache.map.get(key);
  if (!buf) {
    buf = Buffer.from(JSON.stringify(build()));
    cat.xtreamCache.map.set(key, buf);
  }
  return buf;
}

export function register(router, state) {
  const { qzApi } = state.prefixes;

  router.add(['GET', 'POST'], qzApi, async (ctx) => {
    const q = ctx.query;
    const user = q.get('username') || '';
    const pass = q.get('password') || '';
    const action = q.get('action') || '';
    const cred = state.auth.credentials(user, pass);
    if (!cred.account || (cred.deny && cred.status === 401)) {
      json(ctx, action ? 401 : 200, { user_info: { auth: 0 } });
      return;
    }
    const acc = cred.account;
    if (!action || action === 'get_account_info') {
      json(ctx, 200, accountInfo(state, acc, user, pass));
      return;
    }
    if (cred.deny) throw new HttpError(403, cred.deny, 'account refused');
    const cat = state.catalog;
    const base = ctx.base;
    const meta = state.settings.xtreamMetadata;
    const catId = q.get('category_id');
    const send = (key, build) => sendBuffer(ctx, cachedList(state, `${key}|${base}|${meta}|${catId || ''}`, build), { type: 'application/json; charset=utf-8' });
    const visible = (list) => list.filter((x) => !x.removed && (!catId || x.categoryId === catId));
    const cats = (kind) => cat.categories[kind].map((c) => ({ category_id: c.id, category_name: c.name, parent_id: 0 }));
    const channel = () => {
      const ch = cat.byKind.live.get(Number(q.get('stream_id')));
      if (!ch || ch.removed) throw new HttpError(404, 'NOT_FOUND', 'no such channel');
      return ch;
    };

    switch (action) {
      case 'get_live_categories': return send('lc', () => cats('live'));
      case 'get_vod_categories': return send('vc', () => cats('vod'));
      case 'get_series_categories': return send('sc', () => cats('series'));
      case 'get_live_streams': return send('ls', () => visible(cat.live).map((c) => S.xtreamLive(c, base)));
      case 'get_vod_streams': return send('vs', () => visible(cat.vod).map((v, i) => S.xtreamVod(v, base, meta, i + 1)));
      case 'get_series': return send('ss', () => visible(cat.series).map((s, i) => S.xtreamSeries(s, base, meta, i + 1, cat)));
      case 'get_vod_info': {
        const v = cat.byKind.vod.get(Number(q.get('vod_id')));
        if (!v || v.removed) throw new HttpError(404, 'NOT_FOUND', 'no such film');
        return json(ctx, 200, S.xtreamVodInfo(cat, v, base));
      }
      case 'get_series_info': {
        const s = cat.byKind.series.get(Number(q.get('series_id') || q.get('series')));
        if (!s || s.removed) throw new HttpError(404, 'NOT_FOUND', 'no such series');
        return json(ctx, 200, S.xtreamSeriesInfo(cat, s, base));
      }
      case 'get_short_epg': {
        const ch = channel();
        const limit = Math.min(Math.max(Number(q.get('limit')) || 4, 1), 100);
        const now = Date.now();
        const list = programmes(cat, ch, now, now + 2 * 86400000).slice(0, limit);
        return json(ctx, 200, { epg_listings: list.map((p, i) => listing(state, ch, p, i, now)) });
      }
      case 'get_simple_data_table':
      case 'get_simple_date_table': {
        const ch = channel();
        const now = Date.now();
        const back = Math.max(ch.catchupDays, 1) * 86400000;
        const list = programmes(cat, ch, now - back, now + 36 * 3600000).filter((p) => p.start >= now - back);
        return json(ctx, 200, { epg_listings: list.map((p, i) => listing(state, ch, p, i, now)) });
      }
      default:
        throw new HttpError(400, 'UNKNOWN_ACTION', `unknown action "${action}"`);
    }
  });
}

