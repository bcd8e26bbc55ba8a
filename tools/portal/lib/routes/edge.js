// Stream-host extras and small documents: quality reports, peer-loader
// routes, images, the site page, the minimum version and the update feed.
import { HttpError, json, noContent, readBody, send, sendBuffer, sendFile } from '../http.js';
import { typeOf } from '../media/service.js';
import { hash32 } from '../rng.js';
import { vodVariantFor } from './services.js';

const PUBLIC_MEDIA = ['movie.mp4', 'movie.mkv', 'movie-hevc.mkv', 'reel.mp4'];
const PALETTE = ['#e0529c', '#7c4dff', '#00a3a3', '#ff6b8b', '#3d5afe', '#ff9f1c', '#2ec4b6', '#5e60ce', '#f4a261', '#00b894'];

function svg(name, size) {
  const wide = /backdrop/.test(name);
  const [w, h] = name.startsWith('logo') ? [256, 256] : wide ? [1280, 720] : [Math.max(92, Number(size.replace(/\D/g, '')) || 500), 0];
  const height = h || Math.round(w * 1.5);
  const color = PALETTE[hash32(name) % PALETTE.length];
  const label = name.replace(/\.svg$/, '').replace(/[^A-Za-z0-9-]/g, '').slice(-16);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${height}" viewBox="0 0 ${w} ${height}">`
    + `<rect width="100%" height="100%" fill="${color}"/>`
    + `<text x="50%" y="50%" fill="#ffffff" font-family="sans-serif" font-size="${Math.round(w / 10)}" text-anchor="middle">${label}</text></svg>`;
}

export function register(router, state) {
  const { edge, site, minVersion, updateFeed } = state.prefixes;

  const image = (prefix) => async (ctx) => {
    const name = ctx.params.name;
    if (!/^[A-Za-z0-9_.-]+\.svg$/.test(name)) throw new HttpError(404, 'NOT_FOUND', 'no such image');
    sendBuffer(ctx, Buffer.from(svg(`${prefix}${name}`, ctx.params.size || 'w500')), {
      type: 'image/svg+xml', etag: `"img-${hash32(name)}"`, headers: { 'Cache-Control': 'max-age=86400' },
    });
  };
  router.add('GET', `${edge}/t/p/:size/:name`, image(''));
  router.add('GET', `${edge}/logos/:name`, image('logo-'));

  // Plain media files without credentials (reel clips, manual checks).
  router.add('GET', `${edge}/media/:name`, async (ctx) => {
    if (!PUBLIC_MEDIA.includes(ctx.params.name)) throw new HttpError(404, 'NOT_FOUND', 'no such file');
    await sendFile(ctx, await state.media.file(ctx.params.name), typeOf(ctx.params.name), { etagSuffix: ctx.fault?.etagSuffix });
  });

  router.add('POST', `${edge}/qoe/report`, async (ctx) => {
    const raw = (await readBody(ctx, 256 * 1024)).toString('utf8');
    let report;
    try { report = JSON.parse(raw); } catch { throw new HttpError(400, 'BAD_JSON', 'the report is JSON text'); }
    state.qoe.push({ ...report, receivedAt: new Date().toISOString(), contentType: ctx.req.headers['content-type'] || null });
    if (ctx.entry) ctx.entry.body = report;
    noContent(ctx);
  });

  router.add('GET', `${edge}/p2p/config/*path`, async (ctx) => {
    if (!state.settings.p2p) throw new HttpError(404, 'NO_SWARM', 'no swarm for this title');
    const streamPath = `/${ctx.params.path}`;
    const m = /^\/hls\/(e[12])\/(movie|episode)\/(\d+)\/(ts|fmp4|aes)\//.exec(streamPath);
    const out = {
      swarmId: `swarm-${hash32(streamPath.replace(/\/[^/]*$/, ''))}`,
      trackers: [`https://${state.host}:${state.ports.https}/p2p/announce`, `wss://${state.host}:${state.ports.https}/p2p/tracker`],
    };
    if (m) {
      const hashes = await state.media.segmentHashes(m[4] || vodVariantFor(m[3]));
      const prefix = `${edge}/hls/${m[1]}/${m[2]}/${m[3]}/${m[4]}/`;
      out.segmentHashes = Object.fromEntries(Object.entries(hashes).map(([k, v]) => [prefix + k, v]));
    }
    json(ctx, 200, out);
  });

  router.add('POST', `${edge}/p2p/report`, async (ctx) => {
    const raw = (await readBody(ctx, 64 * 1024)).toString('utf8');
    try { state.p2pReports.push(JSON.parse(raw)); } catch { throw new HttpError(400, 'BAD_JSON', 'the report is JSON'); }
    noContent(ctx);
  });

  const sitePage = async (ctx) => send(ctx, 200,
    '<!doctype html><html lang="en"><meta charset="utf-8"><title>Plim TV</title><h1>Plim TV</h1><p id="get">Download Plim TV for Linux.</p></html>',
    { 'Content-Type': 'text/html; charset=utf-8' });
  router.add('GET', site, sitePage);
  router.add('GET', `${site}/`, sitePage);
  router.add('GET', `${site}/*rest`, sitePage);

  router.add('GET', minVersion, async (ctx) => {
    json(ctx, 200, { desktop: state.settings.minVersion, android: '1.0.0', ios: '1.0.0', tv: '1.0.0' }, { 'Cache-Control': 'no-store' });
  });

  router.add('GET', updateFeed, async (ctx) => {
    const doc = state.updates.document(state.urls.https);
    if (!doc) { noContent(ctx); return; }
    json(ctx, 200, doc);
  });

  router.add('GET', '/updates/pkg/:name', async (ctx) => {
    const c = state.updates.current;
    if (!c || c.name !== ctx.params.name) throw new HttpError(404, 'NOT_FOUND', 'no such package');
    await sendBuffer(ctx, c.pkg, { type: 'application/octet-stream' });
  });
}
