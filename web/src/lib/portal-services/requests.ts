// Content requests, problem reports (with their dialog) and notifications of the portal.
import { logger } from "../core/logger";
import { escapeHtml } from "../core/format";
import { t } from "../i18n";
import { toast } from "../ui/toast";
import { registerDialogFocus } from "../nav/focus-sections";
import { getActiveEntrySync, loadDocument } from "../accounts/playlist-doc";
import { panelApi, panelSend, type PanelError } from "../portal/api";
import { getCachedRaw, hydrate } from "../catalogue/cache";
import { getAppVersion } from "./qoe";
import { recordUsageEvent } from "./usage";

export const REPORT_CATEGORIES = ["NO_SOUND", "WRONG_AUDIO", "SUBTITLES", "BUFFERING", "WRONG_EPISODE", "MISSING_EPISODE", "BAD_QUALITY", "OTHER"] as const;
export type ReportCategory = (typeof REPORT_CATEGORIES)[number];
export const REPORT_TEXT_MAX = 500;

const json = (method: string, body?: unknown) => ({
  method,
  headers: { "Content-Type": "application/json" },
  ...(body === undefined ? {} : { body: JSON.stringify(body) }),
});

const isDailyLimit = (e: unknown) => (e as PanelError)?.status === 400 && (e as PanelError)?.code === "DAILY_LIMIT";
const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : Array.isArray((v as { items?: unknown })?.items) ? ((v as { items: unknown[] }).items) : []);

export async function searchRequestableTitles(query: string): Promise<unknown[]> {
  return listOf(await panelApi(`/requests/search?q=${encodeURIComponent(query)}`));
}

export type RequestOutcome = { kind: "available"; streamId: unknown; name: string } | { kind: "requested"; merged: boolean } | { kind: "dailyLimit" };

export async function sendContentRequest(request: unknown): Promise<RequestOutcome> {
  let answer: Record<string, unknown> | null;
  try {
    answer = await panelSend<Record<string, unknown>>("/requests", json("POST", request));
  } catch (e) {
    if (isDailyLimit(e)) return { kind: "dailyLimit" };
    throw e;
  }
  recordUsageEvent("request_sent");
  if (answer?.available) return { kind: "available", streamId: answer.streamId, name: typeof answer.name === "string" ? answer.name : "" };
  return { kind: "requested", merged: !!answer?.merged };
}

export async function listMyRequests(): Promise<unknown[]> {
  return listOf(await panelApi("/requests/mine"));
}

export function requestStatusKey(status: unknown): string {
  if (status === "RESOLVED") return "requests.status.resolved";
  if (status === "REJECTED") return "requests.status.rejected";
  return "requests.status.open";
}

function reportContext(): Record<string, unknown> {
  const ctx: Record<string, unknown> = { device: deviceClass(typeof navigator !== "undefined" ? navigator.userAgent : "") };
  const video = typeof document !== "undefined" ? document.querySelector("video") : null;
  if (video) {
    if (Number.isFinite(video.currentTime) && video.currentTime > 0) ctx.positionSec = Math.round(video.currentTime);
    if (video.videoHeight) ctx.quality = `${video.videoHeight}p`;
  }
  return ctx;
}

/** The device family a user agent names, as the portal files reports by it. */
export function deviceClass(ua: string): string {
  if (/android/i.test(ua)) return /\bTV\b|BRAVIA|AFT[A-Z]|SHIELD|Google ?TV/.test(ua) ? "android-tv" : "android";
  if (/iPhone|iPad|iPod/.test(ua)) return "ios";
  if (/Tizen/i.test(ua)) return "tizen";
  if (/Web0S|webOS/.test(ua)) return "webos";
  if (/Windows/.test(ua)) return "windows";
  if (/Mac OS X|Macintosh/.test(ua)) return "macos";
  if (/Linux|X11/.test(ua)) return "linux";
  return "web";
}

export function buildProblemReport(category: ReportCategory, text: string | null | undefined, ids: { streamId?: unknown; episodeId?: unknown }, appVersion: string | null): Record<string, unknown> {
  const body: Record<string, unknown> = { category };
  const trimmed = String(text ?? "").trim().slice(0, REPORT_TEXT_MAX);
  if (trimmed) body.text = trimmed;
  if (ids.streamId !== undefined && ids.streamId !== null && ids.streamId !== "") body.streamId = ids.streamId;
  if (ids.episodeId !== undefined && ids.episodeId !== null && ids.episodeId !== "") body.episodeId = ids.episodeId;
  const context = reportContext();
  if (appVersion) context.appVersion = appVersion;
  body.context = context;
  return body;
}

