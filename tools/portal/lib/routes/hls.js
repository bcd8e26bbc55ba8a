// Signed play addresses: "/hls/<edge>/..." with a grant in the "token" query.
import { HttpError, sendFile } from '../http.js';
import { typeOf } from '../media/service.js';
import { deny, livePlaylist, openConnection, pacedLive, readText, sendLiveSegment, sendPlaylist } from '../media/deliver.js';
import { VOD_VARIANTS } from './services.js';

const EDGES = new Set(['e1', 'e2']);

export function register(router, state) {
  const { media, auth } = state;

  // -> the grant, or null after a refusal
  const grantFor = (ctx, kind, id) => {
    if (!EDGES.has(ctx.params.edge)) throw new HttpError(404, 'NOT_FOUND', 'unknown edge');
    const token = ctx.query.get('token') || '';
    const g = ctx.fault?.expiredToken ? { deny: 'token_expired', status: 401 } : auth.verifyGrant(token);
    if (g.deny) { deny(ctx, g.deny, g.status); return null; }
    if (g.kind !== kind || g.id !== id) { deny(ctx, 'forbidden', 403); return null; }
    const cred = auth.credentials(g.account.code, g.account.code);
    if (cred.deny) { deny(ctx, cred.deny, cred.status); return null; }
    if (ctx.entry) ctx.entry.account = g.account.code;
    return { ...g, token };
  };

  router.add('GET', `${state.prefixes.edge}/hls/:edge/live/:id/:file`, async (ctx) => {
    const id = Number(ctx.params.id);
    const g = grantFor(ctx, 'live', id);
    if (!g) return;
    const ch = state.catalog.byKind.live.get(id);
    if (!ch) throw new HttpError(404, 'NOT_FOUND', 'no such channel');
    const timeline = await media.channelTimeline(ch);
    if (ctx.params.file === 'index.m3u8') {
      sendPlaylist(ctx, livePlaylist(timeline, (n) => `${n}.ts`), `token=${encodeURIComponent(g.token)}`);
      return;
    }
    if (ctx.params.file === 'stream.ts') {
      if (!openConnection(ctx, g.account)) return;
      await pacedLive(ctx, timeline, ch);
      return;
    }
    const m = /^(-?\d+)\.ts$/.exec(ctx.params.file);
    if (!m) throw new HttpError(404, 'NOT_FOUND', 'no such segment');
    sendLiveSegment(ctx, timeline, Number(m[1]));
  });

  router.add('GET', `${state.prefixes.edge}/hls/:edge/:kind/:id/:variant/*rest`, async (ctx) => {
    const { kind, variant, rest } = ctx.params;
    const id = Number(ctx.params.id);
    if (!['movie', 'episode'].includes(kind) || !VOD_VARIANTS.includes(variant)) throw new HttpError(404, 'NOT_FOUND', 'no such stream');
    const g = grantFor(ctx, kind, id);
    if (!g) return;
    const file = await media.vodFile(variant, rest);
    if (!file) throw new HttpError(404, 'NOT_FOUND', 'no such file');
    if (file.endsWith('.m3u8')) sendPlaylist(ctx, await readText(file), `token=${encodeURIComponent(g.token)}`);
    else await sendFile(ctx, file, typeOf(file), { etagSuffix: ctx.fault?.etagSuffix });
  });
}
