// The downloads on the film and series pages: the film's button, an episode's button and the
// season button with its sheet. Each paints itself from the downloads list and repaints on every
// change of it; a click stops, deletes or starts, as the state says.
import { logger } from "../core/logger";
import { plural } from "../core/format";
import { getUserAgent } from "../core/net-settings";
import { LOCALE_EVENT, t } from "../i18n";
import { confirmDialog } from "../ui/confirm-dialog";
import { toast, toastError } from "../ui/toast";
import { recordUsageEvent } from "../portal-services/usage";
import { bindModal } from "../../components/kit/modal";
import { cancelDownload, removeDownload, startDownload, type StartRequest } from "./client";
import { DOWNLOADS_CHANGED_EVENT, getDownload, isDownloadableSource, readDownloads, type DownloadRecord } from "./records";
import { percentOf } from "./view";
import type { DetailEpisode } from "../detail/downloads-slot";
import "../../components/downloads/detail.css";

export interface FilmTitle {
  playlistId: string;
  id: string;
  name: string;
  logo: string | null;
  categoryName?: string | null;
  ageRating?: string | null;
  /** The film's own stream address (may try mirrors). */
  url: () => Promise<string>;
}

export type EpisodeTitle = DetailEpisode;

export type ButtonMode = "start" | "stop" | "delete";

export interface ButtonState {
  mode: ButtonMode;
  text: string;
  label: string;
  /** The whole percent done while bytes flow towards a known size, else null. */
  percent: number | null;
}

const WAITING: Record<string, string> = { paused: "detail.action.downloadPaused", offline: "downloads.state.offline", busy: "downloads.state.busy" };

/** What a title's download button shows and does for its record. */
export function buttonState(rec: DownloadRecord | null): ButtonState {
  if (!rec || rec.state === "error") return { mode: "start", text: t("detail.action.download"), label: t("detail.action.download"), percent: null };
  if (rec.state === "done") return { mode: "delete", text: t("detail.action.downloaded"), label: t("downloads.action.delete"), percent: null };
  const key = WAITING[rec.phase ?? ""];
  const percent = !key && rec.total > 0 ? percentOf(rec) : null;
  const text = key ? t(key) : percent !== null ? t("detail.action.downloading", { percent }) : t("downloads.state.running");
  return { mode: "stop", text, label: t("downloads.action.stop"), percent };
}

/** Starts a title's download the way the detail pages do: address, format, then the queue. */
async function startTitle(req: Omit<StartRequest, "url" | "userAgent">, address: () => Promise<string>, tag: string): Promise<boolean> {
  let url = "";
  try {
    url = await address();
  } catch (e) {
    logger.warn(`${tag} no stream address to download:`, e);
  }
  if (!url) {
    toastError(t("downloads.error.noSource"));
    return false;
  }
  if (!isDownloadableSource(url)) {
    toastError(t("downloads.error.notDownloadable"));
    return false;
  }
  try {
    await startDownload({ ...req, url, userAgent: getUserAgent() || null });
    return true;
  } catch (e) {
    logger.warn(`${tag} download failed to start:`, e);
    toastError(t("downloads.error.startFailed"));
    return false;
  }
}

async function askDelete(rec: DownloadRecord): Promise<void> {
  const yes = await confirmDialog({
    title: t("downloads.delete.title"),
    message: t("downloads.delete.message", { name: rec.subtitle || rec.name }),
    confirmLabel: t("downloads.action.delete"),
    destructive: true,
  });
  if (yes) await removeDownload(rec.id);
}

/** Paints `paint` now, on every change of the downloads list and of the language; answers the teardown. */
function follow(paint: () => void): () => void {
  paint();
  for (const e of [DOWNLOADS_CHANGED_EVENT, LOCALE_EVENT]) document.addEventListener(e, paint);
  return () => {
    for (const e of [DOWNLOADS_CHANGED_EVENT, LOCALE_EVENT]) document.removeEventListener(e, paint);
  };
}

