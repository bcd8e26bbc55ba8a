// The search index of the active playlist and its matching: channels, films, series and the guide's
// programmes of the next 36 hours, matched by every query token; the portal's answer merged after
// the local matches; the profile's recent searches.
//
//   buildIndex(input) -> SearchIndex          (pure: lists, hidden categories, guide, now)
//   matchIndex(index, query) -> Matches       (score order, at most SEARCH_LOCAL_CAP kept)
//   portalItems(raw, index, kids) -> items    (unknown kinds, hidden and kids-only dropped)
//   rememberSearch / readRecentSearches / clearRecentSearches
import { normalizeSearchText, searchScore, mergeUniqueItems } from "../core/search-text";
import { fmtChannelIdentity } from "../core/format";
import { getActiveProfileId } from "../core/profile";
import { categoryDisplayName, categoryKey } from "../catalogue/categories";
import { getActiveLocale, t } from "../i18n";
import type { Programme } from "../guide/xmltv";

export type SearchKind = "live" | "vod" | "series" | "epg";
export const SEARCH_KINDS: readonly SearchKind[] = ["live", "vod", "series", "epg"];

export interface SearchItem {
  kind: SearchKind;
  id: number | string;
  name: string;
  logo: string | null;
  subtitle: string;
  href: string;
  norm: string;
  audioLangs?: unknown;
  subLangs?: unknown;
  year?: string;
  seasonCount?: unknown;
  genre?: string;
  /** Only on items the portal alone answered. */
  portal?: true;
}

export interface SearchIndex {
  items: SearchItem[];
  /** kind + ":" + id of the titles left out for a hidden category. */
  hidden: Set<string>;
}

export const INPUT_DEBOUNCE_MS = 80;
export const PORTAL_DEBOUNCE_MS = 300;
export const PORTAL_MIN_QUERY = 2;
export const PORTAL_LIMIT = 200;
export const SEARCH_LOCAL_CAP = 500;
export const SEARCH_LIST_CAP = 200;
export const EPG_SEARCH_HORIZON_MS = 129_600_000;
export const EPG_SEARCH_CAP = 5_000;
export const RECENT_SEARCHES_MAX = 8;
export const RECENT_SEARCHES_PREFIX = "qz_recent_searches:";

type Row = Record<string, unknown>;
const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const strOrNull = (v: unknown) => text(v) || null;

export function searchItemHref(kind: string, id: unknown): string {
  const enc = encodeURIComponent(String(id));
  if (kind === "vod") return `/movies/detail?id=${enc}`;
  if (kind === "series") return `/series/detail?id=${enc}`;
  return `/livetv?channel=${enc}`;
}

export const searchKey = (kind: string, id: unknown) => `${kind}:${String(id)}`;

function kindSubtitle(kind: "vod" | "series", year: unknown): string {
  const y = text(year).trim();
  return y ? `${t(`kind.${kind}`)} · ${y}` : t(`kind.${kind}`);
}

/** The time of a programme's start in the active locale, after "Today", "Tomorrow" or its weekday. */
export function fmtProgrammeWhen(start: number, now: number): string {
  const locale = getActiveLocale();
  const d = new Date(start);
  const day = (ms: number) => {
    const x = new Date(ms);
    return `${x.getFullYear()}-${x.getMonth()}-${x.getDate()}`;
  };
  const today = new Date(now);
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1).getTime();
  const prefix =
    day(start) === day(now) ? t("epg.today") : day(start) === day(tomorrow) ? t("common.tomorrow") : d.toLocaleDateString(locale, { weekday: "short" });
  return `${prefix} ${d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" })}`;
}

export interface IndexInput {
  channels: Row[];
  films: Row[];
  series: Row[];
  /** Hidden category keys per catalogue kind. */
  hidden: { live: Set<string>; vod: Set<string>; series: Set<string> };
  /** Programmes by lower-cased guide channel id, each list in start order. */
  programmes?: Map<string, Programme[]> | null;
  now: number;
}

export function buildIndex(input: IndexInput): SearchIndex {
  const items: SearchItem[] = [];
  const hidden = new Set<string>();
  const visible = (kind: "live" | "vod" | "series", row: Row) => {
    if (!input.hidden[kind].has(categoryKey(row.category))) return true;
    hidden.add(searchKey(kind, row.id));
    return false;
  };
  const liveShown: Row[] = [];
  for (const c of input.channels) {
    const name = text(c.name);
    if (!name || !visible("live", c)) continue;
    liveShown.push(c);
    const category = categoryKey(c.category);
    const num = Number(c.num ?? c.chno);
    items.push({
      kind: "live",
      id: c.id as number,
      name,
      logo: strOrNull(c.logo),
      subtitle: [fmtChannelIdentity(Number.isFinite(num) ? num : null, c.id as number), category ? categoryDisplayName(category) : t("kind.live")].filter(Boolean).join(" · "),
      href: searchItemHref("live", c.id),
      norm: text(c.norm) || normalizeSearchText(`${name} ${text(c.category)}`),
    });
  }
  for (const [kind, rows] of [["vod", input.films], ["series", input.series]] as const) {
    for (const r of rows) {
      const name = text(r.name);
      if (!name || !visible(kind, r)) continue;
      const item: SearchItem = {
        kind,
        id: r.id as number,
        name,
        logo: strOrNull(r.logo),
        subtitle: kindSubtitle(kind, r.year),
        href: searchItemHref(kind, r.id),
        norm: text(r.norm) || normalizeSearchText(`${name} ${text(r.category)}`),
        audioLangs: r.audioLangs,
        subLangs: r.subLangs,
      };
      if (kind === "series") Object.assign(item, { year: text(r.year), seasonCount: r.seasonCount, genre: categoryKey(r.category) });
      items.push(item);
    }
  }
  const guide = input.programmes;
  if (guide && guide.size) {
    const horizon = input.now + EPG_SEARCH_HORIZON_MS;
    let count = 0;
    outer: for (const c of liveShown) {
      const tvg = text(c.tvgId).trim().toLowerCase();
      const list = tvg ? guide.get(tvg) : undefined;
      if (!list) continue;
      const channel = text(c.name);
      for (const p of list) {
        if (p.stop <= input.now) continue;
        if (p.start > horizon) break;
        if (count >= EPG_SEARCH_CAP) break outer;
        count++;
        const title = p.title.trim() || t("programme.untitled");
        const when = p.start <= input.now ? t("programme.live") : fmtProgrammeWhen(p.start, input.now);
        items.push({
          kind: "epg",
          id: `${String(c.id)}:${p.start}`,
          name: title,
          logo: strOrNull(c.logo),
          subtitle: `${channel} · ${when}`,
          href: searchItemHref("epg", c.id),
          norm: normalizeSearchText(`${title} ${channel}`),
        });
      }
    }
  }
  return { items, hidden };
}

