// Reels: feed pages, liked clips, likes, watch reports and caption files.
import { HttpError, noContent, ok, readJson, send } from '../http.js';
import { requireAccount } from './auth.js';
import { accountStore } from '../store.js';
import { abs } from '../catalog/serialize.js';

const SUB_LANGS = [['ar', 'العربية'], ['en', 'English'], ['fr', 'Français']];

function profileKey(ctx) {
  return ctx.query.get('profileId') || 'main';
}

function clip(ctx, r, liked) {
  const cat = ctx.state.catalog;
  const t = r.titleKind === 'vod' ? cat.byKind.vod.get(r.titleId) : cat.byKind.series.get(r.titleId);
  const app = `${ctx.state.urls.https}${ctx.state.prefixes.app}`;
  return {
    id: r.id,
    url: `${ctx.state.urls.https}/media/reel.mp4?clip=${r.id}`,
    poster: abs(ctx.base, `/t/p/w500/reel-${r.id}.svg`),
    width: 360,
    height: 640,
    caption: r.caption,
    likes: r.likes == null ? null : r.likes + (liked ? 1 : 0),
    liked,
    subtitles: r.subtitles ? SUB_LANGS.map(([lang, label]) => ({ lang, label, url: `${app}/reels/${r.id}/subtitles/${lang}.vtt` })) : [],
    title: t ? { id: t.id, kind: r.titleKind, name: t.name, episodeId: r.episodeId, startSeconds: r.startSeconds } : undefined,
  };
}

export function register(router, state) {
  const { app } = state.prefixes;
  const session = (ctx) => {
    const acc = requireAccount(ctx);
    const store = accountStore(state, acc);
    const key = profileKey(ctx);
    if (!store.likes.has(key)) store.likes.set(key, new Map());
    const profile = store.profiles.find((p) => p.id === key);
    return { store, likes: store.likes.get(key), kids: Boolean(profile?.isKids), key };
  };
  const limitOf = (ctx) => Math.min(Math.max(Number(ctx.query.get('limit')) || 10, 1), 50);

  router.add('GET', `${app}/reels/feed`, async (ctx) => {
    const { store, likes, kids, key } = session(ctx);
    if (kids) { ok(ctx, { items: [], nextCursor: null }); return; }
    const start = Math.max(0, Number(ctx.query.get('cursor')) || 0);
    const skip = new Set(store.notInterested.filter((n) => n.profile === key).map((n) => n.titleId));
    const all = state.catalog.reels.filter((r) => !skip.has(r.titleId));
    const page = all.slice(start, start + limitOf(ctx));
    const next = start + page.length;
    ok(ctx, { items: page.map((r) => clip(ctx, r, likes.has(r.id))), nextCursor: next < all.length ? String(next) : null });
  });

  router.add('GET', `${app}/reels/liked`, async (ctx) => {
    const { likes, kids } = session(ctx);
    if (kids) { ok(ctx, { items: [], nextBefore: null }); return; }
    const before = Number(ctx.query.get('before')) || Infinity;
    const liked = [...likes.entries()].sort((a, b) => b[1] - a[1]).filter(([, at]) => at < before);
    const page = liked.slice(0, limitOf(ctx));
    const more = liked.length > page.length;
    ok(ctx, {
      items: page.map(([id]) => clip(ctx, state.catalog.reelById.get(id), true)),
      nextBefore: more ? String(page[page.length - 1][1]) : null,
    });
  });

  const reelOf = (ctx) => {
    const r = state.catalog.reelById.get(Number(ctx.params.id));
    if (!r) throw new HttpError(404, 'NOT_FOUND', 'no such clip');
    return r;
  };

  router.add(['PUT', 'DELETE'], `${app}/reels/:id/like`, async (ctx) => {
    const { likes } = session(ctx);
    const r = reelOf(ctx);
    if (ctx.method === 'PUT') { if (!likes.has(r.id)) likes.set(r.id, Date.now() + likes.size / 1000); } else likes.delete(r.id);
    const liked = likes.has(r.id);
    ok(ctx, { liked, likes: r.likes == null ? null : r.likes + (liked ? 1 : 0) });
  });

  router.add('POST', `${app}/reels/:id/watch`, async (ctx) => {
    const { store } = session(ctx);
    const r = reelOf(ctx);
    const body = await readJson(ctx);
    if (!Number.isFinite(body.watchedMs)) throw new HttpError(400, 'BAD_REQUEST', 'watchedMs is required');
    store.watches.push({ id: r.id, ...body });
    noContent(ctx);
  });

  router.add('POST', `${app}/reels/:id/not-interested`, async (ctx) => {
    const { store, key } = session(ctx);
    const r = reelOf(ctx);
    store.notInterested.push({ profile: key, titleId: r.titleId });
    noContent(ctx);
  });

  router.add('GET', `${app}/reels/:id/subtitles/:file`, async (ctx) => {
    session(ctx);
    const r = reelOf(ctx);
    const lang = ctx.params.file.replace(/\.vtt$/, '');
    if (!r.subtitles || !SUB_LANGS.some(([l]) => l === lang)) throw new HttpError(404, 'NOT_FOUND', 'no such caption track');
    const line = { ar: 'مرحبا', en: 'Hello there', fr: 'Bonjour' }[lang];
    const text = `WEBVTT\n\n00:00:00.500 --> 00:00:02.500\n${line} (${r.id})\n\n00:00:03.000 --> 00:00:05.500\n${state.catalog.hostile ? '<script>window.__pwned=1</script>' : r.caption}\n`;
    send(ctx, 200, text, { 'Content-Type': 'text/vtt; charset=utf-8' });
  });
}
