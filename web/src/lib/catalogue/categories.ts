// Category names and shelves over the cached lists: keys, Arabic display names, hidden categories,
// id indexes, newest items, alphabetical ranks. Every derived view is memoised per list identity.
import { getActiveLocale, t } from "../i18n";
import { getHiddenCategories } from "../settings/prefs";
import { getCached } from "./cache";

export const NO_CATEGORY_KEY = "__none__";
export const ARABIC_NAMES_KEY = "qz_category_names_ar";

type Item = { id?: unknown; category?: unknown; added?: unknown; name?: unknown };

export function categoryKey(name: unknown): string {
  const n = typeof name === "string" ? name.trim() : name === null || name === undefined ? "" : String(name).trim();
  return n || NO_CATEGORY_KEY;
}

let arabicNames: Map<string, string> | null = null;

function arabic(): Map<string, string> {
  if (!arabicNames) {
    arabicNames = new Map();
    try {
      const v = JSON.parse(localStorage.getItem(ARABIC_NAMES_KEY) ?? "null");
      if (v && typeof v === "object" && !Array.isArray(v)) {
        for (const [k, name] of Object.entries(v)) if (typeof name === "string") arabicNames.set(k, name);
      }
    } catch {
      /* no stored names */
    }
  }
  return arabicNames;
}

export function categoryDisplayName(key: string): string {
  if (!key) return "";
  if (key === NO_CATEGORY_KEY) return t("list.uncategorized");
  if (getActiveLocale() === "ar") {
    const ar = arabic().get(key);
    if (ar) return ar;
  }
  return key;
}

/** Keeps name → Arabic name of the portal's categories (replacing the stored map). */
export function storeArabicCategoryNames(list: unknown): void {
  const map = new Map<string, string>();
  if (Array.isArray(list)) {
    for (const c of list) {
      const name = typeof c?.name === "string" ? c.name.trim() : "";
      const ar = typeof c?.nameAr === "string" ? c.nameAr.trim() : "";
      if (name && ar) map.set(name, ar);
    }
  }
  arabicNames = map;
  try {
    localStorage.setItem(ARABIC_NAMES_KEY, JSON.stringify(Object.fromEntries(map)));
  } catch {
    /* kept in memory */
  }
}

export function withoutHiddenCategories<T extends Item>(items: T[], hidden: Set<string>): T[] {
  if (!hidden || hidden.size === 0) return items;
  return items.filter((i) => !hidden.has(categoryKey(i.category)));
}

const visibleMemo = new WeakMap<object, { sig: string; rows: unknown[] }>();

/** The cached list of a kind without the hidden categories of that kind. */
export function visibleCatalogRows<T extends Item>(entryId: string, kind: string): T[] {
  const list = getCached<T[]>(entryId, kind)?.data;
  if (!Array.isArray(list)) return [];
  const hidden = getHiddenCategories(entryId, kind === "m3u" ? "live" : kind);
  const sig = [...hidden].sort().join("\u0000");
  const memo = visibleMemo.get(list);
  if (memo && memo.sig === sig) return memo.rows as T[];
  const rows = withoutHiddenCategories(list, hidden);
  visibleMemo.set(list, { sig, rows });
  return rows;
}

const indexMemo = new WeakMap<object, Map<number, unknown>>();

export function catalogIndexById<T extends Item>(list: T[]): Map<number, T> {
  let m = indexMemo.get(list) as Map<number, T> | undefined;
  if (!m) {
    m = new Map();
    for (const item of list) {
      const id = Number(item?.id);
      if (Number.isFinite(id) && !m.has(id)) m.set(id, item);
    }
    indexMemo.set(list, m);
  }
  return m;
}

const addedOf = (i: Item) => {
  const n = Number(i?.added);
  return Number.isFinite(n) ? n : 0;
};

const newestMemo = new WeakMap<object, Map<number, unknown[]>>();

