// The channel column's logic: which channels show for the active category and search, the
// virtual list's geometry, number entry and channel stepping, and row monograms.
import { normalizeSearchText, searchScore } from "../core/search-text";
import { categoryKey } from "../catalogue/categories";
import type { LiveChannel } from "./channel";

export const FAVORITES_CAT = "__favorites__";
export const RECENTS_CAT = "__recents__";
export const NUMBER_DIGITS = 4;
export const NUMBER_COMMIT_MS = 1_100;
export const STEP_TUNE_MS = 450;

export interface FilterInput {
  all: readonly LiveChannel[];
  /** "" for all categories, FAVORITES_CAT, RECENTS_CAT or a category key. */
  category: string;
  favorites: ReadonlySet<number>;
  /** Recently watched ids, most recent first. */
  recents: readonly number[];
  /** For the "all categories" view: whether the picker's hide or select mode lets a category through. */
  categoryPasses: (key: string) => boolean;
  query: string;
}

export interface Filtered {
  channels: LiveChannel[];
  /** Search scores by channel id (empty without a query). */
  scores: Map<number, number>;
  tokens: string[];
}

/** Candidates of the active category, then the search with its scores. */
export function filterChannels(f: FilterInput): Filtered {
  let list: LiveChannel[];
  if (f.category === FAVORITES_CAT) list = f.all.filter((c) => f.favorites.has(c.id));
  else if (f.category === RECENTS_CAT) {
    const byId = new Map(f.all.map((c) => [c.id, c]));
    list = f.recents.map((id) => byId.get(id)).filter((c): c is LiveChannel => !!c);
  } else if (f.category) list = f.all.filter((c) => categoryKey(c.category) === f.category);
  else list = f.all.filter((c) => f.categoryPasses(categoryKey(c.category)));
  const query = normalizeSearchText(f.query);
  const tokens = query ? query.split(" ").filter(Boolean) : [];
  const scores = new Map<number, number>();
  if (!tokens.length) return { channels: list, scores, tokens };
  const digits = /^\d+$/.test(query) ? query : "";
  const out: LiveChannel[] = [];
  for (const c of list) {
    let score = searchScore(c.norm, tokens);
    if (digits) {
      const id = String(c.id);
      const num = c.chno != null ? String(c.chno) : "";
      if (id === digits || num === digits) score = Math.max(score, 1000);
      else if (id.startsWith(digits) || (num && num.startsWith(digits))) score = Math.max(score, 500);
    }
    if (score > 0) {
      scores.set(c.id, score);
      out.push(c);
    }
  }
  return { channels: out, scores, tokens };
}

/** Row height in pixels for the root font size and layout. */
export function rowHeight(rootFontPx: number, compact: boolean): number {
  const px = Number.isFinite(rootFontPx) && rootFontPx > 0 ? rootFontPx : 16;
  return Math.max(52, Math.round(px * (compact ? 3.85 : 4.25)));
}

/** [from, to) of the rows to render. */
export function renderRange(scrollTop: number, viewHeight: number, rowH: number, count: number, overscan: number): [number, number] {
  const from = Math.max(0, Math.floor(scrollTop / rowH) - overscan);
  const to = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowH) + overscan);
  return [from, Math.max(from, to)];
}

/** Skeleton rows while loading: at least 14, enough to fill the taller of list and window. */
export function skeletonCount(listHeight: number, windowHeight: number, rowH: number): number {
  return Math.max(14, Math.ceil(Math.max(listHeight, windowHeight - 120) / rowH) + 4);
}

/** Appends a digit, keeping the first four. */
export function pushDigit(buffer: string, digit: string): string {
  return buffer.length >= NUMBER_DIGITS ? buffer : buffer + digit;
}

function findByNumber(list: readonly LiveChannel[], n: number): LiveChannel | null {
  if (list.some((c) => c.chno != null && Number.isFinite(Number(c.chno)))) return list.find((c) => Number(c.chno) === n) ?? null;
  return list[n - 1] ?? null;
}

/** The channel a typed number means: among the visible channels, else among all (filters cleared). */
export function resolveNumber(buffer: string, visible: readonly LiveChannel[], all: readonly LiveChannel[]): { channel: LiveChannel; clearFilters: boolean } | null {
  const n = Number(buffer);
  if (!/^\d+$/.test(buffer) || !(n >= 1)) return null;
  const shown = findByNumber(visible, n);
  if (shown) return { channel: shown, clearFilters: false };
  const anywhere = findByNumber(all, n);
  return anywhere ? { channel: anywhere, clearFilters: true } : null;
}

/** The next visible channel in a direction, wrapping; from before the first row when `from` is not shown. */
export function stepTarget(visible: readonly LiveChannel[], fromId: number | null, delta: 1 | -1): LiveChannel | null {
  if (!visible.length) return null;
  const at = fromId == null ? -1 : visible.findIndex((c) => c.id === fromId);
  const base = at < 0 ? (delta > 0 ? -1 : 0) : at;
  return visible[(base + delta + visible.length) % visible.length];
}

/** The letter or digit standing for a channel without a logo. */
export function monogram(name: string): string {
  let s = String(name ?? "").replace(/^[^\p{L}\p{N}]+/u, "");
  if (/^ال\p{L}/u.test(s)) s = s.slice(2);
  const first = /[\p{L}\p{N}]/u.exec(s)?.[0] ?? "";
  return first.toLocaleUpperCase();
}

export interface LiveQuery {
  channel: number;
  programme: { start: number; stop: number; title: string; catchupId: string | null } | null;
}

export const QUERY_KEYS = ["channel", "cstart", "cstop", "ctitle", "cid"] as const;

/** The page's query parameters; null without a channel. */
export function readLiveQuery(search: string): LiveQuery | null {
  const q = new URLSearchParams(search);
  const raw = q.get("channel");
  if (raw === null || raw.trim() === "") return null;
  const channel = Number(raw);
  if (!Number.isFinite(channel)) return null;
  const start = Number(q.get("cstart"));
  const stop = Number(q.get("cstop"));
  const valid = q.get("cstart") !== null && q.get("cstop") !== null && Number.isFinite(start) && Number.isFinite(stop) && stop > start;
  return {
    channel,
    programme: valid ? { start, stop, title: q.get("ctitle") ?? "", catchupId: q.get("cid") || null } : null,
  };
}

/** The address without the page's own query parameters. */
export function withoutLiveQuery(href: string): string {
  const u = new URL(href);
  for (const k of QUERY_KEYS) u.searchParams.delete(k);
  return u.pathname + (u.search ? u.search : "") + u.hash;
}
