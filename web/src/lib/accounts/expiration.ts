// The account's expiry in the elements that ask for it (data-account-expiration): the sidebar and
// home-page banners, a plain date, or the settings line.
import { getActiveLocale, initI18n, t } from "../i18n";
import { ensureUserInfo, getExpirationMsSync } from "../portal/account-info";
import { entryToCreds, getActiveEntry } from "./playlists";

export const DAY_MS = 86_400_000;
const ATTR = "data-account-expiration";

export interface ExpiryView {
  hidden: boolean;
  state: "expired" | "critical" | "warning" | null;
  text: string;
}

function dateText(ms: number): string {
  return new Intl.DateTimeFormat(getActiveLocale(), {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  }).format(new Date(ms));
}

/** What one element shows for an expiry (null: no date). */
export function expiryView(kind: string, expiresAt: number | null, now: number = Date.now()): ExpiryView {
  const date = expiresAt === null ? "" : dateText(expiresAt);
  if (kind === "banner" || kind === "hub-banner") {
    if (expiresAt === null) return { hidden: true, state: null, text: "" };
    const remaining = expiresAt - now;
    const expired = remaining <= 0;
    const days = Math.max(0, Math.ceil(remaining / DAY_MS));
    if (!expired && days > 7) return { hidden: true, state: null, text: "" };
    const state = expired ? "expired" : days <= 2 ? "critical" : "warning";
    const text = expired
      ? kind === "hub-banner"
        ? t("expiration.expiredOn", { date })
        : t("expiration.expired")
      : days === 1
        ? t("expiration.daysOne")
        : t("expiration.daysOther", { n: days });
    return { hidden: false, state, text };
  }
  if (kind === "raw") return { hidden: false, state: null, text: expiresAt === null ? "-" : date };
  return { hidden: expiresAt === null, state: null, text: expiresAt === null ? "" : t("settings.about.expiresOn", { date }) };
}

function render(el: Element, expiresAt: number | null): void {
  const v = expiryView(el.getAttribute(ATTR) ?? "", expiresAt);
  const html = el as HTMLElement;
  html.textContent = v.text;
  html.hidden = v.hidden;
  if (v.state) html.setAttribute("data-state", v.state);
  else html.removeAttribute("data-state");
}

/** Fills every element carrying data-account-expiration from the selected account's information. */
export async function injectExpirationDate(): Promise<void> {
  if (typeof document === "undefined") return;
  const elements = [...document.querySelectorAll(`[${ATTR}]`)];
  if (!elements.length) return;
  try {
    await initI18n();
  } catch {
    /* English stays */
  }
  const entry = await getActiveEntry();
  const creds = entryToCreds(entry);
  let expiresAt: number | null = null;
  if (entry && creds.host && creds.user && creds.pass) {
    await ensureUserInfo(creds, entry._id);
    expiresAt = getExpirationMsSync(entry._id);
  }
  for (const el of elements) render(el, expiresAt);
}