export interface Matches {
  /** In score order; equal scores in index order. */
  items: SearchItem[];
  counts: Record<"all" | SearchKind, number>;
  /** Whether more than SEARCH_LOCAL_CAP matched (only that many kept). */
  capped: boolean;
}

export const emptyCounts = (): Matches["counts"] => ({ all: 0, live: 0, vod: 0, series: 0, epg: 0 });

export function queryTokens(query: string): string[] {
  return normalizeSearchText(query.trim()).split(" ").filter(Boolean);
}

export function matchIndex(index: SearchIndex, query: string): Matches {
  const tokens = queryTokens(query);
  const counts = emptyCounts();
  if (!tokens.length) return { items: [], counts, capped: false };
  const kept: { item: SearchItem; score: number; at: number }[] = [];
  for (let i = 0; i < index.items.length; i++) {
    const item = index.items[i];
    const score = searchScore(item.norm, tokens);
    if (score <= 0) continue;
    counts.all++;
    counts[item.kind]++;
    if (kept.length < SEARCH_LOCAL_CAP) kept.push({ item, score, at: i });
  }
  kept.sort((a, b) => b.score - a.score || a.at - b.at);
  return { items: kept.map((k) => k.item), counts, capped: counts.all > SEARCH_LOCAL_CAP };
}

/** The portal's answer as search items: the local item where the index holds it. */
export function portalItems(raw: unknown, index: SearchIndex, kids: boolean): SearchItem[] {
  const list = Array.isArray(raw) ? raw : raw && typeof raw === "object" && Array.isArray((raw as Row).items) ? ((raw as Row).items as unknown[]) : [];
  const local = new Map(index.items.map((i) => [searchKey(i.kind, i.id), i]));
  const out: SearchItem[] = [];
  for (const v of list) {
    const o = v && typeof v === "object" ? (v as Row) : null;
    const kind = o ? text(o.kind) : "";
    if (!o || (kind !== "live" && kind !== "vod" && kind !== "series")) continue;
    const key = searchKey(kind, o.id);
    const known = local.get(key);
    if (known) {
      out.push(known);
      continue;
    }
    const name = text(o.name);
    if (kids || index.hidden.has(key) || !name || text(o.id) === "") continue;
    out.push({
      kind,
      id: o.id as number,
      name,
      logo: strOrNull(o.logo),
      subtitle: kind === "live" ? t("kind.live") : kindSubtitle(kind, o.year),
      href: searchItemHref(kind, o.id),
      norm: normalizeSearchText(name),
      audioLangs: o.audioLangs,
      subLangs: o.subLangs,
      year: text(o.year),
      seasonCount: o.seasonCount,
      portal: true,
    });
  }
  return out;
}

/** Local matches, then the portal's items not already listed; the added ones counted. */
export function mergeResults(local: Matches, portal: SearchItem[] | null): Matches {
  if (!portal) return local;
  const items = mergeUniqueItems(local.items, portal);
  const counts = { ...local.counts };
  for (const item of items.slice(local.items.length)) {
    counts.all++;
    counts[item.kind]++;
  }
  return { items, counts, capped: local.capped };
}

const recentKey = () => RECENT_SEARCHES_PREFIX + getActiveProfileId();

export function readRecentSearches(): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(recentKey()) ?? "[]");
    return Array.isArray(v) ? v.filter((s): s is string => typeof s === "string" && s.trim() !== "").slice(0, RECENT_SEARCHES_MAX) : [];
  } catch {
    return [];
  }
}

export function rememberSearch(query: string): void {
  const q = query.trim().replace(/\s+/g, " ");
  if (q.length < 2) return;
  const locale = getActiveLocale();
  const low = q.toLocaleLowerCase(locale);
  const list = [q, ...readRecentSearches().filter((s) => s.toLocaleLowerCase(locale) !== low)].slice(0, RECENT_SEARCHES_MAX);
  try {
    localStorage.setItem(recentKey(), JSON.stringify(list));
  } catch {
    /* not kept */
  }
}

export function clearRecentSearches(): void {
  try {
    localStorage.removeItem(recentKey());
  } catch {
    /* nothing to clear */
  }
}
