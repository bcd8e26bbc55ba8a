// The hub's featured title: a match about to be played or being played, else the editors' pick,
// else the day's pick among the newest well-rated titles (kept for the day per playlist).
import { fmtImdbRating, fmtRuntime } from "../core/format";
import { t } from "../i18n";
import { featuredMatch, formatKickoff, liveChannelHref, type Match } from "../portal-services/matches";
import { getProgress, getRecents } from "../settings/prefs";
import type { TitleLink } from "./continue";
import { localizeGenres } from "./genres";
import { readDoc, writeDoc } from "./portal-docs";
import { indexById, numberOf, type Title, type TitleKind } from "./rank";
import { activeEditorial, type EditorialRow } from "./rows";

export const HERO_POOL = 60;
export const HERO_RATING_FLOOR = 6.5;
export const HERO_TOP = 5;
export const DAY_MS = 86_400_000;

export interface HeroItem {
  id: string;
  kind: TitleKind | "match";
  name: string;
  backdrop: string | null;
  logo: string | null;
  plot: string;
  meta: string[];
  link: TitleLink | null;
  /** A match: the live page of its first channel. */
  liveHref: string | null;
  pick: boolean;
  note: string | null;
  home?: { name: string; logo: string | null };
  away?: { name: string; logo: string | null };
  channel?: string;
}

export const heroMemoryKey = (playlistId: string) => `qz_hub_hero:${playlistId}`;
export const heroDay = (nowMs: number) => Math.floor(nowMs / DAY_MS);

const text = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const url = (v: unknown) => (typeof v === "string" && v ? v : null);

/** Of the 60 newest titles not excluded, one of the best 5 rated (a backdrop counts one point). */
export function pickDailyHero<T extends Title>(items: readonly T[], excluded: (item: T) => boolean, day: number): T | null {
  const pool = items
    .filter((i) => !excluded(i))
    .sort((a, b) => (numberOf(b.added) || 0) - (numberOf(a.added) || 0))
    .slice(0, HERO_POOL);
  if (!pool.length) return null;
  const scored = pool
    .map((item) => ({ item, rating: numberOf(item.rating) }))
    .filter((x) => x.rating >= HERO_RATING_FLOOR)
    .map(({ item, rating }) => ({ item, score: rating + (url(item.backdrop) ? 1 : 0) }))
    .sort((a, b) => b.score - a.score)
    .slice(0, HERO_TOP);
  if (!scored.length) return pool[0];
  return scored[Math.abs(day) % scored.length].item;
}

export function titleHeroItem(item: Title, kind: TitleKind, extra: { pick?: boolean; note?: string | null } = {}): HeroItem {
  const rating = fmtImdbRating(item.rating as string | number | null | undefined);
  const genres = (Array.isArray(item.genres) ? item.genres : text(item.genres).split(",")).filter((g) => typeof g === "string" && g.trim());
  const meta = [
    text(item.year).trim(),
    fmtRuntime(numberOf(item.duration) || 0),
    rating ? `★ ${rating}` : "",
    localizeGenres(genres.slice(0, 2)),
    t(kind === "series" ? "nav.series" : "nav.movies"),
  ].filter(Boolean);
  return {
    id: text(item.id),
    kind,
    name: text(item.name),
    backdrop: url(item.backdrop),
    logo: url(item.logo),
    plot: text(item.plot),
    meta,
    link: { kind, id: text(item.id) },
    liveHref: null,
    pick: !!extra.pick,
    note: extra.note ?? null,
  };
}

export function matchHeroItem(m: Match, options: { hideScores: boolean; locale: string }): HeroItem {
  const live = m.status === "live";
  const score = m.score as { home?: unknown; away?: unknown } | null | undefined;
  const channel = m.channels?.[0];
  const league = (m.league as { name?: unknown } | undefined)?.name;
  const team = (x: Match["home"]) => ({ name: text(x?.name), logo: url((x as { logo?: unknown })?.logo) });
  return {
    id: text(m.id),
    kind: "match",
    name: `${text(m.home?.name)} – ${text(m.away?.name)}`,
    backdrop: null,
    logo: null,
    plot: "",
    meta: [
      text(league),
      live ? t("matches.live") : formatKickoff(m, options.locale),
      live && score && !options.hideScores ? `${text(score.home)} – ${text(score.away)}` : "",
    ].filter(Boolean),
    link: null,
    liveHref: channel ? liveChannelHref(text(channel.id)) : null,
    pick: false,
    note: null,
    home: team(m.home),
    away: team(m.away),
    channel: text(channel?.name),
  };
}

export interface HeroInput<T extends Title> {
  playlistId: string;
  nowMs: number;
  locale: string;
  matches: Match[];
  followed: Set<string>;
  hideScores: boolean;
  editorial: readonly EditorialRow[];
  films: readonly T[];
  series: readonly T[];
}

export function selectHero<T extends Title>(input: HeroInput<T>): HeroItem | null {
  const { playlistId, nowMs } = input;
  const nowSec = nowMs / 1000;
  const match = featuredMatch(input.matches, input.followed, nowSec);
  if (match) return matchHeroItem(match, { hideScores: input.hideScores, locale: input.locale });

  const { pick } = activeEditorial(input.editorial, nowSec);
  if (pick) {
    const id = String(pick.ids[0]);
    const film = indexById(input.films).get(id);
    const show = film ? undefined : indexById(input.series).get(id);
    if (film || show) return titleHeroItem((film ?? show)!, film ? "vod" : "series", { pick: true, note: pick.note });
  }

  const recent = (kind: TitleKind) => new Set(getRecents(playlistId, kind).map((r) => String(r.id)));
  const recentFilms = recent("vod");
  const recentSeries = recent("series");
  const excludedFilm = (i: T) => recentFilms.has(String(i.id)) || getProgress(playlistId, "vod", i.id) !== null;
  const excludedSeries = (i: T) => recentSeries.has(String(i.id));
  const day = heroDay(nowMs);
  const memory = readDoc<{ day?: unknown; kind?: unknown; id?: unknown }>(heroMemoryKey(playlistId));
  if (memory && memory.day === day && (memory.kind === "vod" || memory.kind === "series")) {
    const list = memory.kind === "vod" ? input.films : input.series;
    const item = indexById(list).get(String(memory.id));
    if (item && !(memory.kind === "vod" ? excludedFilm(item) : excludedSeries(item))) return titleHeroItem(item, memory.kind);
  }
  const film = pickDailyHero(input.films, excludedFilm, day);
  const show = pickDailyHero(input.series, excludedSeries, day);
  const useSeries = !!show && (!film || Math.abs(day) % 2 === 1);
  const chosen = useSeries ? show : film;
  if (!chosen) return null;
  const kind: TitleKind = useSeries ? "series" : "vod";
  writeDoc(heroMemoryKey(playlistId), { day, kind, id: chosen.id });
  return titleHeroItem(chosen, kind);
}
