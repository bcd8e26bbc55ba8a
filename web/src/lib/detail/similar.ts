// The similar-titles row: catalogue titles of the same kind that share genres and the category,
// best first, without the current title or repeats of one name and year.
import { t } from "../i18n";
import { withoutHiddenCategories } from "../catalogue/categories";
import { getHiddenCategories } from "../settings/prefs";
import { createTitleCard } from "../../components/kit/title-card";
import { titleHref } from "../../components/kit/links";

export const SIMILAR_LIMIT = 12;

type Item = Record<string, unknown>;
export interface SimilarCurrent {
  id: string;
  genres: string[];
  category: string;
  name: string;
  year: string;
}

const norm = (v: unknown) => String(v ?? "").trim().toLowerCase();
const dedupeKey = (name: unknown, year: unknown) => `${norm(name)}|${String(year ?? "").trim()}`;

/** Scores candidates: 3 per shared genre, 2 for the same category; best first, then by rating. */
export function pickSimilar(items: Item[], current: SimilarCurrent): Item[] {
  const mine = new Set(current.genres.map(norm));
  const scored: { item: Item; score: number; rating: number }[] = [];
  for (const item of items) {
    if (String(item.id) === current.id) continue;
    const genres = Array.isArray(item.genres) ? item.genres.map(norm) : [];
    let score = genres.filter((g) => g && mine.has(g)).length * 3;
    if (current.category && norm(item.category) === norm(current.category)) score += 2;
    if (score > 0) scored.push({ item, score, rating: Number(item.rating) || 0 });
  }
  scored.sort((a, b) => b.score - a.score || b.rating - a.rating);
  const taken = new Set([dedupeKey(current.name, current.year)]);
  const out: Item[] = [];
  for (const s of scored) {
    const k = dedupeKey(s.item.name, s.item.year);
    if (taken.has(k)) continue;
    taken.add(k);
    out.push(s.item);
    if (out.length >= SIMILAR_LIMIT) break;
  }
  return out;
}

export function renderSimilarTitles(
  el: HTMLElement | null,
  o: { kind: "vod" | "series"; items: Item[]; current: SimilarCurrent; activePlaylistId: string },
): number {
  if (!el) return 0;
  const visible = withoutHiddenCategories(o.items, getHiddenCategories(o.activePlaylistId, o.kind)) as Item[];
  const picks = pickSimilar(visible, o.current);
  const ids = picks.map((p) => String(p.id)).join(",");
  if (el.dataset.ids === ids && (el.childElementCount > 0 || !picks.length)) return picks.length;
  el.dataset.ids = ids;
  el.replaceChildren(
    ...picks.map((p, idx) =>
      createTitleCard({
        entry: p,
        idx,
        kind: o.kind,
        activePlaylistId: o.activePlaylistId,
        detailHref: (e) => titleHref(o.kind, e.id),
        fallbackTitle: (e) => t(o.kind === "vod" ? "list.movieFallback" : "list.seriesFallback", { id: String(e.id) }),
        metaText: (e) => String(e.year ?? ""),
      }),
    ),
  );
  return picks.length;
}
