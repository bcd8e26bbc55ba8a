// The cache row: its size and age, and Clear with the message of how much it freed.
import { t } from "../i18n";
import { fmtAge, fmtBytes } from "../core/format";
import { logger } from "../core/logger";
import { clearAll, getCacheSizeAsync, getNewestCacheTimeAsync } from "../catalogue/cache";
import { getActiveEntry } from "../accounts/playlists";
import { toastError } from "../ui/toast";
import type { Visit } from "./visit";

const MESSAGE_MS = 4000;

export interface CacheRow {
  render(): Promise<void>;
}

/** Shows a row message that goes after 4 s unless another replaces it. */
export function rowMessenger(visit: Visit, el: HTMLElement): (text: string) => void {
  let cancel: (() => void) | null = null;
  return (text: string) => {
    cancel?.();
    el.textContent = text;
    el.hidden = !text;
    cancel = visit.timeout(() => {
      el.textContent = "";
      el.hidden = true;
    }, MESSAGE_MS);
  };
}

export function installCacheRow(visit: Visit, root: HTMLElement): CacheRow | null {
  const value = root.querySelector<HTMLElement>("#settings-cache-value");
  const clear = root.querySelector<HTMLButtonElement>("#settings-cache-clear");
  const message = root.querySelector<HTMLElement>("#settings-cache-message");
  if (!value || !clear || !message) return null;
  const say = rowMessenger(visit, message);
  let busy = false;
  let size = 0;
  let run = 0;

  const render = async () => {
    const mine = ++run;
    let text = "—";
    try {
      size = await getCacheSizeAsync();
      const entry = await getActiveEntry().catch(() => null);
      const age = entry ? fmtAge(await getNewestCacheTimeAsync(entry._id)) : null;
      text = age ? t("settings.storage.value", { size: fmtBytes(size), age }) : fmtBytes(size);
    } catch (e) {
      logger.warn("[settings] cache size failed:", e);
      size = 0;
    }
    if (visit.ended || mine !== run) return;
    value.textContent = text;
    clear.disabled = busy || size <= 0;
  };

  visit.on(clear, "click", async () => {
    if (busy) return;
    busy = true;
    clear.disabled = true;
    clear.setAttribute("data-loading", "true");
    try {
      const before = await getCacheSizeAsync();
      const removed = await clearAll();
      say(removed > 0 ? t("settings.storage.freed", { size: fmtBytes(before) }) : t("settings.storage.alreadyEmpty"));
    } catch (e) {
      logger.warn("[settings] cache clear failed:", e);
      toastError(t("settings.toast.cacheClearFail"));
    }
    busy = false;
    clear.removeAttribute("data-loading");
    if (!visit.ended) await render();
  });

  return { render };
}
