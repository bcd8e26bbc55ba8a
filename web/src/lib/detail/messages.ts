// What the detail pages say when playback cannot go on, and the unavailable state.
import { t } from "../i18n";
import { getMaxConnectionsSync } from "../portal/account-info";
import { toastError } from "../ui/toast";
import { CONNECTION_LIMIT_REASON, UNSUPPORTED_AUDIO_REASON, UNSUPPORTED_FORMAT_REASON, denialMessageFor } from "../player/failures";

export const LIMIT_TOAST_MS = 9_000;

let limitShown: (() => void) | null = null;
let limitOpen = false;

export function showConnectionLimitToast(playlistId: string | null, retry?: () => void): () => void {
  const max = getMaxConnectionsSync(playlistId);
  const title = max > 0 ? t("detail.error.connectionLimitN", { max }) : t("detail.error.connectionLimit");
  limitOpen = true;
  const dismiss = toastError(title, {
    duration: LIMIT_TOAST_MS,
    action: retry ? { label: t("common.retry"), onClick: retry } : undefined,
  });
  setTimeout(() => (limitOpen = false), LIMIT_TOAST_MS);
  limitShown = dismiss;
  return dismiss;
}

export function dismissConnectionLimitToast(): void {
  limitShown?.();
  limitShown = null;
  limitOpen = false;
}

export function showPlaybackError(
  reason: string | null | undefined,
  o: { playlistId?: string | null; gaveUp?: boolean; busyShown?: boolean; retry?: () => void },
): void {
  const retry = o.retry ? { label: t("common.retry"), onClick: o.retry } : undefined;
  if (reason === CONNECTION_LIMIT_REASON) {
    if (!limitOpen && !o.busyShown) showConnectionLimitToast(o.playlistId ?? null, o.retry);
    return;
  }
  if (reason === UNSUPPORTED_FORMAT_REASON) return void toastError(t("detail.error.formatUnsupported"), { duration: LIMIT_TOAST_MS });
  if (reason === UNSUPPORTED_AUDIO_REASON) return void toastError(t("detail.error.audioUnsupported"));
  const denial = denialMessageFor(reason);
  if (denial) return void toastError(t(denial.key), { duration: LIMIT_TOAST_MS, action: denial.retry ? retry : undefined });
  toastError(t(o.gaveUp && !reason ? "detail.error.audioUnsupported" : "detail.error.playbackStopped"), { action: retry });
}

export function showDetailUnavailable(
  parts: { title: HTMLElement | null; plot: HTMLElement | null; meta: HTMLElement | null; hero: HTMLElement | null },
  key: string,
): void {
  if (parts.title) parts.title.textContent = t(key);
  if (parts.plot) parts.plot.textContent = "";
  if (parts.meta) parts.meta.replaceChildren();
  if (parts.hero) {
    parts.hero.removeAttribute("data-art");
    const p = document.createElement("div");
    p.className = "detail-hero__placeholder";
    p.textContent = t("common.noPoster");
    parts.hero.replaceChildren(p);
  }
  const hide = (sel: string) => document.querySelectorAll<HTMLElement>(sel).forEach((el) => (el.hidden = true));
  hide('[id$="-detail-play"]');
  hide("[data-detail-actions]");
  hide("[data-detail-tabs]");
  hide("[data-detail-panel]");
}
