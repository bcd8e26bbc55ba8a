// Locale-aware formatting; every function reads the active locale at call time.
import { getActiveLocale, hasMessage, t, type Params } from "../i18n";

const formatters = new Map<string, unknown>();

function cached<T>(purpose: string, make: (locale: string) => T): T {
  const locale = getActiveLocale();
  const key = `${locale}|${purpose}`;
  let f = formatters.get(key) as T | undefined;
  if (!f) {
    f = make(locale);
    formatters.set(key, f);
  }
  return f;
}

/** The text of `key.<plural category>` for the count, else `key.other`, else `key`. */
export function plural(key: string, count: number, params: Params = {}): string {
  const rules = cached("plural", (l) => new Intl.PluralRules(l));
  const category = rules.select(count);
  const merged = { count, ...params };
  for (const k of [`${key}.${category}`, `${key}.other`, key]) {
    if (hasMessage(k)) return t(k, merged);
  }
  return t(key, merged);
}

export function fmtDateTime(value: Date | number | string): string {
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) return "";
  return cached("datetime", (l) => new Intl.DateTimeFormat(l, { dateStyle: "medium", timeStyle: "short" })).format(d);
}

export function fmtAge(ts: number | null | undefined): string | null {
  if (!ts) return null;
  const rtf = cached("age", (l) => new Intl.RelativeTimeFormat(l, { style: "short", numeric: "auto" }));
  const minutes = Math.max(0, Math.floor((Date.now() - ts) / 60000));
  if (minutes < 1) return rtf.format(0, "second");
  if (minutes < 60) return rtf.format(-minutes, "minute");
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return rtf.format(-hours, "hour");
  const days = Math.floor(hours / 24);
  if (days < 7) return rtf.format(-days, "day");
  if (days < 30) return rtf.format(-Math.floor(days / 7), "week");
  return rtf.format(-Math.floor(days / 30), "month");
}

function unit(unitName: string, digits: number): Intl.NumberFormat {
  return cached(`unit:${unitName}:${digits}`, (l) =>
    new Intl.NumberFormat(l, { style: "unit", unit: unitName, unitDisplay: "short", maximumFractionDigits: digits }),
  );
}

export function fmtBytes(n: number | null | undefined): string {
  const v = typeof n === "number" && n > 0 ? n : 0;
  if (v >= 1024 ** 3) return unit("gigabyte", 2).format(v / 1024 ** 3);
  if (v >= 1024 ** 2) return unit("megabyte", 0).format(v / 1024 ** 2);
  return unit("kilobyte", 0).format(v / 1024);
}

export function fmtSpeed(n: number | null | undefined): string {
  const v = typeof n === "number" && n > 0 ? n : 0;
  if (v >= 1024 ** 2) return unit("megabyte-per-second", 1).format(v / 1024 ** 2);
  return unit("kilobyte-per-second", 0).format(v / 1024);
}

export function fmtRuntime(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !(seconds > 0)) return "";
  const minutes = Math.round(seconds / 60);
  if (minutes < 1) return "";
  const narrow = (u: string) =>
    cached(`narrow:${u}`, (l) => new Intl.NumberFormat(l, { style: "unit", unit: u, unitDisplay: "narrow" }));
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h >= 1) return `${narrow("hour").format(h)} ${narrow("minute").format(m)}`;
  return narrow("minute").format(m);
}

export function formatBehindLive(ms: number): string {
  const total = Math.floor(Math.max(0, Number(ms) || 0) / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (x: number) => String(x).padStart(2, "0");
  return h >= 1 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export function fmtImdbRating(value: number | string | null | undefined): string {
  if (value === null || value === undefined || value === "") return "";
  const n = Number(String(value).trim());
  if (!Number.isFinite(n) || !(n > 0)) return "";
  if (n > 10) return "10.0";
  return n.toFixed(1);
}

export function fmtChannelIdentity(number: number | null | undefined, id: string | number): string {
  return typeof number === "number" && Number.isFinite(number)
    ? t("channel.identityNumbered", { number, id })
    : t("channel.identityId", { id });
}

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(value: unknown): string {
  return String(value ?? "").replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;

export function sanitizeFilename(name: string | null | undefined): string {
  let s = String(name ?? "") || "download";
  // eslint-disable-next-line no-control-regex
  s = s.replace(/[\\/:*?"<>|\u0000-\u001f]/g, "_");
  s = s.replace(/\s+/g, " ").trim();
  s = s.replace(/[. ]+$/, "").replace(/^\.+/, "");
  s = s.slice(0, 200).replace(/[. ]+$/, "");
  if (!s) return "download";
  if (RESERVED.test(s.split(".")[0].toUpperCase())) s = `_${s}`;
  return s;
}
