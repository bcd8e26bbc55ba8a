// The film detail page ("/movies/detail?id=…[&autoplay=1[&t=…]]"): what is known of the film at
// once, its information from the player API, and playback in place of the hero art.
import { logger } from "../core/logger";
import { openExternalUrl } from "../core/platform";
import { t } from "../i18n";
import type { Credentials } from "../accounts/creds";
import { setCached, getCachedRaw } from "../catalogue/cache";
import { categoryDisplayName } from "../catalogue/categories";
import { getProgressFraction, clearProgress } from "../settings/prefs";
import { normalizeVodInfo } from "../xtream/normalize";
import { xtreamApiFetch, withLiveStreamCandidate } from "../xtream/request";
import { xtreamMovieUrl } from "../xtream/stream-urls";
import { requestPlaySession } from "../portal-services/play";
import { prefetchP2pConfig } from "../player/p2p";
import { preloadPlayerEngine } from "../player/engine";
import { clearBackgroundArt, renderHeroArt, setBackgroundArt } from "./art";
import { renderCastList, renderFactsList } from "./facts";
import { formatClock, genreList, largePosterUrl, localizeGenres, trailerUrl } from "./format";
import { showDetailUnavailable } from "./messages";
import { createDetailPlayback, resumeOffered, type PlayItem } from "./playback";
import { renderSimilarTitles } from "./similar";
import { bindDetailTabs, setDetailTabVisible } from "./tabs";
import { detailDownloads } from "./downloads-slot";
import {
  openTitle,
  bindReportButton,
  bindWatchButton,
  consumeDetailParams,
  paintMeta,
  paintWatchButton,
  readDetailParams,
  titleSeconds,
  type Obj,
  type TitleRecord,
} from "./page-common";

const TAG = "[qz:movie-detail]";
export const INFO_TTL_MS = 604_800_000;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;
const text = (v: unknown) => (v === undefined || v === null ? "" : String(v).trim());

