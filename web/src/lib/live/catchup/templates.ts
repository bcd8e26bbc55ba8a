// Archive addresses of playlist (M3U) channels: the catch-up mode and the playlist's address
// template, expanded for one programme. One builder per mode, with "now" passed in. An address
// that does not come out as an absolute http(s) address is refused (null): a template must never
// send the player to another scheme.
import { FLUSSONIC_MODES, catchupMode, namesPlayseek } from "./addresses";

export interface M3uCatchupChannel {
  url?: unknown;
  catchup?: unknown;
  catchupSource?: unknown;
}

export interface M3uCatchupRequest {
  startUtcMs: number;
  stopUtcMs: number;
  nowUtcMs: number;
  catchupCorrectionHours?: number | null;
  catchupId?: string | null;
}

interface Times {
  /** Corrected start, corrected end, now (never corrected). */
  b: number;
  e: number;
  n: number;
  durationS: number;
  offsetS: number;
}

const two = (n: number) => String(n).padStart(2, "0");
const secs = (ms: number) => String(Math.floor(ms / 1000));

function timesFor(template: string, r: M3uCatchupRequest): Times {
  const c = (Number(r.catchupCorrectionHours) || 0) * 3_600_000;
  const endRef = namesPlayseek(template) ? r.stopUtcMs : Math.min(r.stopUtcMs, r.nowUtcMs);
  const b = r.startUtcMs - c;
  return {
    b,
    e: endRef - c,
    n: r.nowUtcMs,
    durationS: Math.floor((endRef - r.startUtcMs) / 1000),
    offsetS: Math.floor((r.nowUtcMs - b) / 1000),
  };
}

/** "yyyy-MM-dd HH:mm:ss"-style tokens in local time; the longer token wins. */
function formatTokens(format: string, ms: number): string {
  const d = new Date(ms);
  const values: Record<string, string> = {
    yyyy: String(d.getFullYear()),
    yy: two(d.getFullYear() % 100),
    MM: two(d.getMonth() + 1),
    M: String(d.getMonth() + 1),
    dd: two(d.getDate()),
    d: String(d.getDate()),
    HH: two(d.getHours()),
    H: String(d.getHours()),
    mm: two(d.getMinutes()),
    m: String(d.getMinutes()),
    ss: two(d.getSeconds()),
    s: String(d.getSeconds()),
  };
  return format.replace(/yyyy|yy|MM|M|dd|d|HH|H|mm|m|ss|s/g, (t) => values[t]);
}

/** strftime-like letters Y m d H M S in local time, two digits except the year. */
function formatLetters(format: string, ms: number): string {
  const d = new Date(ms);
  const values: Record<string, string> = {
    Y: String(d.getFullYear()),
    m: two(d.getMonth() + 1),
    d: two(d.getDate()),
    H: two(d.getHours()),
    M: two(d.getMinutes()),
    S: two(d.getSeconds()),
  };
  return format.replace(/[YmdHMS]/g, (t) => values[t]);
}

/** A template with the programme's times filled in. */
export function expandCatchupTemplate(template: string, r: M3uCatchupRequest): string {
  const t = timesFor(template, r);
  let s = template;
  s = s.replace(/\$\{\((b|e)\)([^}]*)\}/g, (_m, which: string, fmt: string) => formatTokens(fmt, which === "b" ? t.b : t.e));
  s = s.replace(/\{(duration|offset):(\d+)\}/g, (m, name: string, div: string) => {
    const n = Number(div);
    if (!(n > 0)) return m;
    return String(Math.floor((name === "duration" ? t.durationS : t.offsetS) / n));
  });
  const formatted: [RegExp, number][] = [
    [/(^|[^$])\{utc:([^}]*)\}/g, t.b],
    [/(^|[^$])\{utcend:([^}]*)\}/g, t.e],
    [/(^|[^$])\{lutc:([^}]*)\}/g, t.n],
  ];
  for (const [re, ms] of formatted) s = s.replace(re, (_m, lead: string, fmt: string) => lead + formatLetters(fmt, ms));
  s = s.replace(/\$\{(start|end|now|timestamp):([^}]*)\}/g, (_m, name: string, fmt: string) =>
    formatLetters(fmt, name === "start" ? t.b : name === "end" ? t.e : t.n),
  );
  const d = new Date(t.b);
  const plain: [string, string][] = [
    ["{utc}", secs(t.b)],
    ["${start}", secs(t.b)],
    ["{utcend}", secs(t.e)],
    ["${end}", secs(t.e)],
    ["{lutc}", secs(t.n)],
    ["${now}", secs(t.n)],
    ["${timestamp}", secs(t.n)],
    ["${duration}", String(t.durationS)],
    ["{duration}", String(t.durationS)],
    ["${offset}", String(t.offsetS)],
    ["{Y}", String(d.getFullYear())],
    ["{m}", two(d.getMonth() + 1)],
    ["{d}", two(d.getDate())],
    ["{H}", two(d.getHours())],
    ["{M}", two(d.getMinutes())],
    ["{S}", two(d.getSeconds())],
  ];
  for (const [k, v] of plain) s = s.split(k).join(v);
  if (r.catchupId) s = s.split("{catchup-id}").join(r.catchupId);
  return s;
}

