// The option lists the page builds in code, and the texts it formats: subtitle languages by name,
// picture heights, guide time offsets, the version with its build number, and the expiry line.
import { getActiveLocale, t } from "../i18n";
import { plural } from "../core/format";

export interface Option {
  value: string;
  label: string;
}

export const SUBTITLE_CODES = ["ar", "en", "fr"];
export const QUALITY_HEIGHTS = [1080, 720, 480];
export const DAY_MS = 86_400_000;

/** A language's name in the interface language, first letter upper-cased; the code when unknown. */
export function languageName(code: string, locale: string = getActiveLocale()): string {
  let name: string | undefined;
  try {
    name = new Intl.DisplayNames([locale], { type: "language" }).of(code);
  } catch {
    name = undefined;
  }
  if (!name || name === code) return code;
  return name.charAt(0).toLocaleUpperCase(locale) + name.slice(1);
}

/** "ar", "en", "fr" by name, a stored other code before "off", then "off". */
export function subtitleOptions(stored: string, locale: string = getActiveLocale()): Option[] {
  const codes = [...SUBTITLE_CODES];
  if (stored && stored !== "off" && !codes.includes(stored)) codes.push(stored);
  return [...codes.map((c) => ({ value: c, label: languageName(c, locale) })), { value: "off", label: t("settings.subtitles.off") }];
}

/** "auto", then the heights from high to low with a stored other positive height among them. */
export function qualityOptions(stored: string): Option[] {
  const heights = [...QUALITY_HEIGHTS];
  const n = Number(stored);
  if (Number.isInteger(n) && n > 0 && !heights.includes(n)) heights.push(n);
  heights.sort((a, b) => b - a);
  return [
    { value: "auto", label: t("settings.quality.auto") },
    ...heights.map((h) => ({ value: String(h), label: t("settings.quality.upTo", { height: h }) })),
  ];
}

/** "UTC+hh:mm" for an offset in minutes ("UTC-hh:mm" below zero). */
export function offsetLabel(minutes: number): string {
  const m = Math.abs(minutes);
  const two = (x: number) => String(x).padStart(2, "0");
  return `UTC${minutes < 0 ? "-" : "+"}${two(Math.floor(m / 60))}:${two(m % 60)}`;
}

/** "auto", then every offset from −720 to +840 minutes in steps of 30. */
export function timezoneOptions(): Option[] {
  const out: Option[] = [{ value: "auto", label: t("epg.timezoneAutoDetect") }];
  for (let m = -720; m <= 840; m += 30) out.push({ value: String(m), label: offsetLabel(m) });
  return out;
}

/** "1.8.0 (10800)" for three dot-separated numbers; any other text unchanged; "—" when missing. */
export function formatVersion(version: string | null | undefined): string {
  const v = (version ?? "").trim();
  if (!v) return "—";
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(v);
  if (!m) return v;
  return `${v} (${Number(m[1]) * 10_000 + Number(m[2]) * 100 + Number(m[3])})`;
}

function mediumDate(ms: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium" }).format(new Date(ms));
}

/** The account card's expiry line. */
export function expiryLine(expDateMs: number | null, statusKnown: boolean, now: number = Date.now(), locale: string = getActiveLocale()): string {
  if (expDateMs === null) return statusKnown ? t("settings.account.noExpiry") : "—";
  const left = Math.max(0, Math.ceil((expDateMs - now) / DAY_MS));
  const date = mediumDate(expDateMs, locale);
  if (left > 0) return plural("settings.account.expires", left, { date, count: new Intl.NumberFormat(locale).format(left) });
  return t("settings.account.expiredOn", { date });
}