/** A title button's click: stops a running download, offers to delete a finished one, else `start`. */
function stopDeleteOr(record: () => DownloadRecord | null, start: () => Promise<void>): () => Promise<void> {
  return async () => {
    const rec = record();
    const mode = buttonState(rec).mode;
    if (mode === "stop") return cancelDownload(rec!.id);
    if (mode === "delete") return askDelete(rec!);
    await start();
  };
}

/** Runs one click at a time on a button. */
function onClick(button: HTMLElement, act: () => Promise<unknown>): () => void {
  let busy = false;
  const handler = () => {
    if (busy) return;
    busy = true;
    button.setAttribute("aria-busy", "true");
    void act().finally(() => {
      busy = false;
      button.removeAttribute("aria-busy");
    });
  };
  button.addEventListener("click", handler);
  return () => button.removeEventListener("click", handler);
}

const episodeRequest = (e: EpisodeTitle): Omit<StartRequest, "url" | "userAgent"> => ({
  playlistId: e.playlistId,
  kind: "episode",
  contentId: e.id,
  seriesId: e.seriesId,
  name: e.seriesName,
  subtitle: e.title,
  logo: e.logo,
  categoryName: e.categoryName ?? null,
  ageRating: e.ageRating ?? null,
  season: e.season,
  episodeNum: e.episodeNum,
});

export function mountFilmButton(button: HTMLElement, film: FilmTitle): () => void {
  const record = () => getDownload(film.playlistId, "vod", film.id);
  const stop = follow(() => {
    const s = buttonState(record());
    button.textContent = s.text;
    button.setAttribute("aria-label", s.label === s.text ? s.text : `${s.label}: ${s.text}`);
    button.dataset.downloadState = s.mode;
  });
  const off = onClick(button, stopDeleteOr(record, async () => {
    const started = await startTitle(
      { playlistId: film.playlistId, kind: "vod", contentId: film.id, name: film.name, logo: film.logo, categoryName: film.categoryName ?? null, ageRating: film.ageRating ?? null },
      film.url,
      "[qz:movie-detail]",
    );
    if (!started) return;
    recordUsageEvent("download_start", { scope: "title" });
    toast({ title: t("downloads.started", { name: film.name }) });
  }));
  return () => {
    stop();
    off();
  };
}

const SVG = (paths: string) =>
  `<svg viewBox="0 0 24 24" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${paths}</svg>`;
const ICONS: Record<ButtonMode, string> = {
  start: SVG('<path d="M4 17v2a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-2"/><path d="M7 11l5 5l5-5"/><path d="M12 4v12"/>'),
  stop: SVG('<rect x="6" y="6" width="12" height="12" rx="2"/>'),
  delete: SVG('<path d="M5 12l5 5L20 7"/>'),
};

export function mountEpisodeButton(button: HTMLElement, episode: EpisodeTitle): () => void {
  const record = () => getDownload(episode.playlistId, "episode", episode.id);
  const stop = follow(() => {
    const s = buttonState(record());
    // A running download with a known size shows its percent in place of the stop icon.
    if (s.percent !== null) button.textContent = t("downloads.progressPercent", { percent: s.percent });
    else button.innerHTML = ICONS[s.mode];
    button.title = s.text;
    button.setAttribute("aria-label", `${s.text} — ${episode.title}`);
    button.dataset.downloadState = s.mode;
  });
  const off = onClick(button, stopDeleteOr(record, async () => {
    if (await startTitle(episodeRequest(episode), episode.url, "[qz:series-detail]")) {
      recordUsageEvent("download_start", { scope: "title" });
      toast({ title: t("downloads.started", { name: `${episode.seriesName} · ${episode.title}` }) });
    }
  }));
  return () => {
    stop();
    off();
  };
}

/** Starts episodes one after another, stopping at the first that cannot start; answers how many started. */
async function startEpisodes(list: EpisodeTitle[]): Promise<number> {
  let n = 0;
  for (const e of list) {
    if (!(await startTitle(episodeRequest(e), e.url, "[qz:series-detail]"))) break;
    n++;
  }
  return n;
}

