// The series detail page ("/series/detail?id=…[&episode=…][&autoplay=1[&t=…]]"): seasons and their
// episodes, the episode to offer, playback in place, and what comes after an episode ends.
import { logger } from "../core/logger";
import { fmtRuntime } from "../core/format";
import { seasonsCountLabel } from "../../components/kit/seasons";
import { t } from "../i18n";
import type { Credentials } from "../accounts/creds";
import { getCachedRaw, setCached } from "../catalogue/cache";
import { categoryDisplayName } from "../catalogue/categories";
import { clearProgress, getProgress, getProgressFraction, getSeriesProgress, isCompleted } from "../settings/prefs";
import { normalizeSeriesInfo } from "../xtream/normalize";
import { withLiveStreamCandidate, xtreamApiFetch } from "../xtream/request";
import { xtreamEpisodeUrl } from "../xtream/stream-urls";
import { requestPlaySession } from "../portal-services/play";
import { recordUsageEvent } from "../portal-services/usage";
import { prefetchP2pConfig } from "../player/p2p";
import { preloadPlayerEngine } from "../player/engine";
import { showScaleChip } from "../../components/player/chip";
import { clearBackgroundArt, renderHeroArt, setBackgroundArt } from "./art";
import { renderCastList, renderFactsList } from "./facts";
import { formatClock, genreList, isEpisodeCodeName, localizeGenres } from "./format";
import { showDetailUnavailable } from "./messages";
import { createDetailPlayback, resumeOffered, RESUME_THRESHOLD_S, type PlayItem } from "./playback";
import { renderSimilarTitles } from "./similar";
import { bindDetailTabs, selectDetailTab, setDetailTabVisible } from "./tabs";
import { createUpNext, type UpNext } from "./up-next";
import { detailDownloads, type DetailEpisode } from "./downloads-slot";
import {
  openTitle,
  bindReportButton,
  bindWatchButton,
  consumeDetailParams,
  paintMeta,
  paintWatchButton,
  readDetailParams,
  type Obj,
  type TitleRecord,
} from "./page-common";

const TAG = "[qz:series-detail]";
export const INFO_TTL_MS = 604_800_000;
export const LATE_ERROR_S = 30;
export const AUTO_STARTS_BEFORE_ASKING = 2;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;
const text = (v: unknown) => (v === undefined || v === null ? "" : String(v).trim());

export interface Episode {
  id: string;
  season: number;
  num: number;
  title: string;
  raw: Obj;
}

/** Seasons in numeric order with their episodes in order. */
export function seasonsOf(episodesByKey: Record<string, Obj[]>): { number: number; episodes: Episode[] }[] {
  return Object.keys(episodesByKey)
    .sort((a, b) => Number(a) - Number(b))
    .map((key) => ({
      number: Number(key) || 0,
      episodes: (episodesByKey[key] ?? [])
        .map((e, i) => {
          const num = Number(e.episode_num) || i + 1;
          const raw = text(e.title);
          return { id: text(e.id), season: Number(e.season) || Number(key) || 0, num, title: isEpisodeCodeName(raw) || !raw ? t("series.episode.fallback", { n: num }) : raw, raw: e };
        })
        .filter((e) => e.id),
    }));
}

/** The next episode: the next one of its season, else the first of the next non-empty season. */
export function nextEpisodeOf(seasons: { number: number; episodes: Episode[] }[], id: string): Episode | null {
  for (let s = 0; s < seasons.length; s++) {
    const i = seasons[s].episodes.findIndex((e) => e.id === id);
    if (i < 0) continue;
    if (i + 1 < seasons[s].episodes.length) return seasons[s].episodes[i + 1];
    for (let n = s + 1; n < seasons.length; n++) if (seasons[n].episodes.length) return seasons[n].episodes[0];
    return null;
  }
  return null;
}

/**
 * The episode the play button offers: the latest in-progress one unless one was completed later
 * (then the one after it, or the first when that was the last); without progress, the first.
 */