function appendUtc(address: string, r: M3uCatchupRequest): string {
  const q = address.includes("?") ? "&" : "?";
  return address + expandCatchupTemplate(`${q}utc={utc}&lutc={lutc}`, r);
}

const FLUSSONIC_NAMED = /^(https?:\/\/[^/?#]+)\/(.+)\/([^/?#]*?)(mpegts|\.m3u8)(\?.*)?$/i;
const FLUSSONIC_ANY = /^(https?:\/\/[^/?#]+)\/(.+)\/[^/?#]*(\?.*)?$/i;

function flussonic(address: string, mode: string, r: M3uCatchupRequest): string | null {
  const b = r.startUtcMs - (Number(r.catchupCorrectionHours) || 0) * 3_600_000;
  const s = Math.floor(b / 1000);
  const o = Math.max(0, Math.floor((r.nowUtcMs - b) / 1000));
  const named = FLUSSONIC_NAMED.exec(address);
  if (named) {
    const [, origin, path, name, kind, q = ""] = named;
    if (kind.toLowerCase() === "mpegts") return `${origin}/${path}/timeshift_abs-${s}.ts${q}`;
    if (name === "index") return `${origin}/${path}/timeshift_rel-${o}.m3u8${q}`;
    return `${origin}/${path}/${name}-timeshift_rel-${o}.m3u8${q}`;
  }
  const any = FLUSSONIC_ANY.exec(address);
  if (!any) return null;
  const [, origin, path, q = ""] = any;
  if (mode === "flussonic-ts" || mode === "fs") return `${origin}/${path}/timeshift_abs-${s}.ts${q}`;
  return `${origin}/${path}/timeshift_rel-${o}.m3u8${q}`;
}

function builtAddress(channel: M3uCatchupChannel, r: M3uCatchupRequest): string | null {
  const address = typeof channel.url === "string" ? channel.url : "";
  if (!address) return null;
  const mode = catchupMode(channel);
  const source = typeof channel.catchupSource === "string" && channel.catchupSource ? channel.catchupSource : null;
  switch (mode) {
    case "":
    case "default":
      return source ? expandCatchupTemplate(source, r) : appendUtc(address, r);
    case "append":
      return source ? address + expandCatchupTemplate(source, r) : appendUtc(address, r);
    case "shift":
      return appendUtc(address, r);
    case "xc":
      return null;
    case "vod":
      if (source) return expandCatchupTemplate(source, r);
      return r.catchupId ? expandCatchupTemplate("{catchup-id}", r) : null;
    default:
      if (FLUSSONIC_MODES.has(mode)) return flussonic(address, mode, r);
      return source ? expandCatchupTemplate(source, r) : null;
  }
}

function isAbsoluteHttp(address: string): boolean {
  if (!/^https?:\/\//i.test(address)) return false;
  try {
    const u = new URL(address);
    return (u.protocol === "http:" || u.protocol === "https:") && !!u.hostname;
  } catch {
    return false;
  }
}

/** The archive address of a programme on a playlist channel; null when none can be made. */
export function m3uCatchupUrl(channel: M3uCatchupChannel, r: M3uCatchupRequest): string | null {
  const address = builtAddress(channel, r);
  return address && isAbsoluteHttp(address) ? address : null;
}
