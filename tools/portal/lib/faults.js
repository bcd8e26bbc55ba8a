// Fault rules matched per request path. A rule's fields:
//   path (glob: * within a segment, ** across), method, query (parameters the request must carry
//   with these values), times (uses before it expires),
//   status, code, message, body, retryAfter, delayMs, stallAfterBytes, stallMs,
//   cutAfterBytes, ignoreRange, deny, denyVia ("header" | "body" | "text"),
//   connectionLimit, expiredToken, corsOff, etagSuffix, rateBytesPerSec.

export const DENY_TEXT = {
  ip_limit: 'IP connection limit reached',
  max_connections: 'Max connections reached for this account',
  account_expired: 'Account expired',
  account_banned: 'Account banned',
  account_disabled: 'Account disabled',
  account_inactive: 'Account inactive',
  geo_blocked: 'Geo-blocked: not available in your region',
  vpn_blocked: 'VPN or proxy not allowed',
  not_in_package: 'This title is not included in your package',
  device_locked: 'Device locked to another device',
  ip_blocked: 'Your address is temporarily blocked',
  token_expired: 'Token invalid or expired',
  terminated: 'Connection terminated by the operator',
  unauthorized: 'Unauthorized',
  forbidden: 'Forbidden',
};

const FIELDS = ['status', 'code', 'message', 'body', 'retryAfter', 'delayMs', 'stallAfterBytes', 'stallMs',
  'cutAfterBytes', 'ignoreRange', 'deny', 'denyVia', 'connectionLimit', 'expiredToken', 'corsOff', 'etagSuffix',
  'rateBytesPerSec'];

