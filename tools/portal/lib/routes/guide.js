// XMLTV guide (validators, gzip) and M3U playlist.
import zlib from 'node:zlib';
import crypto from 'node:crypto';
import { HttpError, sendBuffer, send } from '../http.js';
import { guideWindow, programmes } from '../catalog/schedule.js';
import { abs } from '../catalog/serialize.js';

const esc = (s) => String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' }[c]));

function xmltvTime(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())} +0000`;
}

export function buildXmltv(cat, base, now = Date.now()) {
  const { from, to } = guideWindow(cat, now);
  const parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE tv SYSTEM "xmltv.dtd">\n<tv generator-info-name="plim-portal">\n'];
  const chans = cat.live.filter((c) => c.guide && !c.removed);
  for (const c of chans) {
    parts.push(`<channel id="${esc(c.epgId)}"><display-name>${esc(c.name)}</display-name><icon src="${esc(abs(base, c.logo) || '')}"/></channel>\n`);
  }
  let count = 0;
  for (const c of chans) {
    const lang = c.lang;
    for (const p of programmes(cat, c, from, to)) {
      count++;
      parts.push(`<programme start="${xmltvTime(p.start)}" stop="${xmltvTime(p.stop)}" channel="${esc(c.epgId)}" catchup-id="${esc(p.catchupId)}"><title lang="${lang}">${esc(p.title)}</title>${p.desc ? `<desc lang="${lang}">${esc(p.desc)}</desc>` : ''}</programme>\n`);
    }
  }
  parts.push('</tv>\n');
  return { xml: Buffer.from(parts.join('')), from, count };
}

function guideCache(state, base) {
  const cat = state.catalog;
  const { from } = guideWindow(cat);
  const key = `${cat.version}|${from}|${base}`;
  if (state.xmltv?.key === key) return state.xmltv;
  const { xml, count } = buildXmltv(cat, base);
  const hash = crypto.createHash('sha1').update(xml).digest('hex').slice(0, 16);
  state.xmltv = {
    key, xml, count,
    gz: zlib.gzipSync(xml, { level: 6 }),
    etag: `"xmltv-${hash}"`,
    lastModified: Math.floor(Date.now() / 1000) * 1000,
  };
  return state.xmltv;
}

function checkCredentials(state, ctx) {
  const cred = state.auth.credentials(ctx.query.get('username') || '', ctx.query.get('password') || '');
  if (!cred.account || cred.deny) throw new HttpError(cred.status || 401, cred.deny || 'unauthorized', 'credentials refused');
  return cred.account;
}

export function register(router, state) {
  const { qzEpg, apiEpg, edge } = state.prefixes;

  const xmltv = async (ctx) => {
    checkCredentials(state, ctx);
    const g = guideCache(state, ctx.base);
    const mode = state.settings.xmltvGzip;
    const wantsGzip = /\bgzip\b/.test(ctx.req.headers['accept-encoding'] || '');
    if (mode === 'raw') {
      return sendBuffer(ctx, g.gz, { type: 'application/gzip', etag: g.etag, lastModified: g.lastModified });
    }
    if (mode === 'auto' && wantsGzip) {
      return sendBuffer(ctx, g.gz, {
        type: 'application/xml; charset=utf-8', etag: g.etag, lastModified: g.lastModified,
        headers: { 'Content-Encoding': 'gzip', Vary: 'Accept-Encoding, Origin' },
      });
    }
    return sendBuffer(ctx, g.xml, { type: 'application/xml; charset=utf-8', etag: g.etag, lastModified: g.lastModified });
  };
  router.add('GET', qzEpg, xmltv);
  if (apiEpg !== qzEpg) router.add('GET', apiEpg, xmltv);

  router.add('GET', `${edge}/get.php`, async (ctx) => {
    const acc = checkCredentials(state, ctx);
    const user = ctx.query.get('username');
    const pass = ctx.query.get('password');
    const ext = ['m3u8', 'hls'].includes(ctx.query.get('output')) ? 'm3u8' : 'ts';
    const cat = state.catalog;
    const attr = (v) => String(v ?? '').replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/[\r\n]/g, ' ');
    const enc = encodeURIComponent;
    const lines = [`#EXTM3U x-tvg-url="${ctx.base}${qzEpg}?username=${enc(user)}&password=${enc(pass)}"`];
    for (const c of cat.live) {
      if (c.removed) continue;
      const group = cat.catById.live.get(c.categoryId)?.name || '';
      let info = `#EXTINF:-1 tvg-id="${attr(c.epgId)}" tvg-name="${attr(c.name)}" tvg-logo="${attr(abs(ctx.base, c.logo))}" tvg-chno="${c.num}" group-title="${attr(group)}"`;
      if (c.catchupDays) info += ` catchup="xc" catchup-days="${c.catchupDays}"`;
      if (c.radio) info += ' tvg-type="radio" radio="true"';
      lines.push(`${info},${c.name.replace(/[\r\n]/g, ' ')}`);
      lines.push(`${ctx.base}/live/${enc(user)}/${enc(pass)}/${c.id}.${ext}`);
    }
    if (acc) send(ctx, 200, lines.join('\n') + '\n', { 'Content-Type': 'audio/x-mpegurl; charset=utf-8' });
  });
}
