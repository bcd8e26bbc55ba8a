// Request log that tests read back: one entry per request, newest last.
import { globToRegExp } from './faults.js';

const KEPT_HEADERS = ['range', 'user-agent', 'if-none-match', 'if-modified-since', 'origin', 'content-type',
  'x-profile-pin', 'accept-encoding', 'referer'];

export class RequestLog {
  constructor(limit = 5000) {
    this.limit = limit;
    this.entries = [];
    this.seq = 0;
  }

  start(req, path, query) {
    const headers = {};
    for (const h of KEPT_HEADERS) if (req.headers[h] !== undefined) headers[h] = req.headers[h];
    if (req.headers.authorization) headers.authorization = req.headers.authorization.split(' ')[0];
    const entry = {
      seq: ++this.seq,
      at: new Date().toISOString(),
      method: req.method,
      path,
      query: Object.fromEntries(query),
      headers,
      secure: Boolean(req.socket.encrypted),
      status: null,
      bytes: 0,
      ms: null,
    };
    this.entries.push(entry);
    if (this.entries.length > this.limit) this.entries.splice(0, this.entries.length - this.limit);
    return entry;
  }

  query({ since = 0, path, method } = {}) {
    const re = path ? globToRegExp(path) : null;
    return this.entries.filter((e) => e.seq > since && (!re || re.test(e.path)) && (!method || e.method === method));
  }

  clear() {
    this.entries = [];
  }
}
