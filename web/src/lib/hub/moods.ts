// Moods: eight fixed themes computed from the catalogue's genres, languages, years, runtimes and
// age ratings. Results are memoised per pair of lists and pick count.
import { ageRatingYears } from "../core/profile";
import { genresOf, numberOf, present, type Catalog, type Title, type TitleKind, type TitlePick } from "./rank";

export const MOOD_PICKS = 30;
export const MOOD_MINIMUM = 6;

export interface MoodFeatures {
  kind: TitleKind;
  genres: Set<string>;
  lang: string;
  minutes: number;
  year: number;
  familySafe: boolean;
}

export interface Mood {
  id: string;
  test: (f: MoodFeatures) => boolean;
}

const any = (f: MoodFeatures, ...genres: string[]) => genres.some((g) => f.genres.has(g));

export const MOODS: readonly Mood[] = [
  { id: "family", test: (f) => f.familySafe && any(f, "family", "animation", "kids") },
  { id: "laugh", test: (f) => f.familySafe && any(f, "comedy") },
  { id: "thrill", test: (f) => any(f, "thriller", "horror", "crime", "mystery") },
  { id: "short", test: (f) => f.kind === "vod" && f.minutes >= 40 && f.minutes <= 95 },
  { id: "arabicClassics", test: (f) => f.lang === "ar" && f.year > 1900 && f.year < 2000 },
  { id: "animated", test: (f) => any(f, "animation") },
  { id: "trueStories", test: (f) => any(f, "documentary") },
  { id: "turkish", test: (f) => f.lang === "tr" },
];

export const MOOD_IDS: ReadonlySet<string> = new Set(MOODS.map((m) => m.id));

export function moodFeatures(item: Title, kind: TitleKind): MoodFeatures {
  const year = parseInt(String(item.year ?? ""), 10);
  return {
    kind,
    genres: new Set(genresOf(item)),
    lang: typeof item.language === "string" ? item.language.trim().toLowerCase() : "",
    minutes: (numberOf(item.duration) || 0) / 60,
    year: Number.isFinite(year) ? year : 0,
    familySafe: (ageRatingYears(item.ageRating) ?? 0) < 13,
  };
}

export function moodScore(item: Title): number {
  const r = numberOf(item.rating);
  const rating = Number.isFinite(r) ? r : 0;
  if (!present(item.voteCount)) return rating;
  const votes = numberOf(item.voteCount) || 0;
  return (votes * rating + 1950) / (votes + 300);
}

const memo = new WeakMap<object, WeakMap<object, Map<number, Map<string, TitlePick[]>>>>();
const NONE: readonly Title[] = [];

function allMoods<T extends Title>(catalog: Catalog<T>, n: number): Map<string, TitlePick<T>[]> {
  const a = (catalog[0]?.items ?? NONE) as object;
  const b = (catalog[1]?.items ?? NONE) as object;
  let byB = memo.get(a);
  if (!byB) memo.set(a, (byB = new WeakMap()));
  let byN = byB.get(b);
  if (!byN) byB.set(b, (byN = new Map()));
  const hit = byN.get(n);
  if (hit && catalog.length <= 2) return hit as Map<string, TitlePick<T>[]>;
  const scored = new Map<string, { kind: TitleKind; item: T; score: number }[]>(MOODS.map((m) => [m.id, []]));
  for (const { kind, items } of catalog) {
    for (const item of items ?? []) {
      if (typeof item?.logo !== "string" || !item.logo) continue;
      const f = moodFeatures(item, kind);
      let score: number | null = null;
      for (const m of MOODS) {
        if (!m.test(f)) continue;
        score ??= moodScore(item);
        scored.get(m.id)!.push({ kind, item, score });
      }
    }
  }
  const out = new Map<string, TitlePick<T>[]>();
  for (const [id, list] of scored) out.set(id, list.sort((x, y) => y.score - x.score).slice(0, n).map(({ kind, item }) => ({ kind, item })));
  if (catalog.length <= 2) byN.set(n, out as Map<string, TitlePick[]>);
  return out;
}

export function moodPicks<T extends Title>(catalog: Catalog<T>, moodId: string, n = MOOD_PICKS): TitlePick<T>[] {
  return allMoods(catalog, n).get(moodId) ?? [];
}

export function listMoods<T extends Title>(catalog: Catalog<T>, n = MOOD_PICKS): { id: string; picks: TitlePick<T>[] }[] {
  const all = allMoods(catalog, n);
  return MOODS.map((m) => ({ id: m.id, picks: all.get(m.id) ?? [] })).filter((m) => m.picks.length >= MOOD_MINIMUM);
}
