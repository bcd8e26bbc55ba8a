// The unread-notifications badge: a rate-limited poll and the badge and dot on navigation links.
import { logger } from "../core/logger";
import { fetchNotifications } from "./requests";

export const NOTIFICATIONS_CHANGED_EVENT = "qz:notifications-changed";
export const POLL_GAP_MS = 60_000;
export const badgeTiming = { now: (): number => Date.now() };

let lastPoll = 0;
let unread: unknown[] = [];
let count = 0;
let initialised = false;

export function getUnreadNotifications(): unknown[] {
  return unread;
}

export function getUnreadCount(): number {
  return count;
}

export function setUnreadCount(n: number): void {
  count = Math.max(0, Math.floor(Number(n) || 0));
  redraw();
}

function badgeText(n: number): string {
  return n > 99 ? "99+" : String(n);
}

function redraw(): void {
  if (typeof document === "undefined") return;
  for (const a of document.querySelectorAll<HTMLAnchorElement>('a[href="/notifications"], a[href="/notifications/"]')) {
    let span = a.querySelector<HTMLElement>("[data-notif-badge]");
    if (!span) {
      span = document.createElement("span");
      span.setAttribute("data-notif-badge", "");
      span.className = "notif-badge";
      a.appendChild(span);
    }
    span.textContent = badgeText(count);
    span.hidden = count === 0;
  }
  for (const a of document.querySelectorAll<HTMLAnchorElement>('a[data-nav-link][href="/my"], a[data-nav-link][href="/my/"]')) {
    let dot = a.querySelector<HTMLElement>("[data-notif-dot]");
    if (!dot) {
      dot = document.createElement("span");
      dot.setAttribute("data-notif-dot", "");
      dot.className = "notif-dot";
      a.appendChild(dot);
    }
    dot.hidden = count === 0;
  }
}

export async function pollNotifications(force = false): Promise<void> {
  if (!force && badgeTiming.now() - lastPoll < POLL_GAP_MS) {
    redraw();
    return;
  }
  lastPoll = badgeTiming.now();
  try {
    const list = await fetchNotifications(true);
    unread = list;
    count = list.length;
    document.dispatchEvent(new CustomEvent(NOTIFICATIONS_CHANGED_EVENT, { detail: { count } }));
  } catch (e) {
    logger.info("[qz:notif] poll skipped:", e instanceof Error ? e.message : String(e));
  }
  redraw();
}

export function initNotificationBadge(): void {
  if (initialised || typeof document === "undefined") return;
  initialised = true;
  document.addEventListener("astro:page-load", () => void pollNotifications());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") void pollNotifications();
  });
  void pollNotifications(true);
}

/** Test hook. */
export function __resetBadgeForTests(): void {
  lastPoll = 0;
  unread = [];
  count = 0;
  initialised = false;
}
