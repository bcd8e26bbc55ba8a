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

// Paces a streamed body to a number of bytes a second: a write that runs ahead of the pace
// reports back-pressure, and 'drain' (the socket's own included) reaches the stream feeding it
// only once the pace allows the next write.
function paceBody(res, rate) {
  const write = res.write.bind(res);
  const emit = res.emit.bind(res);
  const started = Date.now();
  let sent = 0;
  let dueAt = 0;
  let timer = null;
  const later = () => {
    timer ??= setTimeout(() => {
      timer = null;
      res.emit('drain');
    }, Math.max(0, dueAt - Date.now())).unref();
  };
  res.emit = (name, ...args) => {
    if (name === 'drain' && Date.now() < dueAt) {
      later();
      return false;
    }
    return emit(name, ...args);
  };
  res.write = (chunk, enc, cb) => {
    const ok = write(chunk, enc, cb);
    sent += typeof chunk === 'string' ? Buffer.byteLength(chunk, typeof enc === 'string' ? enc : undefined) : chunk.length;
    dueAt = started + (sent / rate) * 1000;
    if (Date.now() >= dueAt) return ok;
    later();
    return false;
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