export function globToRegExp(glob) {
  let re = '';
  for (let i = 0; i < glob.length; i++) {
    const c = glob[i];
    if (c === '*' && glob[i + 1] === '*') { re += '.*'; i++; }
    else if (c === '*') re += '[^/]*';
    else re += c.replace(/[.+?^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${re}$`);
}

export function validateRule(rule) {
  if (!rule || typeof rule !== 'object') throw new Error('a fault rule is an object');
  if (typeof rule.path !== 'string' || !rule.path.startsWith('/')) throw new Error('a fault rule needs a "path" glob starting with "/"');
  for (const key of Object.keys(rule)) {
    if (!FIELDS.includes(key) && !['path', 'method', 'query', 'times', 'id'].includes(key)) throw new Error(`unknown fault field "${key}"`);
  }
  if (rule.query != null && (typeof rule.query !== 'object' || Object.values(rule.query).some((v) => typeof v !== 'string'))) {
    throw new Error('"query" maps parameter names to values');
  }
  if (rule.deny != null && !(rule.deny in DENY_TEXT) && typeof rule.deny !== 'string') throw new Error('bad deny reason');
  return rule;
}

export class FaultTable {
  constructor(rules = []) {
    this.rules = [];
    this.seq = 0;
    for (const r of rules) this.add(r);
  }

  add(rule) {
    validateRule(rule);
    const r = { ...rule, id: ++this.seq, re: globToRegExp(rule.path) };
    this.rules.push(r);
    return r.id;
  }

  replace(rules) {
    this.rules = [];
    for (const r of rules) this.add(r);
  }

  remove(id) {
    this.rules = this.rules.filter((r) => r.id !== id);
  }

  clear() {
    this.rules = [];
  }

  list() {
    return this.rules.map(({ re, ...r }) => r);
  }

  // Merged fields of every rule that matches; a rule with `times` is used up.
  match(method, path, query = new URLSearchParams()) {
    let merged = null;
    for (const r of this.rules) {
      if (r.method && r.method.toUpperCase() !== method) continue;
      if (!r.re.test(path)) continue;
      if (r.query && Object.entries(r.query).some(([k, v]) => query.get(k) !== v)) continue;
      if (r.times != null) {
        if (r.times <= 0) continue;
        r.times--;
      }
      merged = merged || { ids: [] };
      merged.ids.push(r.id);
      for (const f of FIELDS) if (r[f] !== undefined) merged[f] = r[f];
    }
    this.rules = this.rules.filter((r) => r.times == null || r.times > 0);
    return merged;
  }
}

export function denyStatus(reason) {
  return reason === 'token_expired' || reason === 'unauthorized' ? 401 : 403;
}

// Headers and body of a refusal, carried the way `via` says.
export function denyResponse(reason, denyHeader, via = 'header', status = denyStatus(reason)) {
  const message = DENY_TEXT[reason] || reason;
  if (via === 'text') return { status, headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: message };
  const headers = { 'Content-Type': 'application/json; charset=utf-8' };
  if (via === 'header') headers[denyHeader] = reason;
  return { status, headers, body: JSON.stringify({ code: reason, message }) };
}

// Paces a body to a number of bytes a second: writes (and a body handed to end() whole) are cut
// into slices that go out when the pace allows; a write reports back-pressure while slices wait,
// and 'drain' (the socket's own included) reaches the writer only once they are out.
const PACE_SLICE = 16 * 1024;
function paceBody(res, rate) {
  const write = res.write.bind(res);
  const end = res.end.bind(res);
  const emit = res.emit.bind(res);
  const started = Date.now();
  const queue = [];
  let sent = 0;
  let timer = null;
  let ending = null;
  const pump = () => {
    timer = null;
    while (queue.length) {
      const due = started + (sent / rate) * 1000;
      if (Date.now() < due) {
        timer = setTimeout(pump, due - Date.now());
        return;
      }
      const { slice, cb } = queue.shift();
      sent += slice.length;
      write(slice, cb);
    }
    if (ending) end(...ending);
    else emit('drain');
  };
  res.emit = (name, ...args) => (name === 'drain' && (queue.length || ending) ? false : emit(name, ...args));
  res.write = (chunk, enc, cb) => {
    if (typeof enc === 'function') [cb, enc] = [enc, undefined];
    const buf = typeof chunk === 'string' ? Buffer.from(chunk, enc) : Buffer.from(chunk);
    for (let i = 0; i < buf.length || i === 0; i += PACE_SLICE) {
      const slice = buf.subarray(i, i + PACE_SLICE);
      queue.push({ slice, cb: i + PACE_SLICE >= buf.length ? cb : undefined });
      if (!buf.length) break;
    }
    if (!timer) pump();
    return queue.length === 0;
  };
  res.end = (chunk, enc, cb) => {
    if (typeof chunk === 'function') [cb, chunk] = [chunk, undefined];
    if (typeof enc === 'function') [cb, enc] = [enc, undefined];
    if (chunk != null) res.write(chunk, enc);
    ending = [cb];
    if (!timer) pump();
    return res;
  };
}

// Stops or cuts the response body after a number of bytes, or paces it.
export function gateBody(res, fault) {
  if (fault.rateBytesPerSec != null) paceBody(res, Math.max(1, Number(fault.rateBytesPerSec)));
  const cut = fault.cutAfterBytes != null;
  const limit = cut ? Number(fault.cutAfterBytes) : fault.stallAfterBytes != null ? Number(fault.stallAfterBytes) : null;
  if (limit == null) return;
  const write = res.write.bind(res);
  const end = res.end.bind(res);
  let sent = 0;
  let blocked = false;
  const block = () => {
    blocked = true;
    const stop = () => res.destroy();
    if (cut) write(Buffer.alloc(0), () => setTimeout(stop, 20));
    else if (fault.stallMs) setTimeout(stop, Number(fault.stallMs)).unref();
  };
  const push = (chunk, enc) => {
    if (blocked) return false;
    const buf = typeof chunk === 'string' ? Buffer.from(chunk, enc) : Buffer.from(chunk);
    if (sent + buf.length < limit) {
      sent += buf.length;
      return write(buf);
    }
    const head = buf.subarray(0, limit - sent);
    sent = limit;
    if (head.length) write(head);
    block();
    return false;
  };
  res.write = (chunk, enc) => push(chunk, typeof enc === 'string' ? enc : undefined);
  res.end = (chunk, enc) => {
    if (chunk && typeof chunk !== 'function') push(chunk, typeof enc === 'string' ? enc : undefined);
    if (!blocked) return end();
    return res;
  };
}
