// Xtream stream addresses: live, films, episodes and the two archive forms.
import { HttpError, send, sendFile } from '../http.js';
import { findEpisode } from '../catalog/generate.js';
import { parseLocal } from '../tz.js';
import { typeOf, withQuery } from '../media/service.js';
import {
  archivePlaylist, deny, livePlaylist, openConnection, pacedLive, readText, sendArchive, sendLiveSegment, sendPlaylist,
} from '../media/deliver.js';

const splitFile = (file) => {
  const m = /^(\d+)(?:\.([A-Za-z0-9]+))?$/.exec(file);
  return m ? { id: Number(m[1]), ext: (m[2] || '').toLowerCase() } : null;
};

export function register(router, state) {
  const { edge } = state.prefixes;
  const { media, auth } = state;

  // -> account, or null when a refusal was sent
  const authorize = (ctx, user, pass) => {
    const cred = auth.credentials(user, pass);
    if (cred.deny) { deny(ctx, cred.deny, cred.status); return null; }
    if (ctx.entry) ctx.entry.account = cred.account.code;
    return cred.account;
  };
  const channelOf = (id) => {
    const ch = state.catalog.byKind.live.get(id);
    if (!ch || ch.removed) throw new HttpError(404, 'NOT_FOUND', 'no such channel');
    return ch;
  };

  router.add('GET', `${edge}/live/:u/:p/:file`, async (ctx) => {
    const f = splitFile(ctx.params.file);
    if (!f) throw new HttpError(404, 'NOT_FOUND', 'no such stream');
    const acc = authorize(ctx, ctx.params.u, ctx.params.p);
    if (!acc) return;
    const ch = channelOf(f.id);
    const timeline = await media.channelTimeline(ch);
    if (f.ext === 'm3u8') {
      sendPlaylist(ctx, livePlaylist(timeline, (g) => `${f.id}/${g}.ts`));
      return;
    }
    if (f.ext && f.ext !== 'ts') throw new HttpError(404, 'NOT_FOUND', `no ${f.ext} output`);
    if (!openConnection(ctx, acc)) return;
    await pacedLive(ctx, timeline, ch);
  });

  router.add('GET', `${edge}/live/:u/:p/:id/:seg`, async (ctx) => {
    if (!authorize(ctx, ctx.params.u, ctx.params.p)) return;
    const ch = channelOf(Number(ctx.params.id));
    const m = /^(-?\d+)\.ts$/.exec(ctx.params.seg);
    if (!m) throw new HttpError(404, 'NOT_FOUND', 'no such segment');
    sendLiveSegment(ctx, await media.channelTimeline(ch), Number(m[1]));
  });

  const vodRoutes = (kind) => {
    const exists = (id) => (kind === 'movie' ? state.catalog.byKind.vod.get(id) : findEpisode(state.catalog, id));
    router.add('GET', `${edge}/${kind}/:u/:p/:file`, async (ctx) => {
      const f = splitFile(ctx.params.file);
      if (!f) throw new HttpError(404, 'NOT_FOUND', 'no such title');
      const acc = authorize(ctx, ctx.params.u, ctx.params.p);
      if (!acc) return;
      const title = exists(f.id);
      if (!title || title.removed) throw new HttpError(404, 'NOT_FOUND', 'no such title');
      if (ctx.fault?.connectionLimit != null && !openConnection(ctx, acc)) return;
      if (f.ext === 'm3u8') {
        const file = await media.vodFile('ts', 'master.m3u8');
        sendPlaylist(ctx, withQuery(await readText(file), '', `${f.id}/`));
        return;
      }
      const name = f.ext === 'mp4' ? 'movie.mp4' : f.ext === 'mkv' ? (f.id % 2 ? 'movie-hevc.mkv' : 'movie.mkv') : null;
      if (!name) throw new HttpError(404, 'NOT_FOUND', `no ${f.ext || 'plain'} version of this title`);
      await sendFile(ctx, await media.file(name), typeOf(name), { etagSuffix: ctx.fault?.etagSuffix });
    });
    router.add('GET', `${edge}/${kind}/:u/:p/:id/*rest`, async (ctx) => {
      if (!authorize(ctx, ctx.params.u, ctx.params.p)) return;
      if (!exists(Number(ctx.params.id))) throw new HttpError(404, 'NOT_FOUND', 'no such title');
      const file = await media.vodFile('ts', ctx.params.rest);
      if (!file) throw new HttpError(404, 'NOT_FOUND', 'no such file');
      if (file.endsWith('.m3u8')) sendPlaylist(ctx, await readText(file));
      else await sendFile(ctx, file, typeOf(file));
    });
  };
  vodRoutes('movie');
  vodRoutes('series');

  // -> { ch, timeline, g0, g1 } or null after a refusal
  const archive = async (ctx, { user, pass, id, start, duration }) => {
    const acc = authorize(ctx, user, pass);
    if (!acc) return null;
    const ch = channelOf(Number(id));
    if (!ch.catchupDays) throw new HttpError(404, 'NO_ARCHIVE', 'this channel has no archive');
    // A server whose wall clock is ahead names its recordings by that clock.
    const from = parseLocal(state.settings.timezone, start) - (state.settings.clockSkewSeconds || 0) * 1000;
    const minutes = Number(duration);
    if (!Number.isFinite(from) || !Number.isInteger(minutes) || minutes < 1 || minutes > 1440) {
      throw new HttpError(400, 'BAD_REQUEST', 'start is YYYY-MM-DD:HH-MM and duration a number of minutes');
    }
    const now = Date.now();
    if (from < now - ch.catchupDays * 86400000 || from >= now) throw new HttpError(404, 'OUT_OF_WINDOW', 'outside the archive window');
    const timeline = await media.channelTimeline(ch);
    const g0 = timeline.gAt(from);
    const g1 = Math.min(Math.ceil(Math.min(from + minutes * 60000, now) / timeline.segMs), timeline.gAt(now));
    if (g1 <= g0) throw new HttpError(404, 'OUT_OF_WINDOW', 'nothing recorded yet');
    return { acc, ch, timeline, g0, g1 };
  };

  router.add('GET', `${edge}/timeshift/:u/:p/:dur/:start/:file`, async (ctx) => {
    const f = splitFile(ctx.params.file);
    if (!f) throw new HttpError(404, 'NOT_FOUND', 'no such stream');
    const a = await archive(ctx, { user: ctx.params.u, pass: ctx.params.p, id: f.id, start: ctx.params.start, duration: ctx.params.dur });
    if (!a) return;
    if (f.ext === 'm3u8') {
      sendPlaylist(ctx, archivePlaylist(a.timeline, a.g0, a.g1, (g) => `${f.id}/${g - a.g0}.ts`));
      return;
    }
    if (!openConnection(ctx, a.acc)) return;
    await sendArchive(ctx, a.timeline, a.g0, a.g1, a.ch);
  });

  router.add('GET', `${edge}/timeshift/:u/:p/:dur/:start/:id/:seg`, async (ctx) => {
    const a = await archive(ctx, { user: ctx.params.u, pass: ctx.params.p, id: ctx.params.id, start: ctx.params.start, duration: ctx.params.dur });
    if (!a) return;
    const j = /^(\d+)\.ts$/.exec(ctx.params.seg);
    if (!j || a.g0 + Number(j[1]) >= a.g1) throw new HttpError(404, 'NOT_FOUND', 'no such segment');
    send(ctx, 200, a.timeline.segment(a.g0 + Number(j[1]), a.g0), { 'Content-Type': 'video/mp2t' });
  });

  router.add('GET', `${edge}/streaming/timeshift.php`, async (ctx) => {
    const q = ctx.query;
    const a = await archive(ctx, {
      user: q.get('username') || '', pass: q.get('password') || '', id: q.get('stream'), start: q.get('start') || '', duration: q.get('duration'),
    });
    if (!a) return;
    if (!openConnection(ctx, a.acc)) return;
    await sendArchive(ctx, a.timeline, a.g0, a.g1, a.ch);
  });
}