export interface SeasonDownloads {
  number: number;
  episodes: EpisodeTitle[];
  /** The episodes of the series' other seasons. */
  others: EpisodeTitle[];
}

/** The sheet that offers the season's remaining episodes, and those of every season when more remain. */
function openSheet(opener: HTMLElement, season: SeasonDownloads, here: EpisodeTitle[], all: EpisodeTitle[]): void {
  const dialog = document.createElement("dialog");
  dialog.id = "downloads-season-sheet";
  dialog.className = "qz-confirm-dialog dl-sheet";
  dialog.setAttribute("aria-labelledby", "downloads-season-sheet-title");
  const form = document.createElement("div");
  form.className = "qz-confirm-body";
  const title = document.createElement("h2");
  title.id = "downloads-season-sheet-title";
  title.className = "qz-confirm-title";
  title.textContent = t("detail.action.download");
  form.append(title);
  const modal = bindModal(dialog, { defaultElement: "#downloads-season-sheet button", onClose: () => queueMicrotask(() => dialog.remove()) });
  const option = (label: string, list: EpisodeTitle[], scope: "season" | "series") => {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "btn dl-sheet__option";
    b.textContent = `${label} · ${plural("downloads.sheet.episodes", list.length)}`;
    b.addEventListener("click", () => {
      modal.close();
      void startEpisodes(list).then((n) => {
        if (!n) return;
        recordUsageEvent("download_start", { scope });
        toast({ title: t("downloads.batch.started", { count: n, name: list[0].seriesName }) });
      });
    });
    form.append(b);
  };
  if (here.length) option(t("series.season", { n: season.number }), here, "season");
  if (all.length > here.length) option(t("downloads.sheet.allSeasons"), all, "series");
  const cancel = document.createElement("button");
  cancel.type = "button";
  cancel.className = "btn";
  cancel.textContent = t("common.cancel");
  cancel.addEventListener("click", () => modal.close());
  form.append(cancel);
  dialog.append(form);
  document.body.append(dialog);
  modal.open(opener);
}

export function mountSeasonButton(button: HTMLElement, season: SeasonDownloads): () => void {
  button.hidden = !season.episodes.length && !season.others.length;
  const state = () => {
    const list = readDownloads();
    const recs = season.episodes.map((e) => getDownload(e.playlistId, "episode", e.id, list));
    const remaining = (eps: EpisodeTitle[]) =>
      eps.filter((e) => {
        const r = getDownload(e.playlistId, "episode", e.id, list);
        return !r || r.state === "error";
      });
    return {
      running: recs.filter((r): r is DownloadRecord => r?.state === "running"),
      done: recs.filter((r) => r?.state === "done").length,
      here: remaining(season.episodes),
      others: remaining(season.others),
    };
  };
  const stop = follow(() => {
    const s = state();
    button.toggleAttribute("disabled", false);
    if (s.running.length) {
      button.textContent = `${s.done}/${season.episodes.length}`;
      button.setAttribute("aria-label", t("downloads.season.stop", { n: season.number }));
      button.dataset.downloadState = "stop";
    } else if (season.episodes.length && s.done === season.episodes.length) {
      button.innerHTML = ICONS.delete;
      button.setAttribute("aria-label", t("downloads.season.done", { n: season.number }));
      button.dataset.downloadState = "done";
      button.toggleAttribute("disabled", !s.others.length);
    } else {
      button.innerHTML = ICONS.start;
      button.setAttribute("aria-label", t("detail.action.download"));
      button.dataset.downloadState = "start";
    }
    button.title = button.getAttribute("aria-label") ?? "";
  });
  const off = onClick(button, async () => {
    const s = state();
    if (s.running.length) {
      for (const r of s.running) await cancelDownload(r.id);
      return;
    }
    openSheet(button, season, s.here, [...s.here, ...s.others]);
  });
  return () => {
    stop();
    off();
  };
}
