// Message lookup, language choice, direction and in-place translation of marked-up elements.
import en from "./messages/en";
import { isMessageAttribute, setMessageMarkup } from "./markup";
import {
  LOCALES,
  LOCALE_CACHE_KEY,
  LOCALE_STORAGE_KEY,
  type LocaleCode,
  type LocaleInfo,
  detectLocale,
  isKnownLocale,
  isRtl,
  readStoredLocale,
  systemLocale,
} from "./locales";

export type { LocaleCode, LocaleInfo } from "./locales";
export { isRtl } from "./locales";

export type MessageTable = Record<string, unknown>;
export type Params = Record<string, unknown>;

export const LOCALE_EVENT = "qz:locale-changed";

/** The only keys whose text carries markup; `data-i18n-html` renders nothing else as markup. */
export const HTML_MESSAGE_KEYS: ReadonlySet<string> = new Set(["settings.rendering.escapeHatches"]);

const loaders: Record<Exclude<LocaleCode, "en">, () => Promise<{ default: MessageTable }>> = {
  fr: () => import("./messages/fr"),
  ar: () => import("./messages/ar"),
};

const tables = new Map<LocaleCode, MessageTable>([["en", en as MessageTable]]);
const pendingLoads = new Map<LocaleCode, Promise<MessageTable>>();
let activeCode: LocaleCode = "en";
let activeTable: MessageTable = en as MessageTable;
let initPromise: Promise<void> | null = null;

const LATIN = /[A-Za-z]/;
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

function entry(table: MessageTable | undefined, key: string): string | null {
  const v = table?.[key];
  return typeof v === "string" ? v : null;
}

/** The active language's text for a key (then English, then the key), with "{name}" filled. */
export function t(key: string, params?: Params): string {
  let text = entry(activeTable, key) ?? entry(tables.get("en"), key) ?? String(key);
  if (!params) return text;
  const rtl = isRtl(activeCode);
  text = text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole;
    const value = params[name];
    if (value === null || value === undefined) return whole;
    const s = String(value);
    return rtl && typeof value === "string" && LATIN.test(s) ? `\u2068${s}\u2069` : s;
  });
  return text;
}

/** True when the active or English table has the key (a plural form lookup needs this). */
export function hasMessage(key: string): boolean {
  return entry(activeTable, key) !== null || entry(tables.get("en"), key) !== null;
}

export function getActiveLocale(): LocaleCode {
  return activeCode;
}

export function getAvailableLocales(): LocaleInfo[] {
  return LOCALES.map((l) => ({ ...l }));
}

function loadTable(code: LocaleCode): Promise<MessageTable> {
  const have = tables.get(code);
  if (have && (code === "en" || !(have as { __cached?: boolean }).__cached)) return Promise.resolve(have);
  let pending = pendingLoads.get(code);
  if (!pending) {
    pending = loaders[code as Exclude<LocaleCode, "en">]().then(
      (m) => {
        tables.set(code, m.default);
        pendingLoads.delete(code);
        return m.default;
      },
      (e) => {
        pendingLoads.delete(code);
        throw e;
      },
    );
    pendingLoads.set(code, pending);
  }
  return pending;
}

function stripCacheMark(table: MessageTable): MessageTable {
  const { __cached: _drop, ...rest } = table as MessageTable & { __cached?: boolean };
  return rest;
}

/**
 * Switches the language: null follows the system's languages. Rejects (keeping the previous
 * language) when the table cannot be loaded.
 */
export async function setLocale(code: string | null): Promise<void> {
  const storedBefore = readStoredLocale();
  const system = systemLocale();
  const chosen: LocaleCode = code === null ? system : isKnownLocale(code) ? code : "en";
  const table = await loadTable(chosen);
  activeCode = chosen;
  activeTable = table;
  try {
    if (chosen === "en") localStorage.removeItem(LOCALE_CACHE_KEY);
    else localStorage.setItem(LOCALE_CACHE_KEY, JSON.stringify({ code: chosen, messages: stripCacheMark(table) }));
  } catch {
    /* storage unavailable */
  }
  try {
    if (code === null || (!storedBefore && chosen === system)) localStorage.removeItem(LOCALE_STORAGE_KEY);
    else localStorage.setItem(LOCALE_STORAGE_KEY, chosen);
  } catch {
    /* storage unavailable */
  }
  if (typeof document !== "undefined") {
    document.documentElement.setAttribute("lang", chosen);
    document.documentElement.setAttribute("dir", isRtl(chosen) ? "rtl" : "ltr");
    applyI18nDOM(document);
    document.dispatchEvent(new CustomEvent(LOCALE_EVENT, { detail: { code: chosen } }));
  }
}

function readCache(): { code: LocaleCode; messages: MessageTable } | null {
  try {
    const raw = localStorage.getItem(LOCALE_CACHE_KEY);
    if (!raw) return null;
    const v = JSON.parse(raw);
    if (!v || typeof v !== "object" || Array.isArray(v)) return null;
    if (!isKnownLocale(v.code) || v.code === "en") return null;
    if (!v.messages || typeof v.messages !== "object" || Array.isArray(v.messages)) return null;
    return { code: v.code, messages: v.messages };
  } catch {
    return null;
  }
}

/** Chooses and loads the language once; later calls share the first promise. */
export function initI18n(): Promise<void> {
  if (initPromise) return initPromise;
  const cache = readCache();
  if (cache && !tables.has(cache.code)) tables.set(cache.code, { ...cache.messages, __cached: true });
  const code = detectLocale();
  if (cache && cache.code === code) {
    activeCode = code;
    activeTable = tables.get(code)!;
  }
  initPromise = setLocale(code);
  return initPromise;
}

/** Translates every element under `root` that carries data-i18n, data-i18n-html or data-i18n-attr. */
export function applyI18nDOM(root: ParentNode = document): void {
  const els: Element[] = [];
  if (root instanceof Element && root.matches("[data-i18n],[data-i18n-html],[data-i18n-attr]")) els.push(root);
  root.querySelectorAll("[data-i18n],[data-i18n-html],[data-i18n-attr]").forEach((el) => els.push(el));
  for (const el of els) translateElement(el);
}

function translateElement(el: Element): void {
  const textKey = el.getAttribute("data-i18n");
  if (textKey) el.textContent = t(textKey);
  const htmlKey = el.getAttribute("data-i18n-html");
  if (htmlKey) {
    // Markup only from the vetted key, and only its <code>; anything else goes in as text.
    if (HTML_MESSAGE_KEYS.has(htmlKey)) setMessageMarkup(el, t(htmlKey));
    else el.textContent = t(htmlKey);
  }
  const attrs = el.getAttribute("data-i18n-attr");
  if (attrs) {
    for (const pair of attrs.split(";")) {
      const i = pair.indexOf(":");
      if (i < 0) continue;
      const name = pair.slice(0, i).trim();
      const key = pair.slice(i + 1).trim();
      if (!name || !key || !isMessageAttribute(name)) continue;
      el.setAttribute(name, t(key));
    }
  }
}

/** Test hook: forget the module state. */
export function __resetI18nForTests(): void {
  tables.clear();
  tables.set("en", en as MessageTable);
  pendingLoads.clear();
  activeCode = "en";
  activeTable = en as MessageTable;
  initPromise = null;
}
