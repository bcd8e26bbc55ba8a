// The operator's documentation site under "<site>/docs": a contents page and a few sections, in
// the frame-friendly form the app asks for with "embed=1" (no site header) and "theme=dark".
import { send } from '../http.js';

export const DOC_SECTIONS = [
  { path: 'getting-started', title: 'Getting started', body: 'Sign in with the activation code your operator gave you, then pick a profile.' },
  { path: 'live-tv', title: 'Live TV and the guide', body: 'Choose a channel from the list; the guide under the player shows what is on now and next.' },
  { path: 'downloads', title: 'Downloads', body: 'Download films and episodes to watch without a connection. Downloads stay encrypted on this device.' },
  { path: 'troubleshooting', title: 'Troubleshooting', body: 'No sound on some channels? Turn on the audio fix in Settings, Advanced. A black window? Start the app with --safe-rendering.' },
];

const escape = (s) => String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

function page({ title, body, embed, dark, base }) {
  const colours = dark ? 'background:#0b0f14;color:#f3f5f8' : 'background:#ffffff;color:#111418';
  const links = dark ? '<style>a{color:#ec92e5}</style>' : '';
  const header = embed ? '' : `<header><a href="${base}/">Plim TV help</a></header>`;
  const contents = DOC_SECTIONS.map((s) => `<li><a href="${base}/${s.path}/${embed ? '?embed=1' + (dark ? '&theme=dark' : '') : ''}">${escape(s.title)}</a></li>`).join('');
  return `<!doctype html><html lang="en" data-embed="${embed ? 1 : 0}" data-theme="${dark ? 'dark' : 'light'}"><head><meta charset="utf-8">${links}`
    + `<title>${escape(title)} | Plim TV help</title></head><body style="font-family:sans-serif;margin:2rem;${colours}">${header}`
    + `<h1 id="doc-title">${escape(title)}</h1><p id="doc-body">${escape(body)}</p>`
    + `<nav aria-label="Sections"><ul id="doc-sections">${contents}</ul></nav></body></html>`;
}

export function register(router, state) {
  const base = `${state.prefixes.site}/docs`;
  const handler = async (ctx) => {
    const parts = String(ctx.params.rest ?? '').split('/').filter(Boolean);
    const name = parts.join('/');
    const section = name ? DOC_SECTIONS.find((s) => s.path === name) : { title: 'Plim TV help', body: 'Guides for the Plim TV app.' };
    const shown = section ?? { title: 'Page not found', body: `There is no help page "${name}".` };
    send(ctx, section ? 200 : 404, page({
      ...shown,
      embed: ctx.query.get('embed') === '1',
      dark: ctx.query.get('theme') === 'dark',
      base: `${ctx.base}${base}`,
    }), { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  };
  router.add('GET', base, handler);
  router.add('GET', `${base}/`, handler);
  router.add('GET', `${base}/*rest`, handler);
}