export async function sendProblemReport(category: ReportCategory, text: string, ids: { streamId?: unknown; episodeId?: unknown } = {}): Promise<"sent" | "blocked" | "dailyLimit"> {
  const body = buildProblemReport(category, text, ids, await getAppVersion().catch(() => null));
  try {
    await panelSend("/reports", json("POST", body));
    return "sent";
  } catch (e) {
    if ((e as PanelError)?.status === 403) return "blocked";
    if (isDailyLimit(e)) return "dailyLimit";
    throw e;
  }
}

export async function fetchNotifications(unreadOnly = false): Promise<unknown[]> {
  return listOf(await panelApi(unreadOnly ? "/notifications?unread=1" : "/notifications"));
}

export async function markNotificationRead(id: string | number): Promise<void> {
  await panelApi(`/notifications/${encodeURIComponent(String(id))}/read`, json("POST"));
}

export async function titleHrefForStream(streamId: unknown): Promise<string | null> {
  await loadDocument();
  const entry = getActiveEntrySync();
  if (!entry) return null;
  const id = Number(streamId);
  const has = async (kind: string) => {
    await hydrate(entry._id, kind);
    const list = getCachedRaw<{ id: unknown }[]>(entry._id, kind)?.data;
    return Array.isArray(list) && list.some((x) => Number(x?.id) === id);
  };
  if (await has("vod")) return `/movies/detail?id=${id}`;
  if (await has("series")) return `/series/detail?id=${id}`;
  if (await has("live")) return "/livetv";
  return null;
}

export const REPORT_DIALOG_ID = "qz-report-dialog";

/** The "Report a problem" dialog. */
export function openReportDialog(ids: { streamId?: unknown; episodeId?: unknown }, subtitle?: string): HTMLDialogElement | null {
  document.getElementById(REPORT_DIALOG_ID)?.remove();
  const dialog = document.createElement("dialog");
  dialog.id = REPORT_DIALOG_ID;
  dialog.className = "qz-report";
  const radios = REPORT_CATEGORIES.map(
    (c, i) =>
      `<label class="qz-report__option"><input type="radio" name="qz-report-category" value="${c}"${i === 0 ? " checked" : ""}/> <span>${escapeHtml(t(`report.category.${c}`))}</span></label>`,
  ).join("");
  dialog.innerHTML = `<form method="dialog" class="qz-report__form">
  <h2 class="qz-report__title">${escapeHtml(t("report.title"))}</h2>
  ${subtitle ? `<p class="qz-report__subtitle">${escapeHtml(subtitle)}</p>` : ""}
  <fieldset class="qz-report__categories">${radios}</fieldset>
  <textarea class="qz-report__text" maxlength="${REPORT_TEXT_MAX}" rows="3" placeholder="${escapeHtml(t("report.textPlaceholder"))}"></textarea>
  <div class="qz-report__actions">
    <button type="button" data-report-cancel>${escapeHtml(t("common.cancel"))}</button>
    <button type="button" data-report-send>${escapeHtml(t("report.send"))}</button>
  </div>
</form>`;
  document.body.appendChild(dialog);
  registerDialogFocus(dialog);
  const close = () => {
    try {
      dialog.close();
    } catch {
      /* not open */
    }
    dialog.remove();
  };
  dialog.addEventListener("click", (ev) => {
    if (ev.target === dialog) close();
  });
  dialog.querySelector("[data-report-cancel]")?.addEventListener("click", close);
  const send = dialog.querySelector<HTMLButtonElement>("[data-report-send]")!;
  send.addEventListener("click", async () => {
    send.disabled = true;
    const category = (dialog.querySelector<HTMLInputElement>('input[name="qz-report-category"]:checked')?.value ?? "OTHER") as ReportCategory;
    const text = dialog.querySelector<HTMLTextAreaElement>("textarea")?.value ?? "";
    try {
      const outcome = await sendProblemReport(category, text, ids);
      if (outcome === "sent") {
        toast({ title: t("report.sent"), variant: "success" });
        close();
      } else if (outcome === "blocked") {
        toast({ title: t("report.blocked"), variant: "error", duration: 6_000 });
        close();
      } else {
        toast({ title: t("report.dailyLimit"), variant: "error", duration: 6_000 });
      }
    } catch (e) {
      logger.warn("[qz:report] submit failed:", e);
      toast({ title: t("report.failed"), variant: "error" });
    } finally {
      send.disabled = false;
    }
  });
  try {
    dialog.showModal();
  } catch {
    dialog.remove();
    return null;
  }
  return dialog;
}
