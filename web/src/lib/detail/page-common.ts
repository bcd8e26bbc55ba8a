// What the film and the series page share around playback: their address parameters (used once,
// then removed), the title record, the meta line, the list and report buttons, and the page's life
// across router swaps.
import { getActiveEntry } from "../accounts/playlists";
import { fmtImdbRating, fmtRuntime } from "../core/format";
import { getActiveLocale, initI18n, t } from "../i18n";
import { getCachedRaw, hydrate } from "../catalogue/cache";
import { isInWatchlist, toggleWatchlist } from "../settings/prefs";
import { openReportDialog } from "../portal-services/requests";
import { addAgeAndLanguageInfo } from "../../components/kit/badges";
import { localizeGenres, minutesFromDurationText } from "./format";

export type Obj = Record<string, unknown>;

export interface DetailParams {
  id: string;
  autoplay: boolean;
  episode: string | null;
  t: number | null;
}

/** Reads `id`, `autoplay`, `episode` and `t` (the start only counts with autoplay). */
export function readDetailParams(search: string = location.search): DetailParams {
  const q = new URLSearchParams(search);
  const autoplay = q.get("autoplay") === "1";
  const raw = Number(q.get("t"));
  return {
    id: (q.get("id") ?? "").trim(),
    autoplay,
    episode: (q.get("episode") ?? "").trim() || null,
    t: autoplay && q.get("t") !== null && Number.isFinite(raw) && raw >= 0 ? Math.floor(raw) : null,
  };
}

/** Removes the parameters that act once (`autoplay`, `t`, `episode`) by a history replace. */
export function consumeDetailParams(): void {
  const u = new URL(location.href);
  let changed = false;
  for (const k of ["autoplay", "t", "episode"]) {
    if (u.searchParams.has(k)) {
      u.searchParams.delete(k);
      changed = true;
    }
  }
  if (changed) history.replaceState(history.state, "", u.pathname + u.search + u.hash);
}

export interface TitleRecord {
  id: string;
  name: string;
  placeholder: boolean;
  logo: string | null;
  backdrop: string | null;
  year: string;
  rating: string;
  genres: unknown[];
  plot: string;
  duration: string;
  category: string;
  ageRating: unknown;
  seasonCount: unknown;
  raw: Obj | null;
}

/** The catalogue's record of a title, else a placeholder named after its id. */
export function findTitle(playlistId: string, kind: "vod" | "series", id: string): TitleRecord {
  const list = getCachedRaw<Obj[]>(playlistId, kind)?.data;
  const raw = Array.isArray(list) ? list.find((x) => String(x?.id) === id) ?? null : null;
  const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));
  if (!raw) {
    return {
      id,
      name: t(kind === "vod" ? "list.movieFallback" : "list.seriesFallback", { id }),
      placeholder: true,
      logo: null,
      backdrop: null,
      year: "",
      rating: "",
      genres: [],
      plot: "",
      duration: "",
      category: "",
      ageRating: null,
      seasonCount: null,
      raw: null,
    };
  }
  return {
    id,
    name: text(raw.name) || t(kind === "vod" ? "list.movieFallback" : "list.seriesFallback", { id }),
    placeholder: !text(raw.name),
    logo: text(raw.logo) || null,
    backdrop: text(raw.backdrop) || null,
    year: text(raw.year),
    rating: text(raw.rating),
    genres: Array.isArray(raw.genres) ? raw.genres : [],
    plot: text(raw.plot),
    duration: text(raw.duration),
    category: text(raw.category),
    ageRating: raw.ageRating ?? null,
    seasonCount: raw.seasonCount ?? null,
    raw,
  };
}

/** Loads the catalogue list and the information record of a title into memory. */
export async function hydrateTitle(playlistId: string, kind: "vod" | "series", id: string): Promise<void> {
  await Promise.all([hydrate(playlistId, kind), hydrate(playlistId, `${kind === "vod" ? "vod" : "series"}_info_${id}`)]).catch(() => undefined);
}

