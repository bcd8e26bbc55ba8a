// The notifications page's data: the portal's lists read into records, the read state, the kids
// filter, each type's mark, and where opening one leads.
import { catalogCache } from "../catalogue";
import { isKidsProfileActive } from "../core/profile";
import { fetchNotifications, setUnreadCount } from "../portal-services";

export interface NotificationItem {
  id: string;
  type: string;
  title: string;
  body: string;
  createdAt: string;
  streamId: string | number | null;
}

const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

export function toNotification(v: unknown): NotificationItem | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const id = text(o.id);
  if (!id) return null;
  const data = o.data && typeof o.data === "object" ? (o.data as Record<string, unknown>) : {};
  const sid = data.streamId;
  return {
    id,
    type: text(o.type),
    title: text(o.title),
    body: text(o.body),
    createdAt: text(o.createdAt),
    streamId: typeof sid === "number" || (typeof sid === "string" && sid.trim()) ? (sid as string | number) : null,
  };
}

export function notificationMark(type: string): string {
  if (type === "REQUEST_AVAILABLE") return "🎉";
  if (type === "REQUEST_REPLY" || type === "REQUEST_REJECTED") return "💬";
  return "✅";
}

/** Where a notification leads when its title is not (or no longer) in the catalogue. */
export function fallbackTarget(type: string): string | null {
  if (type === "REQUEST_AVAILABLE") return "/requests";
  if (type === "REQUEST_REPLY" || type === "REQUEST_REJECTED") return "/requests?tab=mine";
  return null;
}

/** Whether a stream id names a title of the active playlist's catalogue as this profile sees it. */
function inKidsCatalogue(entryId: string, streamId: string | number): boolean {
  const id = Number(streamId);
  return (["vod", "series", "live"] as const).some((k) => {
    const list = catalogCache.getCached<{ id?: unknown }[]>(entryId, k)?.data;
    return Array.isArray(list) && list.some((x) => Number(x?.id) === id);
  });
}

/**
 * The unread list and the full list together (a failed full list falls back to the unread one);
 * on a kids profile a notification naming a title outside its catalogue is left out. Sets the
 * navigation's unread count.
 */
export async function loadNotificationLists(entryId: string): Promise<{ items: NotificationItem[]; unread: Set<string> }> {
  const [unreadRaw, allRaw] = await Promise.all([fetchNotifications(true), fetchNotifications(false).catch(() => null)]);
  const unreadItems = unreadRaw.map(toNotification).filter((n): n is NotificationItem => !!n);
  const all = (allRaw ?? unreadRaw).map(toNotification).filter((n): n is NotificationItem => !!n);
  const kids = isKidsProfileActive();
  const items = kids ? all.filter((n) => n.streamId === null || inKidsCatalogue(entryId, n.streamId)) : all;
  setUnreadCount(unreadItems.length);
  return { items, unread: new Set(unreadItems.map((n) => n.id)) };
}
