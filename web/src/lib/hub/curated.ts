// The hub's rows: for you (genres of what the profile watches and keeps), the editors' shelves,
// trending and top rated (the portal's orders when cached, else computed), or one row per
// category for the uncurated variant.
import { categoryDisplayName, categoryKey, getCategoryShelves } from "../catalogue";
import { getFavorites, getRecents, getWatchlist } from "../settings/prefs";
import { t } from "../i18n";
import { pickByIds, rankPopular, rankTopRated, recommendByGenres, type Catalog, type Seed, type Title, type TitleKind, type TitlePick } from "./rank";
import { activeEditorial, type PanelRowsDoc } from "./rows";

export const CURATED_MIN_TITLES = 4;
export const EDITORIAL_SHELF_MAX = 20;
export const CATEGORY_SHELF_SIZE = 12;

export interface CuratedRow<T extends Title = Title> {
  key: string;
  /** A message key, or the row's own title (editorial shelves, categories). */
  titleKey?: string;
  title?: string;
  subKey?: string;
  note?: string | null;
  editorial: boolean;
  ranked: boolean;
  /** "View all": an address, or a library category {kind, cat}. */
  href: string | null;
  library?: { kind: TitleKind; cat: string };
  items: TitlePick<T>[];
}

const KINDS: readonly TitleKind[] = ["vod", "series"];

export function recommendationSeeds(playlistId: string): Seed[] {
  const seeds: Seed[] = [];
  for (const kind of KINDS) {
    for (const r of getRecents(playlistId, kind)) seeds.push({ kind, id: r.id, weight: 2, exclude: true });
    for (const id of getFavorites(playlistId, kind)) seeds.push({ kind, id, weight: 1, exclude: true });
    for (const id of Object.keys(getWatchlist(playlistId, kind))) seeds.push({ kind, id, weight: 1, exclude: true });
  }
  return seeds;
}

export function buildCuratedRows<T extends Title>(input: { playlistId: string; films: readonly T[]; series: readonly T[]; rows: PanelRowsDoc | null; nowSec: number }): CuratedRow<T>[] {
  const catalog: Catalog<T> = [
    { kind: "vod", items: input.films },
    { kind: "series", items: input.series },
  ];
  const order = input.rows?.order ?? {};
  const rows: CuratedRow<T>[] = [
    { key: "curated:for-you", titleKey: "strip.forYou", subKey: "strip.forYouSub", editorial: false, ranked: false, href: null, items: recommendByGenres(catalog, recommendationSeeds(input.playlistId)) },
  ];
  for (const shelf of activeEditorial(input.rows?.editorial ?? [], input.nowSec).shelves) {
    rows.push({ key: `editorial:${shelf.key}`, title: shelf.title, note: shelf.note, editorial: true, ranked: false, href: null, items: pickByIds(catalog, shelf.ids, EDITORIAL_SHELF_MAX) });
  }
  rows.push(
    { key: "curated:trending", titleKey: "strip.trending", editorial: false, ranked: true, href: null, items: Array.isArray(order.trending) ? pickByIds(catalog, order.trending) : rankPopular(catalog) },
    { key: "curated:top-rated", titleKey: "strip.topRated", editorial: false, ranked: false, href: "/top-rated", items: Array.isArray(order.top_rated) ? pickByIds(catalog, order.top_rated) : rankTopRated(catalog) },
  );
  return rows.filter((r) => (r.editorial ? r.items.length > 0 : r.items.length >= CURATED_MIN_TITLES));
}

/** One row per category with at least 4 titles, titled by its display name. */
export function categoryShelfRows<T extends Title>(films: readonly T[], series: readonly T[]): CuratedRow<T>[] {
  const shelves = getCategoryShelves(
    [
      { kind: "vod", items: films as T[] },
      { kind: "series", items: series as T[] },
    ],
    CATEGORY_SHELF_SIZE,
    CURATED_MIN_TITLES,
  );
  return shelves.map((s) => {
    const kind = s.kind as TitleKind;
    const name = categoryDisplayName(s.title);
    return {
      key: s.key,
      title: s.needsKind ? `${name} · ${t(kind === "series" ? "nav.series" : "nav.movies")}` : name,
      editorial: false,
      ranked: false,
      href: null,
      library: { kind, cat: categoryKey(s.title) },
      items: s.items.map((item) => ({ kind, item })),
    };
  });
}
