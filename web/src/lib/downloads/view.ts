// What the downloads page shows of a record: its link, episode line, status, size, speed and
// percent. Pure functions over a record, so the page's texts are checked as a table.
import { fmtBytes, fmtRuntime, fmtSpeed } from "../core/format";
import { t } from "../i18n";
import type { DownloadRecord } from "./records";

/** The detail page of the title; a finished one plays its local copy at once. */
export function recordLink(r: DownloadRecord): string {
  const base =
    r.kind === "episode"
      ? `/series/detail?id=${encodeURIComponent(r.seriesId ?? "")}&episode=${encodeURIComponent(r.contentId)}`
      : `/movies/detail?id=${encodeURIComponent(r.contentId)}`;
  return r.state === "done" ? `${base}&autoplay=1` : base;
}

/** "S1·E2 · Title" for an episode, the parts that exist. */
export function episodeLine(r: DownloadRecord): string {
  const code = r.kind === "episode" && r.season && r.episodeNum ? t("downloads.episodeCode", { season: r.season, episode: r.episodeNum }) : "";
  return [code, r.subtitle ?? ""].filter(Boolean).join(" · ");
}

const PHASE_KEYS: Record<string, string> = {
  queued: "downloads.state.queued",
  paused: "downloads.state.paused",
  retrying: "downloads.state.retrying",
  offline: "downloads.state.offline",
  busy: "downloads.state.busy",
};

const REASON_KEYS: Record<string, string> = {
  stopped: "downloads.state.stoppedByYou",
  network: "downloads.state.serverTrouble",
  disk: "downloads.state.noSpace",
  unavailable: "downloads.state.unavailable",
};

/** The message key of a record's status line. */
export function statusKey(r: DownloadRecord): string {
  if (r.state === "done") return "downloads.state.done";
  if (r.state === "running") return PHASE_KEYS[r.phase ?? ""] ?? "downloads.state.running";
  const reason = r.reason ?? (r.error ? "other" : "stopped");
  return REASON_KEYS[reason] ?? "downloads.state.stopped";
}

/** True when the status is a failure to show in the error colour (a stop by the user is not). */
export function isFailure(r: DownloadRecord): boolean {
  return r.state === "error" && statusKey(r) !== "downloads.state.stoppedByYou";
}

export function sizeText(r: DownloadRecord): string {
  if (r.state === "done" || !(r.total > 0)) return fmtBytes(r.bytes);
  return `${fmtBytes(r.bytes)} / ${fmtBytes(r.total)}`;
}

/** Speed and time left, only while bytes flow. */
export function speedText(r: DownloadRecord): string {
  if (r.state !== "running" || r.phase !== "downloading" || !(r.speed > 0)) return "";
  const eta = r.total > r.bytes ? fmtRuntime((r.total - r.bytes) / r.speed) : "";
  return eta ? `${fmtSpeed(r.speed)} · ${t("downloads.eta", { time: eta })}` : fmtSpeed(r.speed);
}

export function percentOf(r: DownloadRecord): number {
  if (r.state === "done") return 100;
  if (!(r.total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.floor((r.bytes / r.total) * 100)));
}
