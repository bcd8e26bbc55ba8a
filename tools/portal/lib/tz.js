// Wall-clock times of the server's time zone.

const fmtCache = new Map();
function fmt(tz) {
  let f = fmtCache.get(tz);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: tz, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit',
      hour: '2-digit', minute: '2-digit', second: '2-digit',
    });
    fmtCache.set(tz, f);
  }
  return f;
}

function fields(tz, ms) {
  const out = {};
  for (const p of fmt(tz).formatToParts(new Date(ms))) if (p.type !== 'literal') out[p.type] = Number(p.value);
  return out;
}

// Minutes to add to UTC to get the zone's wall clock at that instant.
export function offsetMinutes(tz, ms) {
  const f = fields(tz, ms);
  const asUtc = Date.UTC(f.year, f.month - 1, f.day, f.hour, f.minute, f.second);
  return Math.round((asUtc - Math.floor(ms / 1000) * 1000) / 60000);
}

const pad = (n) => String(n).padStart(2, '0');

export function localString(tz, ms) {
  const f = fields(tz, ms);
  return `${f.year}-${pad(f.month)}-${pad(f.day)} ${pad(f.hour)}:${pad(f.minute)}:${pad(f.second)}`;
}

export function localDate(tz, ms) {
  return localString(tz, ms).slice(0, 10);
}

// "YYYY-MM-DD:HH-MM" (or "YYYY-MM-DD HH:MM[:SS]") in the zone -> epoch ms, or NaN.
export function parseLocal(tz, text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[: T](\d{2})[-:](\d{2})(?:[-:](\d{2}))?$/.exec(String(text).trim());
  if (!m) return NaN;
  const naive = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0));
  let t = naive - offsetMinutes(tz, naive) * 60000;
  t = naive - offsetMinutes(tz, t) * 60000;
  return t;
}
