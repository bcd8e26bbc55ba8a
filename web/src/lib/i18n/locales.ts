// Locale codes, their names and the detection rule shared by the page head and the i18n module.

export type LocaleCode = "en" | "fr" | "ar";

export interface LocaleInfo {
  code: LocaleCode;
  name: string;
  nativeName: string;
}

export const LOCALES: readonly LocaleInfo[] = [
  { code: "en", name: "English", nativeName: "English" },
  { code: "fr", name: "French", nativeName: "Français" },
  { code: "ar", name: "Arabic", nativeName: "العربية" },
];

export const RTL_LOCALES: readonly LocaleCode[] = ["ar"];

export const LOCALE_STORAGE_KEY = "qz_locale";
export const LOCALE_CACHE_KEY = "qz_locale_messages_v3";
export const OBSOLETE_CACHE_KEYS = ["qz_locale_messages_v1", "qz_locale_messages_v2"];

export function isKnownLocale(code: unknown): code is LocaleCode {
  return typeof code === "string" && LOCALES.some((l) => l.code === code);
}

export function isRtl(code: string): boolean {
  return (RTL_LOCALES as readonly string[]).includes(code);
}

/** The first browser language tag that is, or starts with, a known code; null when none. */
export function localeFromLanguages(languages: readonly string[]): LocaleCode | null {
  for (const raw of languages) {
    if (typeof raw !== "string") continue;
    const tag = raw.toLowerCase();
    if (isKnownLocale(tag)) return tag;
    const base = tag.split("-")[0];
    if (isKnownLocale(base)) return base;
  }
  return null;
}

export function browserLanguages(): string[] {
  if (typeof navigator === "undefined") return [];
  if (Array.isArray(navigator.languages) && navigator.languages.length) return [...navigator.languages];
  return navigator.language ? [navigator.language] : [];
}

export function readStoredLocale(): LocaleCode | null {
  try {
    const v = localStorage.getItem(LOCALE_STORAGE_KEY);
    return isKnownLocale(v) ? v : null;
  } catch {
    return null;
  }
}

/** Stored override, else the system's languages, else English. */
export function detectLocale(): LocaleCode {
  return readStoredLocale() ?? localeFromLanguages(browserLanguages()) ?? "en";
}

/** What the system's languages choose, ignoring any override. */
export function systemLocale(): LocaleCode {
  return localeFromLanguages(browserLanguages()) ?? "en";
}