export function startMovieDetail(): () => Promise<void> {
  const cleanups: (() => void)[] = [];
  let alive = true;
  let playlistId = "";
  let title: TitleRecord | null = null;
  let info: { info: Obj; movieData: Obj } | null = null;
  let infoArrived = false;
  let infoFetch: Promise<void> | null = null;
  let creds: Credentials | null = null;
  const params = readDetailParams();
  const id = params.id;
  const el = {
    ambient: $("movie-detail-ambient"),
    poster: $("movie-detail-poster"),
    wrap: $("movie-detail-player-wrap"),
    title: $("movie-detail-title"),
    meta: $("movie-detail-meta"),
    play: $<HTMLButtonElement>("movie-detail-play"),
    playLabel: $("movie-detail-play-label"),
    resume: $("movie-detail-resume"),
    playSub: $("movie-detail-play-sub"),
    restart: $<HTMLButtonElement>("movie-detail-restart"),
    watch: $("movie-detail-watch"),
    download: $("movie-detail-download"),
    trailer: $("movie-detail-trailer"),
    report: $("movie-detail-report"),
    plot: $("movie-detail-plot"),
    similar: $("movie-detail-similar"),
    cast: $("movie-detail-cast"),
    facts: $("movie-detail-facts"),
  };

  const playback = createDetailPlayback({
    tag: TAG,
    playlistId: () => playlistId,
    playerSlot: () => $("movie-player"),
    showPlayer(on) {
      if (el.wrap) el.wrap.hidden = !on;
      if (el.poster) el.poster.hidden = on;
      paintPlay();
    },
    noStream() {
      if (el.plot) el.plot.textContent = t("detail.error.noStream");
    },
    ended() {
      if (playback.stopsAtEnd()) playback.handle?.pause();
      paintPlay();
    },
    subtitleDialogId: "movie-subtitle-delay-dialog",
  });

  const errorState = (key: string) => {
    if (el.title) el.title.textContent = t("detail.error.cantLoad");
    if (el.plot) el.plot.textContent = t(key);
    if (el.play) el.play.disabled = true;
  };

  function paintPlay(): void {
    if (!el.play || !title) return;
    const playing = !!el.wrap && !el.wrap.hidden;
    el.play.hidden = playing;
    if (el.restart) el.restart.hidden = true;
    if (el.resume) el.resume.hidden = true;
    el.play.disabled = false;
    const pos = resumeOffered(playlistId, "vod", id);
    if (pos > 0 && !playing) {
      el.playLabel!.textContent = t("detail.action.continue");
      el.play.setAttribute("aria-label", t("detail.action.continueAria", { title: title.name, time: formatClock(pos) }));
      if (el.resume) {
        el.resume.hidden = false;
        el.resume.querySelector<HTMLElement>(".detail-resume__bar")?.style.setProperty("--p", `${Math.round(getProgressFraction(playlistId, "vod", id) * 100)}%`);
      }
      if (el.playSub) el.playSub.textContent = t("detail.action.continueFrom", { time: formatClock(pos) });
      if (el.restart) el.restart.hidden = false;
    } else {
      el.playLabel!.textContent = t("detail.action.play");
      el.play.setAttribute("aria-label", t("detail.action.playAria", { title: title.name }));
    }
  }

  function paintPlot(): void {
    if (!el.plot || !title) return;
    const plot = title.plot || text(info?.info.plot) || text(info?.info.description);
    el.plot.textContent = plot || t(infoArrived ? "detail.noDescription" : "detail.loading");
  }

  function paintAll(): void {
    if (!title) return;
    if (el.title) el.title.textContent = title.name;
    document.title = `${title.name} | Plim TV`;
    renderHeroArt(el.poster, title.name, title.backdrop, title.logo);
    setBackgroundArt(el.ambient, title.logo);
    paintMeta(el.meta, title, info?.info ?? {});
    paintPlot();
  }

  function paintFacts(): void {
    if (!title) return;
    const i = info?.info ?? {};
    const castCount = renderCastList(el.cast, Array.isArray(i.cast_details) ? (i.cast_details as Obj[]) : []);
    const rating = text(title.rating || i.rating);
    renderFactsList(el.facts, [
      ["detail.fact.description", title.plot || text(i.plot) || text(i.description)],
      ["detail.fact.genre", localizeGenres(title.genres.length ? title.genres : text(i.genre))],
      ["detail.fact.released", text(i.releasedate ?? i.releaseDate) || title.year],
      ["detail.fact.runtime", text(i.duration)],
      ["detail.fact.rating", rating ? `\u2066${rating}\u2069/10` : ""],
      ["detail.fact.cast", castCount ? "" : text(i.cast ?? i.actors)],
      ["detail.fact.director", text(i.director)],
      ["detail.fact.category", title.category ? categoryDisplayName(title.category) : ""],
    ]);
    const shown = renderSimilarTitles(el.similar, {
      kind: "vod",
      items: (getCachedRaw<Obj[]>(playlistId, "vod")?.data ?? []) as Obj[],
      current: { id, genres: genreList(title.raw ?? {}, text(i.genre)), category: title.category, name: title.name, year: title.year },
      activePlaylistId: playlistId,
    });
    setDetailTabVisible(document.querySelector<HTMLElement>('[data-tab="similar"]'), shown > 0);
  }

  /** The address built from the credentials, retried across mirrors. */
  const buildUrl = async () => {
    if (infoFetch && !info) await infoFetch;
    return withLiveStreamCandidate((c) => xtreamMovieUrl(c, id, info));
  };

  function applyInfo(next: { info: Obj; movieData: Obj }): void {
    info = next;
    infoArrived = true;
    if (!title) return;
    const i = next.info;
    const m = next.movieData;
    if (title.placeholder && text(i.name ?? m.name)) title.name = text(i.name ?? m.name);
    const poster = [i.cover_big, i.movie_image, i.cover, m.cover, m.stream_icon].map(text).find(Boolean) || null;
    if (!title.logo && poster) title.logo = poster;
    const backdrops = Array.isArray(i.backdrop_path) ? i.backdrop_path : [];
    if (!title.backdrop && backdrops[0]) title.backdrop = largePosterUrl(text(backdrops[0]));
    paintAll();
    preloadPlayerEngine();
    paintFacts();
    const trailer = trailerUrl(m.youtube_trailer ?? i.youtube_trailer);
    if (el.trailer) {
      el.trailer.hidden = !trailer;
      el.trailer.onclick = trailer ? () => void openExternalUrl(trailer) : null;
    }
  }

  async function fetchInfo(): Promise<void> {
    const cached = getCachedRaw<unknown>(playlistId, `vod_info_${id}`);
    if (cached && !cached.stale) return;
    if (!creds?.host || !creds.user) {
      if (!cached && !title?.plot && el.plot) el.plot.textContent = t("detail.error.noPlaylist");
      return;
    }
    try {
      const res = await xtreamApiFetch("get_vod_info", { vod_id: id }, { entryId: playlistId });
      if (!alive) return;
      const inCatalogue = !!title?.raw;
      if (res.status === 404 && !inCatalogue) return unavailable("detail.unavailable.removed");
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const payload = await res.json();
      const n = normalizeVodInfo(payload);
      if (!inCatalogue && !text(n.movieData.stream_id) && !text(n.info.name ?? n.movieData.name)) return unavailable("detail.unavailable.removed");
      void setCached(playlistId, `vod_info_${id}`, payload, INFO_TTL_MS);
      if (alive) applyInfo(n);
    } catch (e) {
      logger.warn(`${TAG} info fetch failed:`, e);
      if (!cached && !title?.plot && el.plot) el.plot.textContent = t("detail.error.failedTryPlay");
    }
  }

  function unavailable(key: string): void {
    showDetailUnavailable({ title: el.title, plot: el.plot, meta: el.meta, hero: el.poster }, key);
  }

  function item(source: PlayItem["source"], start: number | null): PlayItem | null {
    if (!title) return null;
    const year = title.year;
    return {
      kind: "movie",
      id,
      listKind: "vod",
      titleId: id,
      progressKind: "vod",
      name: title.name,
      logo: title.logo,
      extras: { name: title.name, logo: title.logo },
      addressStart: start,
      source,
      knownDurationSeconds: titleSeconds(title) || Number(info?.info.duration_secs) || 0,
      buildUrl,
      presence: {
        details: title.name || t("detail.discord.watchingMovie"),
        state: year ? t("detail.discord.released", { year }) : t("detail.discord.movie"),
        largeImage: title.logo || "logo",
        largeText: title.name || "Plim TV",
        smallImage: "movie",
        smallText: t("detail.discord.movie"),
      },
    };
  }

  const playFrom = (source: PlayItem["source"], start: number | null) => {
    const it = item(source, start);
    if (it) void playback.play(it);
  };

  async function load(): Promise<void> {
    performance.mark("qz:detail:start");
    if (!id) return errorState("detail.error.noMovieId");
    if (el.plot) el.plot.textContent = t("detail.loading");
    const opened = await openTitle("vod", id, {
      alive: () => alive,
      error: errorState,
      unavailable,
      shown: (pid, rec) => {
        playlistId = pid;
        title = rec;
        paintAll();
      },
    });
    if (!opened) return;
    const pid = opened.playlistId;
    creds = opened.creds;
    paintWatchButton(el.watch, pid, "vod", id);
    paintPlay();
    paintFacts();
    const cached = getCachedRaw<unknown>(pid, `vod_info_${id}`);
    if (cached) applyInfo(normalizeVodInfo(cached.data));
    mountDownloads();
    infoFetch = fetchInfo();
    if (params.autoplay) {
      consumeDetailParams();
      playFrom("quick", params.t);
    } else el.play?.focus({ preventScroll: true });
    const warm = setTimeout(() => {
      void requestPlaySession("movie", id).then(async (g) => {
        const url = g?.url ?? (await buildUrl().catch(() => ""));
        if (url) prefetchP2pConfig(url);
      });
    }, 1_000);
    cleanups.push(() => clearTimeout(warm));
  }

  function mountDownloads(): void {
    const d = detailDownloads();
    if (!d || !el.download || !title) return;
    el.download.hidden = false;
    cleanups.push(d.mountFilmButton(el.download, { playlistId, id, name: title.name, logo: title.logo, categoryName: title.category ?? null, url: buildUrl }));
  }

  el.play?.addEventListener("click", () => playFrom("detail", null));
  el.restart?.addEventListener("click", () => {
    clearProgress(playlistId, "vod", id);
    playFrom("detail", null);
  });
  cleanups.push(bindDetailTabs());
  cleanups.push(bindWatchButton(el.watch, () => (title ? { playlistId, kind: "vod", id, name: title.name, logo: title.logo } : null)));
  cleanups.push(bindReportButton(el.report, () => (title ? { streamId: id, name: title.name } : null)));
  const onProgress = () => paintPlay();
  document.addEventListener("qz:progress-changed", onProgress);
  cleanups.push(() => document.removeEventListener("qz:progress-changed", onProgress));
  void load();

  return async () => {
    alive = false;
    for (const c of cleanups.splice(0)) c();
    clearBackgroundArt(el.ambient);
    await playback.teardown();
  };
}