export function episodeToOffer(
  seasons: { number: number; episodes: Episode[] }[],
  progress: (id: string) => { position: number; completed: boolean; updatedAt: number } | null,
): Episode | null {
  const all = seasons.flatMap((s) => s.episodes);
  if (!all.length) return null;
  let inProgress: { e: Episode; at: number } | null = null;
  let done: { e: Episode; at: number } | null = null;
  for (const e of all) {
    const p = progress(e.id);
    if (!p) continue;
    if (p.completed) {
      if (!done || p.updatedAt > done.at) done = { e, at: p.updatedAt };
    } else if (p.position > RESUME_THRESHOLD_S && (!inProgress || p.updatedAt > inProgress.at)) inProgress = { e, at: p.updatedAt };
  }
  if (done && (!inProgress || done.at > inProgress.at)) return nextEpisodeOf(seasons, done.e.id) ?? all[0];
  return inProgress?.e ?? all[0];
}

export function startSeriesDetail(): () => Promise<void> {
  const cleanups: (() => void)[] = [];
  // The download buttons of the shown season, undone when another season is shown.
  const downloadCleanups: (() => void)[] = [];
  cleanups.push(() => downloadCleanups.splice(0).forEach((c) => c()));
  let alive = true;
  let playlistId = "";
  let title: TitleRecord | null = null;
  let info: Obj = {};
  let seasons: { number: number; episodes: Episode[] }[] = [];
  let selectedSeason = 0;
  let creds: Credentials | null = null;
  let episodesArrived: Promise<void> | null = null;
  let arrived!: () => void;
  episodesArrived = new Promise<void>((r) => (arrived = r));
  let playing: Episode | null = null;
  let autoStarts = 0;
  let upNext: UpNext | null = null;
  const params = readDetailParams();
  const id = params.id;
  const el = {
    ambient: $("series-detail-ambient"),
    poster: $("series-detail-poster"),
    wrap: $("series-detail-player-wrap"),
    title: $("series-detail-title"),
    meta: $("series-detail-meta"),
    nowPlaying: $("series-now-playing"),
    play: $<HTMLButtonElement>("series-detail-play"),
    playLabel: $("series-detail-play-label"),
    resume: $("series-detail-resume"),
    playSub: $("series-detail-play-sub"),
    watch: $("series-detail-watch"),
    report: $("series-detail-report"),
    plot: $("series-detail-plot"),
    seasonTabs: $("series-season-tabs"),
    seasonDownload: $("series-season-download"),
    list: $("series-episode-list"),
    similar: $("series-detail-similar"),
    cast: $("series-detail-cast"),
    facts: $("series-detail-facts"),
  };

  const playback = createDetailPlayback({
    tag: TAG,
    playlistId: () => playlistId,
    playerSlot: () => $("series-player"),
    showPlayer(on) {
      if (el.wrap) el.wrap.hidden = !on;
      if (el.poster) el.poster.hidden = on;
      if (!on) markPlaying(null);
      paintPlay();
    },
    noStream() {
      playback.handle?.pause();
      if (el.wrap) el.wrap.hidden = true;
      if (el.poster) el.poster.hidden = false;
    },
    ended: (it, suspended) => episodeEnded(it, suspended),
    onNextEpisode: () => {
      const next = playing ? nextEpisodeOf(seasons, playing.id) : null;
      if (!next) return t("detail.noNextEpisode");
      playEpisode(next, "episode", null);
    },
    subtitleDialogId: "series-subtitle-delay-dialog",
    beforeFailure(it, pos, dur) {
      // An error in the last 30 s of an episode is its end.
      if (dur > 0 && dur - pos <= LATE_ERROR_S) {
        episodeEnded(it, false);
        return true;
      }
      return false;
    },
  });

  const resetAutoStarts = () => (autoStarts = 0);
  for (const n of ["keydown", "pointerdown", "touchstart"]) {
    document.addEventListener(n, resetAutoStarts, { capture: true, passive: true });
    cleanups.push(() => document.removeEventListener(n, resetAutoStarts, { capture: true }));
  }

  const progressOf = (eid: string) => {
    const p = getProgress(playlistId, "episode", eid);
    return p ? { position: Number(p.position) || 0, completed: !!p.completed, updatedAt: Number(p.updatedAt) || 0 } : null;
  };

  function markPlaying(e: Episode | null): void {
    playing = e;
    for (const row of el.list?.querySelectorAll<HTMLElement>("[data-episode-id]") ?? []) {
      if (e && row.dataset.episodeId === e.id) row.setAttribute("data-now-playing", "true");
      else row.removeAttribute("data-now-playing");
    }
    if (el.nowPlaying) {
      el.nowPlaying.hidden = !e;
      el.nowPlaying.textContent = e ? `S${e.season}E${e.num} · ${e.title}` : "";
    }
  }

  function downloadable(e: Episode): DetailEpisode {
    return {
      playlistId,
      seriesId: id,
      seriesName: title?.name ?? "",
      logo: title?.logo ?? null,
      id: e.id,
      title: e.title,
      season: e.season,
      episodeNum: e.num,
      categoryName: title?.category ?? null,
      url: () => withLiveStreamCandidate((c) => xtreamEpisodeUrl(c, { ...e.raw, id: e.id })),
    };
  }

  function episodeItem(e: Episode, source: PlayItem["source"], start: number | null): PlayItem {
    const name = title?.name ?? "";
    return {
      kind: "episode",
      id: e.id,
      listKind: "series",
      titleId: id,
      progressKind: "episode",
      name,
      logo: title?.logo ?? null,
      extras: { seriesId: Number(id) || id, season: e.season, episodeNum: e.num, episodeTitle: e.title, seriesName: name, seriesLogo: title?.logo ?? null },
      addressStart: start,
      source,
      knownDurationSeconds: Number(e.raw.info && (e.raw.info as Obj).duration_secs) || 0,
      buildUrl: async () => withLiveStreamCandidate((c) => xtreamEpisodeUrl(c, { ...e.raw, id: e.id })),
      presence: {
        details: name || t("detail.discord.watchingSeries"),
        state: `S${e.season || "?"}E${e.num || "?"} · ${e.title}`,
        largeImage: title?.logo || "logo",
        largeText: name || "Plim TV",
        smallImage: "series",
        smallText: t("detail.discord.series"),
      },
    };
  }

  function playEpisode(e: Episode, source: PlayItem["source"], start: number | null): void {
    upNext?.close();
    upNext = null;
    markPlaying(e);
    void playback.play(episodeItem(e, source, start));
  }

  function episodeEnded(it: PlayItem, _suspended: boolean): void {
    const done = seasons.flatMap((s) => s.episodes).find((e) => e.id === it.id);
    if (!done) return;
    if (playback.stopsAtEnd()) {
      showScaleChip(playback.handle?.el() ?? null, t("player.sleep.stopped"), 4_000);
      playback.handle?.pause();
      return;
    }
    const next = nextEpisodeOf(seasons, done.id);
    const host = playback.handle?.el() ?? el.poster;
    upNext?.close();
    if (!next) {
      upNext = createUpNext(host, { kind: "end", title: t("series.end.latest"), body: title?.name ?? "" });
      return;
    }
    if (next.season !== done.season) {
      upNext = createUpNext(host, {
        kind: "end",
        title: t("series.end.seasonDone", { season: done.season }),
        body: t("series.end.nextSeason", { season: next.season }),
        action: { label: t("series.end.startSeason", { season: next.season }), run: () => playEpisode(next, "episode", null) },
      });
      return;
    }
    upNext = createUpNext(host, {
      kind: "next",
      code: `S${next.season} · E${next.num}`,
      title: next.title,
      playNow: () => {
        resetAutoStarts();
        playEpisode(next, "episode", null);
      },
      countdownDone: () => {
        if (autoStarts >= AUTO_STARTS_BEFORE_ASKING) {
          upNext = createUpNext(host, {
            kind: "still",
            title: t("series.stillWatching.title"),
            body: t("series.stillWatching.body"),
            action: { label: t("series.stillWatching.continue"), run: () => { resetAutoStarts(); playEpisode(next, "episode", null); } },
            secondary: { label: t("series.stillWatching.stop"), run: () => recordUsageEvent("still_watching_stop", { title: id }) },
          });
          return;
        }
        autoStarts += 1;
        playEpisode(next, "episode", null);
      },
    });
  }

  function paintPlay(): void {
    if (!el.play) return;
    const showingPlayer = !!el.wrap && !el.wrap.hidden;
    el.play.hidden = showingPlayer;
    if (el.resume) el.resume.hidden = true;
    if (!seasons.length) {
      const sp = getSeriesProgress(playlistId, id);
      el.playLabel!.textContent = t("detail.action.play");
      if (sp && !sp.lastWatched.completed && Number(sp.lastWatched.position) > RESUME_THRESHOLD_S) {
        el.playLabel!.textContent = t("series.action.continueEpisode", { s: sp.lastSeason ?? "?", e: sp.lastEpisodeNum ?? "?" });
      }
      return;
    }
    const offer = episodeToOffer(seasons, progressOf);
    if (!offer) return;
    el.play.disabled = false;
    el.play.removeAttribute("data-loading");
    const pos = resumeOffered(playlistId, "episode", offer.id);
    if (pos > 0) {
      el.playLabel!.textContent = t("series.action.continueEpisode", { s: offer.season, e: offer.num });
      if (el.resume) {
        el.resume.hidden = showingPlayer;
        el.resume.querySelector<HTMLElement>(".detail-resume__bar")?.style.setProperty("--p", `${Math.round(getProgressFraction(playlistId, "episode", offer.id) * 100)}%`);
      }
      if (el.playSub) el.playSub.textContent = t("detail.action.continueFrom", { time: formatClock(pos) });
    } else el.playLabel!.textContent = t("series.action.playEpisode", { s: offer.season, e: offer.num });
    el.play.dataset.episodeId = offer.id;
  }

  function renderSeasons(): void {
    if (!el.seasonTabs) return;
    if (!seasons.some((s) => s.number === selectedSeason)) selectedSeason = seasons[0]?.number ?? 0;
    el.seasonTabs.replaceChildren(
      ...seasons.map((s) => {
        const b = document.createElement("button");
        b.type = "button";
        b.setAttribute("role", "tab");
        b.dataset.season = String(s.number);
        b.setAttribute("aria-selected", String(s.number === selectedSeason));
        b.textContent = t("series.season", { n: s.number });
        b.addEventListener("click", () => {
          selectedSeason = s.number;
          for (const x of el.seasonTabs!.children) x.setAttribute("aria-selected", String(x === b));
          renderEpisodes(true);
        });
        return b;
      }),
    );
    const d = detailDownloads();
    if (el.seasonDownload) el.seasonDownload.hidden = !d || !seasons.length;
    renderEpisodes(false);
  }

  function renderEpisodes(animate: boolean): void {
    const list = el.list;
    if (!list) return;
    const season = seasons.find((s) => s.number === selectedSeason);
    for (const c of downloadCleanups.splice(0)) c();
    const d = detailDownloads();
    if (d && season && el.seasonDownload) {
      const others = seasons.filter((s) => s !== season).flatMap((s) => s.episodes.map(downloadable));
      downloadCleanups.push(d.mountSeasonButton(el.seasonDownload, { number: season.number, episodes: season.episodes.map(downloadable), others }));
    }
    const rows = (season?.episodes ?? []).map((e) => episodeRow(e));
    if (!rows.length) {
      const li = document.createElement("li");
      li.className = "series-episode-empty";
      li.textContent = t("series.episodes.empty");
      rows.push(li);
    }
    const swap = () => {
      list.replaceChildren(...rows);
      markPlaying(playing);
    };
    const reduced = matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    if (!animate || reduced || typeof list.animate !== "function") return swap();
    list.animate([{ opacity: 1, transform: "none" }, { opacity: 0, transform: "translateY(16px)" }], { duration: 180, easing: "ease-in" }).onfinish = () => {
      swap();
      list.animate([{ opacity: 0, transform: "translateY(16px)" }, { opacity: 1, transform: "none" }], { duration: 280, easing: "ease-out" });
    };
  }

  function episodeRow(e: Episode): HTMLElement {
    const li = document.createElement("li");
    li.className = "series-episode";
    li.dataset.episodeId = e.id;
    if (isCompleted(playlistId, "episode", e.id)) li.dataset.watched = "true";
    const play = document.createElement("button");
    play.type = "button";
    play.className = "series-episode__main";
    const thumb = document.createElement("span");
    thumb.className = "series-episode__thumb";
    const own = text((e.raw.info as Obj | undefined)?.movie_image);
    const seriesImages = new Set([title?.logo, title?.backdrop].filter(Boolean));
    const img = own && !seriesImages.has(own) ? own : title?.backdrop || title?.logo || "";
    setBackgroundArt(thumb, img);
    const num = document.createElement("span");
    num.className = "series-episode__num";
    num.textContent = String(e.num);
    thumb.appendChild(num);
    const fraction = getProgressFraction(playlistId, "episode", e.id);
    if (fraction > 0 && fraction < 1) {
      const bar = document.createElement("span");
      bar.className = "series-episode__bar";
      bar.style.setProperty("--p", `${Math.round(fraction * 100)}%`);
      thumb.appendChild(bar);
    }
    const body = document.createElement("span");
    body.className = "series-episode__body";
    // The number leads whatever the title's own direction: the title sits in an isolate.
    const name = document.createElement("span");
    name.className = "series-episode__title";
    const title0 = document.createElement("bdi");
    title0.textContent = e.title;
    name.append(`${e.num}. `, title0);
    const info = (e.raw.info as Obj | undefined) ?? {};
    const runtime = Number(info.duration_secs) > 0 ? fmtRuntime(Number(info.duration_secs)) : text(info.duration);
    const meta = document.createElement("span");
    meta.className = "series-episode__meta";
    meta.textContent = [runtime, text(info.releasedate ?? info.air_date)].filter(Boolean).join(" • ");
    const plot = document.createElement("span");
    plot.className = "series-episode__plot";
    plot.dir = "auto";
    plot.textContent = text(info.plot);
    body.append(name, meta, plot);
    play.append(thumb, body);
    play.addEventListener("click", () => playEpisode(e, "episode", null));
    li.appendChild(play);
    if (resumeOffered(playlistId, "episode", e.id) > 0) {
      const over = document.createElement("button");
      over.type = "button";
      over.className = "btn series-episode__restart";
      over.title = t("detail.action.startBeginning");
      over.setAttribute("aria-label", t("series.episode.startBeginningAria", { title: e.title }));
      over.textContent = "\u21BA";
      over.addEventListener("click", () => {
        clearProgress(playlistId, "episode", e.id);
        playEpisode(e, "episode", null);
      });
      li.appendChild(over);
    }
    const d = detailDownloads();
    if (d) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "btn series-episode__download";
      li.appendChild(b);
      downloadCleanups.push(d.mountEpisodeButton(b, downloadable(e)));
    }
    return li;
  }

  function paintAll(): void {
    if (!title) return;
    if (el.title) el.title.textContent = title.name;
    document.title = `${title.name} | Plim TV`;
    renderHeroArt(el.poster, title.name, title.backdrop, title.logo);
    setBackgroundArt(el.ambient, title.logo);
    const seasonCount = seasons.length || Number(title.seasonCount) || 0;
    paintMeta(el.meta, title, info, seasonCount ? [seasonsCountLabel(seasonCount)] : []);
    const plot = title.plot || text(info.plot);
    if (el.plot) el.plot.textContent = plot || (text(info.cast) ? t("series.castPrefix", { cast: text(info.cast) }) : t("detail.noDescription"));
  }

  function paintFacts(): void {
    if (!title) return;
    const castCount = renderCastList(el.cast, Array.isArray(info.cast_details) ? (info.cast_details as Obj[]) : []);
    const rating = text(title.rating || info.rating);
    const total = seasons.reduce((n, s) => n + s.episodes.length, 0);
    renderFactsList(el.facts, [
      ["detail.fact.description", title.plot || text(info.plot)],
      ["detail.fact.genre", localizeGenres(title.genres.length ? title.genres : text(info.genre))],
      ["detail.fact.released", text(info.releaseDate ?? info.releasedate) || title.year],
      ["detail.fact.rating", rating ? `\u2066${rating}\u2069/10` : ""],
      ["detail.fact.seasons", seasons.length || (Array.isArray(info.seasons) ? info.seasons.length : "")],
      ["detail.fact.episodes", total || ""],
      ["detail.fact.cast", castCount ? "" : text(info.cast)],
      ["detail.fact.director", text(info.director)],
      ["detail.fact.category", title.category ? categoryDisplayName(title.category) : ""],
    ]);
    const shown = renderSimilarTitles(el.similar, {
      kind: "series",
      items: (getCachedRaw<Obj[]>(playlistId, "series")?.data ?? []) as Obj[],
      current: { id, genres: genreList(title.raw ?? {}, text(info.genre)), category: title.category, name: title.name, year: title.year },
      activePlaylistId: playlistId,
    });
    setDetailTabVisible(document.querySelector<HTMLElement>('[data-tab="similar"]'), shown > 0);
  }

  function applyInfo(payload: unknown, repaintEpisodes: boolean): void {
    const n = normalizeSeriesInfo(payload);
    info = n.info;
    if (title?.placeholder && text(info.name)) title.name = text(info.name);
    if (title && !title.logo && text(info.cover)) title.logo = text(info.cover);
    const next = seasonsOf(n.episodesByKey);
    const changed = JSON.stringify(next.map((s) => s.episodes.map((e) => e.id))) !== JSON.stringify(seasons.map((s) => s.episodes.map((e) => e.id)));
    seasons = next;
    paintAll();
    paintFacts();
    preloadPlayerEngine();
    if (changed || repaintEpisodes) renderSeasons();
    paintPlay();
    if (seasons.length) arrived();
    useEpisodeParam();
  }

  let episodeParamUsed = false;
  function useEpisodeParam(): void {
    if (episodeParamUsed || !params.episode) return;
    const e = seasons.flatMap((s) => s.episodes).find((x) => x.id === params.episode);
    if (!e) return;
    episodeParamUsed = true;
    selectedSeason = e.season;
    renderSeasons();
    consumeDetailParams();
    if (params.autoplay) playEpisode(e, "quick", params.t);
    else {
      const row = el.list?.querySelector<HTMLElement>(`[data-episode-id="${CSS.escape(e.id)}"] button`);
      row?.scrollIntoView({ block: "center" });
      row?.focus({ preventScroll: true });
    }
  }

  async function fetchInfo(hadCache: boolean): Promise<void> {
    if (!creds?.host || !creds.user) {
      if (!hadCache) {
        if (el.play) el.play.hidden = true;
        if (el.plot && !title?.plot) el.plot.textContent = t("detail.error.noPlaylist");
      }
      return;
    }
    try {
      const res = await xtreamApiFetch("get_series_info", { series_id: id, series: id }, { entryId: playlistId });
      if (!alive) return;
      const inCatalogue = !!title?.raw;
      if (res.status === 404 && !inCatalogue) return unavailable("detail.unavailable.removed");
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const payload = await res.json();
      const n = normalizeSeriesInfo(payload);
      const empty = !text(n.info.name) && !Object.values(n.episodesByKey).some((l) => l.length);
      if (!inCatalogue && empty) return unavailable("detail.unavailable.removed");
      void setCached(playlistId, `series_info_${id}`, payload, INFO_TTL_MS);
      if (alive) applyInfo(payload, false);
    } catch (e) {
      logger.warn(`${TAG} info fetch failed:`, e);
      if (!hadCache) {
        if (el.plot && !title?.plot) el.plot.textContent = t("series.error.failedDetails");
        if (el.play) el.play.hidden = true;
        if (el.list) {
          const li = document.createElement("li");
          li.className = "series-episode-empty";
          li.textContent = t("series.error.cantLoadEpisodes");
          el.list.replaceChildren(li);
        }
      }
    }
  }

  function unavailable(key: string): void {
    showDetailUnavailable({ title: el.title, plot: el.plot, meta: el.meta, hero: el.poster }, key);
  }

  async function load(): Promise<void> {
    const errorState = (key: string) => {
      if (el.title) el.title.textContent = t("series.error.cantLoad");
      if (el.plot) el.plot.textContent = t(key);
      if (el.play) el.play.disabled = true;
    };
    if (!id) return errorState("detail.error.noSeriesId");
    if (el.plot) {
      const spin = document.createElement("span");
      spin.className = "detail-spinner";
      spin.setAttribute("aria-hidden", "true");
      el.plot.replaceChildren(spin, t("detail.loading"));
    }
    const opened = await openTitle("series", id, {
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
    paintWatchButton(el.watch, pid, "series", id);
    paintPlay();
    paintFacts();
    // A finished download of the asked episode plays at once, before any information arrives.
    const d = detailDownloads();
    const downloaded = params.autoplay && params.episode && d ? d.finishedEpisode(pid, params.episode) : null;
    if (downloaded && params.episode) {
      episodeParamUsed = true;
      consumeDetailParams();
      playEpisode({ id: params.episode, season: Number(downloaded.season) || 0, num: Number(downloaded.episodeNum) || 0, title: downloaded.subtitle ?? "", raw: { id: params.episode } }, "quick", params.t);
    }
    const cached = getCachedRaw<unknown>(pid, `series_info_${id}`);
    if (cached) applyInfo(cached.data, true);
    await fetchInfo(!!cached);
  }

  el.play?.addEventListener("click", () => {
    const offerId = el.play?.dataset.episodeId;
    const e = seasons.flatMap((s) => s.episodes).find((x) => x.id === offerId);
    if (e) return playEpisode(e, "episode", null);
    el.play?.setAttribute("data-loading", "true");
    void episodesArrived?.then(() => {
      const offer = episodeToOffer(seasons, progressOf);
      if (alive && offer) playEpisode(offer, "episode", null);
    });
  });
  cleanups.push(bindDetailTabs());
  const episodesTab = document.querySelector<HTMLElement>('[data-tab="episodes"]');
  if (episodesTab) selectDetailTab(episodesTab);
  cleanups.push(bindWatchButton(el.watch, () => (title ? { playlistId, kind: "series", id, name: title.name, logo: title.logo } : null)));
  cleanups.push(bindReportButton(el.report, () => (title ? { streamId: id, episodeId: playing?.id, name: title.name } : null)));
  const onProgress = () => {
    paintPlay();
    for (const row of el.list?.querySelectorAll<HTMLElement>("[data-episode-id]") ?? []) {
      if (isCompleted(playlistId, "episode", row.dataset.episodeId)) row.dataset.watched = "true";
    }
  };
  document.addEventListener("qz:progress-changed", onProgress);
  cleanups.push(() => document.removeEventListener("qz:progress-changed", onProgress));
  // One second after a render the offered episode's play session is asked for and the loader warmed.
  const warm = setInterval(() => {
    const offer = seasons.length ? episodeToOffer(seasons, progressOf) : null;
    if (!offer) return;
    clearInterval(warm);
    void requestPlaySession("episode", offer.id).then(async (g) => {
      const url = g?.url ?? (creds ? xtreamEpisodeUrl(creds, { ...offer.raw, id: offer.id }) : "");
      if (url) prefetchP2pConfig(url);
    });
  }, 1_000);
  cleanups.push(() => clearInterval(warm));
  void load();

  return async () => {
    alive = false;
    upNext?.close();
    for (const c of cleanups.splice(0)) c();
    clearBackgroundArt(el.ambient);
    await playback.teardown();
  };
}
