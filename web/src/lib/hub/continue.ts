// Continue watching, up next and new episodes: what the hub offers to resume, from the profile's
// progress records and recents over the cached films and series. Cards carry a link description
// ({kind, id, episode?, autoplay}) that the page turns into an address.
import { catalogCache, catalogIndexById } from "../catalogue";
import { fmtRuntime } from "../core/format";
import { t } from "../i18n";
import {
  clearProgress,
  getRecents,
  getSeriesLastWatched,
  getSeriesProgress,
  isCompleted,
  listContinueWatching,
  removeRecent,
  type ProgressRecord,
} from "../settings/prefs";
import { normalizeSeriesInfo } from "../xtream/normalize";
import { numberOf, type Title } from "./rank";

export const CONTINUE_CARDS = 8;
export const CONTINUE_RECORDS = 200;
export const UP_NEXT_CANDIDATES = 20;
export const NEW_EPISODE_WINDOW_MS = 5_184_000_000;
export const NEW_EPISODE_CARDS = 12;

type Obj = Record<string, unknown>;
export type ContinueRecord = { kind: "vod" | "episode"; id: string } & ProgressRecord;

export interface TitleLink {
  kind: "vod" | "series";
  id: string | number | null;
  episode?: string | null;
  autoplay?: boolean;
}

export interface ContinueCard {
  kind: "vod" | "episode";
  id: string;
  seriesId: string | null;
  name: string;
  logo: string | null;
  backdrop: string | null;
  detail: string;
  link: TitleLink;
  percent: number;
  upNext: boolean;
  at: number;
}

export function dedupeContinueWatching<R extends { kind?: string; updatedAt?: unknown; seriesId?: unknown }>(
  records: readonly R[],
  lastCompleted: (seriesId: string) => number,
  n = CONTINUE_CARDS,
): R[] {
  const sorted = [...records].sort((a, b) => (numberOf(b.updatedAt) || 0) - (numberOf(a.updatedAt) || 0));
  const met = new Set<string>();
  const out: R[] = [];
  for (const r of sorted) {
    if (out.length >= n) break;
    const sid = r.kind === "episode" && r.seriesId !== undefined && r.seriesId !== null && r.seriesId !== "" ? String(r.seriesId) : null;
    if (sid !== null) {
      const first = !met.has(sid);
      met.add(sid);
      if (!first || lastCompleted(sid) > (numberOf(r.updatedAt) || 0)) continue;
    }
    out.push(r);
  }
  return out;
}

/** The episode after `episodeId` in season order, or null when it is the last or unknown. */
export function nextEpisodeAfter(seasons: Record<string, readonly Obj[]>, episodeId: unknown): { season: string; episode: Obj } | null {
  const keys = Object.keys(seasons ?? {}).sort((a, b) => (numberOf(a) || 0) - (numberOf(b) || 0));
  const want = String(episodeId);
  for (let s = 0; s < keys.length; s++) {
    const list = seasons[keys[s]] ?? [];
    const i = list.findIndex((ep) => String(ep?.id) === want);
    if (i < 0) continue;
    if (i + 1 < list.length) return { season: keys[s], episode: list[i + 1] };
    for (let k = s + 1; k < keys.length; k++) {
      const next = seasons[keys[k]];
      if (next?.length) return { season: keys[k], episode: next[0] };
    }
    return null;
  }
  return null;
}

const text = (v: unknown) => (typeof v === "string" && v.trim() ? v : "");
const logoOf = (v: unknown) => (typeof v === "string" && v ? v : null);

function episodeCode(season: unknown, episode: unknown): string {
  const present = (v: unknown) => v !== undefined && v !== null && v !== "";
  return present(season) && present(episode) ? t("downloads.episodeCode", { season: String(season), episode: String(episode) }) : "";
}

function timeLeft(r: ProgressRecord): string {
  const left = (numberOf(r.duration) || 0) - (numberOf(r.position) || 0);
  const time = left > 0 ? fmtRuntime(left) : "";
  return time ? t("strip.timeLeft", { time }) : "";
}

function percentOf(r: ProgressRecord): number {
  const d = numberOf(r.duration);
  if (!(d > 0)) return 0;
  return Math.min(100, Math.max(0, ((numberOf(r.position) || 0) / d) * 100));
}

/** The last-completed time of a series: its last watched episode's time when that one is done. */
export function seriesLastCompleted(playlistId: string, seriesId: string): number {
  const p = getSeriesProgress(playlistId, seriesId);
  return p?.lastWatched?.completed ? numberOf(p.lastWatched.updatedAt) || 0 : 0;
}

