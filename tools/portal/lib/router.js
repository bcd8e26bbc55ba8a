// Method + path pattern routing; ":name" matches one segment, "*name" the rest.

export class Router {
  constructor() {
    this.routes = [];
  }

  add(methods, pattern, handler, opts = {}) {
    const names = [];
    const re = pattern.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/(:|\*)(\w+)/g, (_, kind, name) => {
      names.push(name);
      return kind === ':' ? '([^/]+)' : '(.+)';
    });
    const list = [].concat(methods).map((m) => m.toUpperCase());
    if (list.includes('GET') && !list.includes('HEAD')) list.push('HEAD');
    this.routes.push({ methods: list, re: new RegExp(`^${re}$`), names, handler, opts });
  }

  // { route, params } | { allowed: [...] } (path known, method not) | null
  find(method, path) {
    let allowed = null;
    for (const r of this.routes) {
      const m = r.re.exec(path);
      if (!m) continue;
      if (!r.methods.includes(method)) {
        allowed = (allowed || []).concat(r.methods);
        continue;
      }
      const params = {};
      r.names.forEach((n, i) => {
        try { params[n] = decodeURIComponent(m[i + 1]); } catch { params[n] = m[i + 1]; }
      });
      return { route: r, params };
    }
    return allowed ? { allowed } : null;
  }
}
