// The downloads page: what is downloading, the finished films and the finished episodes per
// series, with stop, resume and delete. Works offline; everything comes from the downloads client.
import { useEffect, useState } from "preact/hooks";
import { LOCALE_EVENT, initI18n, t } from "../lib/i18n";
import { fmtBytes, plural } from "../lib/core/format";
import { confirmDialog } from "../lib/ui/confirm-dialog";
import { ensurePrefsLoaded, getProgressFraction } from "../lib/settings/prefs";
import {
  DOWNLOADS_CHANGED_EVENT,
  cancelDownload,
  downloadsSupported,
  freeBytes,
  groupDownloads,
  listDownloads,
  reconcileDownloads,
  removeDownload,
  resumeDownload,
  watchDownloads,
  type DownloadRecord,
  type SeriesGroup,
} from "../lib/downloads";
import ActiveRow from "../components/downloads/ActiveRow";
import MovieCard from "../components/downloads/MovieCard";
import SeriesSection from "../components/downloads/SeriesSection";
import { DownloadIcon } from "../components/downloads/icons";
import "../components/downloads/downloads.css";

const isOnline = () => typeof navigator === "undefined" || navigator.onLine !== false;

async function removeAll(list: DownloadRecord[]): Promise<void> {
  for (const r of list) await removeDownload(r.id);
}

/** Asks, as a destructive choice, before `action` deletes. */
async function confirmDelete(title: string, message: string, confirmLabel: string, action: () => Promise<void>): Promise<void> {
  if (await confirmDialog({ title, message, confirmLabel, destructive: true })) await action();
}

const askDelete = (r: DownloadRecord) =>
  void confirmDelete(t("downloads.delete.title"), t("downloads.delete.message", { name: r.subtitle || r.name }), t("downloads.action.delete"), () =>
    removeDownload(r.id),
  );

const askDeleteSeries = (g: SeriesGroup) =>
  void confirmDelete(
    t("downloads.deleteSeries.title"),
    t("downloads.deleteSeries.message", { count: g.episodes.length, name: g.name }),
    t("downloads.action.deleteAll"),
    () => removeAll(g.episodes),
  );

const askDeleteAll = (list: DownloadRecord[]) =>
  void confirmDelete(t("downloads.deleteAll.title"), t("downloads.deleteAll.message", { count: list.length }), t("downloads.action.deleteAll"), () =>
    removeAll(list),
  );

function Skeleton() {
  return (
    <ul class="dl-grid" aria-hidden="true">
      {[0, 1, 2].map((i) => (
        <li key={i} class="dl-card">
          <span class="dl-poster skel" data-skeleton style={{ "--skel-delay": `${i * 0.12}s` }} />
        </li>
      ))}
    </ul>
  );
}

function Empty() {
  return (
    <div class="kit-empty dl-empty">
      <span class="qz-empty__icon">
        <DownloadIcon />
      </span>
      <h2 class="kit-empty__title">{t("downloads.empty.title")}</h2>
      <p class="kit-empty__body">{t("downloads.empty.body")}</p>
      <div class="dl-empty__actions">
        <a class="btn" href="/library">{t("nav.movies")}</a>
        <a class="btn" href="/library/series">{t("nav.series")}</a>
      </div>
    </div>
  );
}

export default function DownloadsView() {
  const [list, setList] = useState<DownloadRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [supported, setSupported] = useState(true);
  const [online, setOnline] = useState(true);
  const [free, setFree] = useState<number | null>(null);
  const [, setLocaleTick] = useState(0);
  const [, setWatchedTick] = useState(0);

  useEffect(() => {
    let live = true;
    const read = () => {
      setList(listDownloads());
      setFree(freeBytes());
    };
    setSupported(downloadsSupported());
    setOnline(isOnline());
    read();
    const bumpWatched = () => setWatchedTick((n) => n + 1);
    const bumpLocale = () => setLocaleTick((n) => n + 1);
    void initI18n().then(bumpLocale, () => {});
    void ensurePrefsLoaded().then(bumpWatched, () => {});
    void reconcileDownloads()
      .catch(() => undefined)
      .then(() => {
        if (!live) return;
        read();
        setLoading(false);
      });
    void watchDownloads();
    const onOnline = () => setOnline(isOnline());
    document.addEventListener(DOWNLOADS_CHANGED_EVENT, read);
    document.addEventListener(LOCALE_EVENT, bumpLocale);
    document.addEventListener("qz:progress-changed", bumpWatched);
    window.addEventListener("online", onOnline);
    window.addEventListener("offline", onOnline);
    return () => {
      live = false;
      document.removeEventListener(DOWNLOADS_CHANGED_EVENT, read);
      document.removeEventListener(LOCALE_EVENT, bumpLocale);
      document.removeEventListener("qz:progress-changed", bumpWatched);
      window.removeEventListener("online", onOnline);
      window.removeEventListener("offline", onOnline);
    };
  }, []);

  if (!supported) return <p class="dl-unsupported">{t("downloads.error.unavailable")}</p>;
  if (loading) return <Skeleton />;
  if (!list.length) return <Empty />;

  const { active, movies, series } = groupDownloads(list);
  const finished = list.length - active.length;
  const used = list.reduce((n, r) => n + r.bytes, 0);
  const watched = (r: DownloadRecord) => getProgressFraction(r.playlistId, r.kind, r.contentId);
  const summary = [
    finished > 0 ? plural("downloads.summary.titles", finished) : "",
    t("downloads.summary.used", { size: fmtBytes(used) }),
    free !== null ? t("downloads.summary.free", { size: fmtBytes(free) }) : "",
  ].filter(Boolean);

  return (
    <div class="dl-view">
      <div class="dl-summary">
        <p class="dl-summary__text">{summary.join(" · ")}</p>
        <button type="button" class="dl-text-btn" data-action="delete-all" onClick={() => askDeleteAll(list)}>
          {t("downloads.action.deleteAll")}
        </button>
      </div>
      {!online && finished > 0 && (
        <p class="dl-offline" role="status">
          {t("downloads.offlineReady")}
        </p>
      )}
      {active.length > 0 && (
        <section class="dl-section" data-section="active">
          <h2 class="dl-section__title">{t("downloads.section.active")}</h2>
          <ul class="dl-rows">
            {active.map((r) => (
              <ActiveRow key={r.id} record={r} onStop={(x) => void cancelDownload(x.id)} onResume={(x) => void resumeDownload(x.id)} onDelete={askDelete} />
            ))}
          </ul>
        </section>
      )}
      {movies.length > 0 && (
        <section class="dl-section" data-section="movies">
          <h2 class="dl-section__title">{t("nav.movies")}</h2>
          <ul class="dl-grid">
            {movies.map((r) => (
              <MovieCard key={r.id} record={r} watched={watched(r)} onDelete={askDelete} />
            ))}
          </ul>
        </section>
      )}
      {series.map((g) => (
        <SeriesSection key={g.seriesId} group={g} watched={watched} onDelete={askDelete} onDeleteSeries={askDeleteSeries} />
      ))}
    </div>
  );
}