export function continueWatchingItems<T extends Title>(playlistId: string, films: readonly T[], series: readonly T[]): ContinueCard[] {
  const filmIdx = catalogIndexById(films as T[]);
  const seriesIdx = catalogIndexById(series as T[]);
  const records = dedupeContinueWatching(listContinueWatching(playlistId, CONTINUE_RECORDS), (sid) => seriesLastCompleted(playlistId, sid));
  return records.map((r) => {
    if (r.kind === "vod") {
      const film = filmIdx.get(Number(r.id));
      return {
        kind: "vod",
        id: r.id,
        seriesId: null,
        name: text(r.name) || text(film?.name) || t("list.movieFallback", { id: r.id }),
        logo: logoOf(r.logo) ?? logoOf(film?.logo),
        backdrop: logoOf(film?.backdrop),
        detail: timeLeft(r) || t("kind.vod"),
        link: { kind: "vod", id: r.id, autoplay: true },
        percent: percentOf(r),
        upNext: false,
        at: numberOf(r.updatedAt) || 0,
      };
    }
    const sid = r.seriesId !== undefined && r.seriesId !== null && r.seriesId !== "" ? String(r.seriesId) : null;
    const show = sid !== null ? seriesIdx.get(Number(sid)) : undefined;
    const detail = [episodeCode(r.season, r.episodeNum), timeLeft(r)].filter(Boolean).join(" · ");
    return {
      kind: "episode",
      id: r.id,
      seriesId: sid,
      name: text(r.seriesName) || text(show?.name) || text(r.episodeTitle) || t("list.seriesFallback", { id: sid ?? r.id }),
      logo: logoOf(r.seriesLogo) ?? logoOf(show?.logo),
      backdrop: logoOf(show?.backdrop),
      detail: detail || t("kind.series"),
      link: { kind: "series", id: sid, episode: r.id, autoplay: true },
      percent: percentOf(r),
      upNext: false,
      at: numberOf(r.updatedAt) || 0,
    };
  });
}

export async function upNextItems<T extends Title>(playlistId: string, series: readonly T[], carded: ReadonlySet<string>): Promise<ContinueCard[]> {
  const seriesIdx = catalogIndexById(series as T[]);
  const candidates: { sid: string; show: T; progress: NonNullable<ReturnType<typeof getSeriesProgress>> }[] = [];
  for (const r of getRecents(playlistId, "series")) {
    if (candidates.length >= UP_NEXT_CANDIDATES) break;
    const sid = String(r.id);
    const show = seriesIdx.get(Number(sid));
    if (!show || carded.has(sid)) continue;
    const progress = getSeriesProgress(playlistId, sid);
    if (!progress?.lastWatched?.completed || !progress.lastEpisodeId) continue;
    candidates.push({ sid, show, progress });
  }
  const cards = await Promise.all(
    candidates.map(async ({ sid, show, progress }) => {
      const kind = `series_info_${sid}`;
      await catalogCache.hydrate(playlistId, kind);
      const raw = catalogCache.getCached(playlistId, kind)?.data;
      if (!raw) return null;
      const next = nextEpisodeAfter(normalizeSeriesInfo(raw).episodesByKey, progress.lastEpisodeId);
      if (!next || next.episode.id === undefined || isCompleted(playlistId, "episode", next.episode.id)) return null;
      const code = episodeCode(next.season, next.episode.episode_num);
      const card: ContinueCard = {
        kind: "episode",
        id: String(next.episode.id),
        seriesId: sid,
        name: text(show.name) || t("list.seriesFallback", { id: sid }),
        logo: logoOf(show.logo),
        backdrop: logoOf(show.backdrop),
        detail: [t("detail.upNext"), code].filter(Boolean).join(" · "),
        link: { kind: "series", id: sid, episode: String(next.episode.id), autoplay: true },
        percent: 0,
        upNext: true,
        at: numberOf(progress.lastWatched.updatedAt) || 0,
      };
      return card;
    }),
  );
  return cards.filter((c): c is ContinueCard => c !== null);
}

/** Continue-watching cards and up-next cards, newest first, at most 8. */
export async function hubContinueCards<T extends Title>(playlistId: string, films: readonly T[], series: readonly T[]): Promise<ContinueCard[]> {
  const resume = continueWatchingItems(playlistId, films, series);
  const carded = new Set(resume.map((c) => c.seriesId).filter((s): s is string => !!s));
  const next = await upNextItems(playlistId, series, carded);
  return [...resume, ...next].sort((a, b) => b.at - a.at).slice(0, CONTINUE_CARDS);
}

/** The dismiss button: an up-next series leaves the recents, an episode card clears every
 * unfinished episode of its series, a film card clears the film's progress. */
export function dismissContinueCard(playlistId: string, card: Pick<ContinueCard, "kind" | "id" | "seriesId" | "upNext">): void {
  if (card.upNext) {
    const recent = getRecents(playlistId, "series").find((r) => String(r.id) === card.seriesId);
    if (recent) removeRecent(playlistId, "series", recent.id);
    return;
  }
  if (card.kind === "vod") return clearProgress(playlistId, "vod", card.id);
  for (const r of listContinueWatching(playlistId, CONTINUE_RECORDS)) {
    if (r.kind === "episode" && card.seriesId !== null && String(r.seriesId) === card.seriesId) clearProgress(playlistId, "episode", r.id);
  }
}

function lastEpisodeMs(v: unknown): number {
  if (typeof v === "number") return v * 1000;
  if (typeof v === "string" && v.trim()) {
    const n = Number(v);
    if (Number.isFinite(n)) return n * 1000;
    const ms = Date.parse(v);
    return Number.isFinite(ms) ? ms : 0;
  }
  return 0;
}

/** Watched series (within 60 days) whose newest episode came after the last watch, newest first. */
export function newEpisodeSeries<T extends Title>(playlistId: string, visibleSeries: readonly T[], now: number): T[] {
  const watched = getSeriesLastWatched(playlistId);
  const out: { item: T; at: number }[] = [];
  for (const item of visibleSeries) {
    const last = watched.get(Number(item.id));
    if (last === undefined || now - last > NEW_EPISODE_WINDOW_MS) continue;
    const at = lastEpisodeMs(item.lastEpisodeAt);
    if (at > last) out.push({ item, at });
  }
  return out.sort((a, b) => b.at - a.at).slice(0, NEW_EPISODE_CARDS).map((x) => x.item);
}
