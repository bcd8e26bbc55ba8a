import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPortal, request } from 'plim-portal-testkit';
import { DOC_SECTIONS } from '../lib/routes/docs.js';

test('the documentation site: contents, sections, embedded form and unknown pages', async (t) => {
  const portal = await withPortal(t);
  const docs = `${portal.endpoints.site}/docs`;
  const title = (r) => /<h1 id="doc-title">([^<]*)</.exec(r.text())?.[1];

  const cases = [
    { path: '/', status: 200, title: 'Plim TV help' },
    { path: '', status: 200, title: 'Plim TV help' },
    ...DOC_SECTIONS.map((s) => ({ path: `/${s.path}/`, status: 200, title: s.title })),
    { path: '/live-tv', status: 200, title: 'Live TV and the guide' },
    { path: '/guide////x/', status: 404, title: 'Page not found' },
  ];
  for (const c of cases) {
    const r = await request(`${docs}${c.path}?embed=1&theme=dark`);
    assert.equal(r.status, c.status, c.path);
    assert.match(r.headers['content-type'], /^text\/html/);
    assert.equal(title(r), c.title, c.path);
    assert.match(r.text(), /data-embed="1" data-theme="dark"/);
    assert.doesNotMatch(r.text(), /<header>/, 'the embedded form has no site header');
  }
  const plain = await request(`${docs}/downloads/`);
  assert.match(plain.text(), /data-embed="0" data-theme="light"/);
  assert.match(plain.text(), /<header>/);
  // A name from the address comes back escaped.
  const hostile = await request(`${docs}/%3Cimg%20src=x%3E/`);
  assert.equal(hostile.status, 404);
  assert.doesNotMatch(hostile.text(), /<img/);
});
