// The account card: name, status chip, expiry, when the content was last updated, the account
// check with its Retry, and "Refresh content". Every outside text goes in as text.
import { t } from "../i18n";
import { fmtAge } from "../core/format";
import { logger } from "../core/logger";
import { getActiveEntry, refreshActive } from "../accounts/playlists";
import { loadCreds } from "../accounts/creds";
import { ensureUserInfo } from "../portal/account-info";
import { getPlaylistHealth } from "../portal-services/health";
import { getNewestCacheTimeAsync } from "../catalogue/cache";
import { toastError, toastSuccess } from "../ui/toast";
import { expiryLine } from "./options";
import type { Visit } from "./visit";

const REFRESH_FAIL_TOAST_MS = 6000;
const CHIP_KEYS = {
  active: "settings.health.accountActive",
  expired: "settings.health.accountExpired",
  inactive: "settings.health.accountInactive",
  unknown: "settings.health.accountUnknown",
} as const;

export interface AccountCard {
  render(): Promise<void>;
  check(force?: boolean): Promise<void>;
}

/** `onRefreshed` runs after every "Refresh content", failed or not (the cache line follows it). */
export function installAccountCard(visit: Visit, root: HTMLElement, onRefreshed: () => void): AccountCard | null {
  const card = root.querySelector<HTMLElement>("#settings-account-card");
  if (!card) return null;
  const q = <T extends HTMLElement>(sel: string) => card.querySelector<T>(sel)!;
  const name = q("[data-account-name]");
  const chip = q("[data-account-status]");
  const expiry = q("[data-account-expiry]");
  const updated = q("[data-account-updated]");
  const error = q("[data-account-error]");
  const retry = q<HTMLButtonElement>("[data-account-retry]");
  const refresh = q<HTMLButtonElement>("#settings-refresh-active");
  const refreshLabel = refresh.querySelector("span") ?? refresh;
  const link = q<HTMLAnchorElement>("[data-account-link]");

  let checkFailed = false;
  let refreshing = false;
  let renderRun = 0;

  const renderRefreshButton = () => {
    const offline = navigator.onLine === false;
    refreshLabel.removeAttribute("data-i18n");
    refreshLabel.textContent = offline && !refreshing ? t("settings.account.offline") : t("playlist.refreshActive");
    refresh.disabled = refreshing || offline;
    for (const attr of ["data-loading", "aria-busy"]) {
      if (refreshing) refresh.setAttribute(attr, "true");
      else refresh.removeAttribute(attr);
    }
  };

  const render = async () => {
    const run = ++renderRun;
    const entry = await getActiveEntry().catch(() => null);
    if (visit.ended || run !== renderRun) return;
    if (!entry) {
      card.dataset.state = "none";
      name.textContent = t("settings.playlists.empty");
      for (const el of [chip, expiry, updated, error, refresh]) el.hidden = true;
      link.textContent = t("playlist.addCta");
      link.className = "btn-primary";
      return;
    }
    refresh.hidden = false;
    name.textContent = entry.title?.trim() || "Plim TV";
    const { status, expDateMs } = getPlaylistHealth(entry._id).account;
    const known = status !== "unknown";
    card.dataset.state = status;
    chip.hidden = !known;
    chip.textContent = t(CHIP_KEYS[status]);
    expiry.hidden = false;
    expiry.textContent = expiryLine(expDateMs, known);
    error.hidden = !(checkFailed && !known);
    link.textContent = t("playlist.add");
    link.className = status === "expired" ? "btn-primary" : "btn";
    renderRefreshButton();
    const newest = await getNewestCacheTimeAsync(entry._id).catch(() => null);
    if (visit.ended || run !== renderRun) return;
    const age = fmtAge(newest);
    updated.hidden = false;
    updated.textContent = age ? t("settings.account.contentUpdated", { age }) : t("playlist.notLoaded");
  };

  const check = async (force = false) => {
    const entry = await getActiveEntry().catch(() => null);
    if (!entry || visit.ended) return;
    try {
      const creds = await loadCreds();
      const info = await ensureUserInfo(creds, entry._id, { force });
      checkFailed = !info;
    } catch (e) {
      logger.warn("[settings] account check failed:", e);
      checkFailed = true;
    }
    if (!visit.ended) await render();
  };

  visit.on(retry, "click", () => void check(true));

  visit.on(refresh, "click", async () => {
    if (refreshing) return;
    refreshing = true;
    renderRefreshButton();
    let failed: unknown = null;
    try {
      await refreshActive();
    } catch (e) {
      failed = e ?? new Error("refresh failed");
    }
    refreshing = false;
    if (visit.ended) return;
    renderRefreshButton();
    if (failed) {
      const message = failed instanceof Error && failed.message ? failed.message : t("settings.toast.checkConnLogin");
      toastError(t("settings.toast.refreshFail"), { description: message, duration: REFRESH_FAIL_TOAST_MS });
    } else {
      toastSuccess(t("settings.toast.refreshOk"));
    }
    onRefreshed();
    await render();
  });

  visit.on(window, "online", renderRefreshButton);
  visit.on(window, "offline", renderRefreshButton);
  return { render, check };
}