export function newestAdded<T extends Item>(list: T[], n: number): T[] {
  let per = newestMemo.get(list);
  if (!per) newestMemo.set(list, (per = new Map()));
  let rows = per.get(n) as T[] | undefined;
  if (!rows) {
    rows = list.filter((i) => addedOf(i) > 0).sort((a, b) => addedOf(b) - addedOf(a)).slice(0, Math.max(0, n));
    per.set(n, rows);
  }
  return rows;
}

const rankMemo = new WeakMap<object, Map<string, Map<unknown, number>>>();

export function alphabeticalRank<T extends Item>(list: T[], locale: string): Map<unknown, number> {
  let per = rankMemo.get(list);
  if (!per) rankMemo.set(list, (per = new Map()));
  let rank = per.get(locale);
  if (!rank) {
    const collator = new Intl.Collator(locale, { sensitivity: "base", ignorePunctuation: true });
    const sorted = [...list].sort((a, b) => collator.compare(String(a?.name ?? ""), String(b?.name ?? "")));
    rank = new Map();
    sorted.forEach((item, i) => rank!.set(item.id, i));
    per.set(locale, rank);
  }
  return rank;
}

export interface Shelf<T> {
  key: string;
  title: string;
  kind: string;
  size: number;
  items: T[];
  needsKind: boolean;
}

function shelfRank(title: string): number {
  if (/arabic/i.test(title) || title.includes("عرب")) return 0;
  if (/^more\b/i.test(title) || title.includes("أخرى")) return 2;
  return 1;
}

export function buildCategoryShelves<T extends Item>(lists: { kind: string; items: T[] }[], size = 12, minimum = 4): Shelf<T>[] {
  const groups = new Map<string, { kind: string; title: string; items: T[] }>();
  for (const { kind, items } of lists) {
    for (const item of items ?? []) {
      if (item?.id === undefined || item?.id === null) continue;
      const title = typeof item.category === "string" ? item.category.trim() : "";
      if (!title) continue;
      const key = `${kind}:${title}`;
      let g = groups.get(key);
      if (!g) groups.set(key, (g = { kind, title, items: [] }));
      g.items.push(item);
    }
  }
  const kept = [...groups.entries()].filter(([, g]) => g.items.length >= minimum);
  const kindsByTitle = new Map<string, Set<string>>();
  for (const [, g] of kept) {
    let s = kindsByTitle.get(g.title);
    if (!s) kindsByTitle.set(g.title, (s = new Set()));
    s.add(g.kind);
  }
  const shelves: Shelf<T>[] = kept.map(([key, g]) => ({
    key,
    title: g.title,
    kind: g.kind,
    size: g.items.length,
    items: [...g.items].sort((a, b) => addedOf(b) - addedOf(a)).slice(0, size),
    needsKind: (kindsByTitle.get(g.title)?.size ?? 0) > 1,
  }));
  shelves.sort((a, b) => shelfRank(a.title) - shelfRank(b.title) || b.size - a.size || a.title.localeCompare(b.title));
  return shelves;
}

let shelfMemo: { a: object | undefined; b: object | undefined; size: number; minimum: number; shelves: Shelf<unknown>[] } | null = null;

export function getCategoryShelves<T extends Item>(lists: { kind: string; items: T[] }[], size = 12, minimum = 4): Shelf<T>[] {
  const a = lists[0]?.items;
  const b = lists[1]?.items;
  if (shelfMemo && shelfMemo.a === a && shelfMemo.b === b && shelfMemo.size === size && shelfMemo.minimum === minimum) {
    return shelfMemo.shelves as Shelf<T>[];
  }
  const shelves = buildCategoryShelves(lists, size, minimum);
  shelfMemo = { a, b, size, minimum, shelves: shelves as Shelf<unknown>[] };
  return shelves;
}

/** Test hook. */
export function __resetCategoriesForTests(): void {
  arabicNames = null;
  shelfMemo = null;
}