/** The meta line's parts: year, runtime, genres, rating (with a star) and, for series, seasons. */
export function paintMeta(el: HTMLElement | null, title: TitleRecord, info: Obj, extra: string[] = []): void {
  if (!el) return;
  const parts: (string | HTMLElement)[] = [];
  const year = title.year || String(info.releasedate ?? info.releaseDate ?? "").slice(0, 4);
  if (year) parts.push(year);
  const minutes = Number(title.duration) > 0 ? Number(title.duration) : minutesFromDurationText(info.duration);
  const runtime = minutes ? fmtRuntime(minutes * 60) : Number(info.duration_secs) > 0 ? fmtRuntime(Number(info.duration_secs)) : "";
  if (runtime) parts.push(runtime);
  const genres = localizeGenres(title.genres.length ? title.genres : String(info.genre ?? ""), getActiveLocale());
  if (genres) parts.push(genres);
  const rating = fmtImdbRating(title.rating || (info.rating as string | undefined));
  if (rating) {
    const r = document.createElement("span");
    r.className = "detail-rating";
    r.setAttribute("aria-label", t("detail.imdbRatingAria", { rating }));
    r.textContent = `★ ${rating}/10`;
    parts.push(r);
  }
  parts.push(...extra);
  const out: (string | Node)[] = [];
  parts.forEach((p, i) => {
    if (i) out.push(" · ");
    out.push(p);
  });
  el.replaceChildren(...out);
  if (title.raw) addAgeAndLanguageInfo(el, title.raw);
}

export function paintWatchButton(button: HTMLElement | null, playlistId: string, kind: "vod" | "series", id: string): void {
  if (!button) return;
  const on = isInWatchlist(playlistId, kind, id);
  button.setAttribute("aria-pressed", String(on));
  const label = button.querySelector("span");
  if (label) label.textContent = t(on ? "detail.watchlist.on" : "detail.action.watchLater");
}

export function bindWatchButton(button: HTMLElement | null, ctx: () => { playlistId: string; kind: "vod" | "series"; id: string; name: string; logo: string | null } | null): () => void {
  if (!button) return () => {};
  const onClick = () => {
    const c = ctx();
    if (!c) return;
    toggleWatchlist(c.playlistId, c.kind, c.id, { name: c.name, logo: c.logo });
  };
  const onChanged = () => {
    const c = ctx();
    if (c) paintWatchButton(button, c.playlistId, c.kind, c.id);
  };
  button.addEventListener("click", onClick);
  document.addEventListener("qz:watchlist-changed", onChanged);
  return () => {
    button.removeEventListener("click", onClick);
    document.removeEventListener("qz:watchlist-changed", onChanged);
  };
}

export function bindReportButton(button: HTMLElement | null, ids: () => { streamId?: unknown; episodeId?: unknown; name: string } | null): () => void {
  if (!button) return () => {};
  const onClick = () => {
    const i = ids();
    if (i) openReportDialog({ streamId: i.streamId, episodeId: i.episodeId }, i.name);
  };
  button.addEventListener("click", onClick);
  return () => button.removeEventListener("click", onClick);
}

/** The active playlist's id, or null without one. */
export async function activePlaylistId(): Promise<string | null> {
  try {
    return (await getActiveEntry())?._id ?? null;
  } catch {
    return null;
  }
}

/**
 * Runs a page controller on every router page-load of its path and tears it down before the next
 * swap and on page hide.
 */
export function onDetailPage(path: string, start: () => () => void | Promise<void>): void {
  let stop: (() => void | Promise<void>) | null = null;
  const end = () => {
    const s = stop;
    stop = null;
    void s?.();
  };
  const load = () => {
    end();
    if (location.pathname.replace(/\/+$/, "") !== path) return;
    void initI18n().then(() => {
      if (location.pathname.replace(/\/+$/, "") === path && !stop) stop = start();
    });
  };
  document.addEventListener("astro:page-load", load);
  document.addEventListener("astro:before-swap", end);
  window.addEventListener("pagehide", end);
  // Another playlist became active: the page loads its data again.
  document.addEventListener("qz:active-changed", () => stop && load());
}
