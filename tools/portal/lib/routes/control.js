// HTTP face of the control API, under "/__portal/" (never faulted, never logged).
import { json, noContent, readJson } from '../http.js';
import { CONTROL_PREFIX } from '../app.js';

export function register(router, state) {
  const c = state.control;
  const P = CONTROL_PREFIX;
  const guard = (fn) => async (ctx) => {
    let body = {};
    if (['POST', 'PUT', 'PATCH'].includes(ctx.method)) body = await readJson(ctx);
    try {
      const out = await fn(ctx, body);
      if (out === undefined) noContent(ctx); else json(ctx, 200, out);
    } catch (err) {
      json(ctx, 400, { code: 'BAD_CONTROL', message: String(err.message || err) });
    }
  };

  router.add('GET', `${P}/info`, guard(() => c.info()));
  router.add('GET', `${P}/faults`, guard(() => c.faults()));
  router.add('PUT', `${P}/faults`, guard((ctx, body) => c.setFaults(Array.isArray(body) ? body : body.rules || [])));
  router.add('POST', `${P}/faults`, guard((ctx, body) => ({ id: c.addFault(body) })));
  router.add('DELETE', `${P}/faults`, guard(() => { c.clearFaults(); }));
  router.add('DELETE', `${P}/faults/:id`, guard((ctx) => { c.removeFault(ctx.params.id); }));
  router.add('GET', `${P}/log`, guard((ctx) => c.log({
    since: Number(ctx.query.get('since')) || 0, path: ctx.query.get('path') || undefined, method: ctx.query.get('method') || undefined,
  })));
  router.add('DELETE', `${P}/log`, guard(() => { c.clearLog(); }));
  router.add('GET', `${P}/settings`, guard(() => c.settings()));
  router.add('PATCH', `${P}/settings`, guard((ctx, body) => c.setSettings(body)));
  router.add('POST', `${P}/accounts`, guard((ctx, body) => {
    const a = c.addAccount(body);
    return { code: a.code, status: a.status };
  }));
  router.add('POST', `${P}/accounts/:code/revoke`, guard((ctx) => ({ revoked: c.revoke(ctx.params.code) })));
  router.add('POST', `${P}/accounts/:code/expire-playback`, guard((ctx) => { c.expirePlayback(ctx.params.code); }));
  router.add('POST', `${P}/catalog/touch`, guard((ctx, b) => { c.touch(b.kind, b.id, b.changes); }));
  router.add('POST', `${P}/catalog/rename-category`, guard((ctx, b) => { c.renameCategory(b.kind, b.id, b.name); }));
  router.add('POST', `${P}/catalog/remove`, guard((ctx, b) => { c.remove(b.kind, b.id); }));
  router.add('PUT', `${P}/update`, guard((ctx, b) => c.publishUpdate(b)));
  router.add('DELETE', `${P}/update`, guard(() => { c.clearUpdate(); }));
  router.add('POST', `${P}/media/prepare`, guard(async () => { await c.prepareMedia(); }));
  router.add('GET', `${P}/records/:name`, guard((ctx) => c.records(ctx.params.name)));
}
