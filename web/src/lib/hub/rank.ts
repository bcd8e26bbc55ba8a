// Rankings over the catalogue: popular, top rated, genre recommendations, ordered picks. The
// catalogue is a list of {kind, items}; results are picks {kind, item}.

export type TitleKind = "vod" | "series";

export interface Title {
  id?: unknown;
  name?: unknown;
  rating?: unknown;
  voteCount?: unknown;
  popularity?: unknown;
  genres?: unknown;
  [k: string]: unknown;
}

export interface TitlePick<T extends Title = Title> {
  kind: TitleKind;
  item: T;
}

export type Catalog<T extends Title = Title> = readonly { kind: TitleKind; items: readonly T[] }[];

export interface Scored<T extends Title = Title> extends TitlePick<T> {
  score: number;
}

export const DEFAULT_PICKS = 18;
export const MIN_VOTES_TOP_RATED: Readonly<Record<TitleKind, number>> = { vod: 10_000, series: 2_000 };
const TOP_RATED_FLOOR = 7;
const TOP_RATED_UNVOTED_CEILING = 9.3;

const indexMemo = new WeakMap<object, Map<string, unknown>>();

/** id (as text) → item, memoised per list. */
export function indexById<T extends Title>(list: readonly T[]): Map<string, T> {
  let m = indexMemo.get(list) as Map<string, T> | undefined;
  if (!m) {
    m = new Map();
    for (const item of list) {
      if (item?.id === undefined || item.id === null) continue;
      const key = String(item.id);
      if (!m.has(key)) m.set(key, item);
    }
    indexMemo.set(list, m);
  }
  return m;
}

export function numberOf(v: unknown): number {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v.trim() !== "") return Number(v);
  return NaN;
}

export const present = (v: unknown) => v !== undefined && v !== null && v !== "";

export function genresOf(item: Title): string[] {
  const raw = Array.isArray(item?.genres) ? item.genres : typeof item?.genres === "string" ? item.genres.split(",") : [];
  const out: string[] = [];
  for (const g of raw) {
    const s = typeof g === "string" ? g.trim().toLowerCase() : "";
    if (s && !out.includes(s)) out.push(s);
  }
  return out;
}

export function topScored<T extends Title>(scored: Scored<T>[], n: number): TitlePick<T>[] {
  // Array.prototype.sort is stable: equal scores keep kind and catalogue order.
  return [...scored].sort((a, b) => b.score - a.score).slice(0, n).map(({ kind, item }) => ({ kind, item }));
}

function scoreAll<T extends Title>(catalog: Catalog<T>, score: (item: T, kind: TitleKind) => number | null): Scored<T>[] {
  const out: Scored<T>[] = [];
  for (const { kind, items } of catalog) {
    for (const item of items ?? []) {
      const s = score(item, kind);
      if (s !== null) out.push({ kind, item, score: s });
    }
  }
  return out;
}

export function rankPopular<T extends Title>(catalog: Catalog<T>, n = DEFAULT_PICKS): TitlePick<T>[] {
  return topScored(
    scoreAll(catalog, (item) => {
      const p = numberOf(item.popularity);
      return Number.isFinite(p) && p > 0 ? p : null;
    }),
    n,
  );
}

/** The top-rated score of a title, or null when it does not rank. */
export function topRatedScore(item: Title, kind: TitleKind): number | null {
  const r0 = numberOf(item.rating);
  const r = Number.isFinite(r0) ? r0 : 0;
  if (r < TOP_RATED_FLOOR) return null;
  if (!present(item.voteCount)) return r > TOP_RATED_UNVOTED_CEILING ? null : r;
  const votes = numberOf(item.voteCount);
  const m = MIN_VOTES_TOP_RATED[kind];
  if (!Number.isFinite(votes) || votes < m) return null;
  return (votes * r + m * TOP_RATED_FLOOR) / (votes + m);
}

export function rankTopRated<T extends Title>(catalog: Catalog<T>, n = DEFAULT_PICKS): TitlePick<T>[] {
  return topScored(scoreAll(catalog, topRatedScore), n);
}

export interface Seed {
  kind: TitleKind;
  id: unknown;
  weight: number;
  exclude?: boolean;
}

export function recommendByGenres<T extends Title>(catalog: Catalog<T>, seeds: readonly Seed[], n = DEFAULT_PICKS): TitlePick<T>[] {
  const weights = new Map<string, number>();
  const excluded = new Set<string>();
  for (const seed of seeds) {
    const list = catalog.find((c) => c.kind === seed.kind)?.items;
    const item = list ? indexById(list).get(String(seed.id)) : undefined;
    if (seed.exclude) excluded.add(`${seed.kind}:${seed.id}`);
    if (!item) continue;
    for (const g of genresOf(item)) weights.set(g, (weights.get(g) ?? 0) + seed.weight);
  }
  if (!weights.size) return [];
  return topScored(
    scoreAll(catalog, (item, kind) => {
      if (excluded.has(`${kind}:${item.id}`)) return null;
      const genres = genresOf(item);
      if (!genres.length) return null;
      const sum = genres.reduce((s, g) => s + (weights.get(g) ?? 0), 0);
      if (sum === 0) return null;
      const rating = numberOf(item.rating);
      return sum / Math.sqrt(genres.length) + (Number.isFinite(rating) ? rating : 0) / 100;
    }),
    n,
  );
}

export function pickByIds<T extends Title>(catalog: Catalog<T>, ids: readonly unknown[], n = DEFAULT_PICKS): TitlePick<T>[] {
  const out: TitlePick<T>[] = [];
  for (const id of ids) {
    if (out.length >= n) break;
    for (const { kind, items } of catalog) {
      const item = indexById(items).get(String(id));
      if (item) {
        out.push({ kind, item });
        break;
      }
    }
  }
  return out;
}
