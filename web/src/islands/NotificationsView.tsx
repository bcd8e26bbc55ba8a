// "/notifications": the portal's notifications, newest first, marked read when opened and leading
// to the title that arrived or to the request list.
import { useState } from "preact/hooks";
import { catalogLoader } from "../lib/catalogue";
import { fmtDateTime } from "../lib/core/format";
import { logger } from "../lib/core/logger";
import { t } from "../lib/i18n";
import { getUnreadCount, markNotificationRead, setUnreadCount, titleHrefForStream } from "../lib/portal-services";
import { fallbackTarget, loadNotificationLists, notificationMark, type NotificationItem } from "../lib/requests-page/notifications";
import { useCatalogueView } from "../components/kit/lifecycle";
import { goTo } from "../components/kit/navigate";
import "./requests.css";

interface Loaded {
  items: NotificationItem[];
  unread: Set<string>;
}

/** The title's address; when the catalogue does not have it yet, once more after a warm-up. */
async function addressOf(streamId: string | number): Promise<string | null> {
  const first = await titleHrefForStream(streamId);
  if (first) return first;
  try {
    await catalogLoader.warmupActive();
  } catch (e) {
    logger.warn("[qz:notif] warm-up failed:", e);
  }
  return titleHrefForStream(streamId);
}

export default function NotificationsView() {
  const [read, setRead] = useState<Set<string>>(new Set());
  const view = useCatalogueView<Loaded | null>({
    kinds: ["vod", "series", "live"],
    load: async (ctx) => {
      const loaded = await loadNotificationLists(ctx.playlistId);
      setRead(new Set());
      return loaded;
    },
    onError: (e) => logger.warn("[qz:notif] load failed:", e),
  });
  const loading = !view.loaded;
  const data = view.data;

  async function open(n: NotificationItem): Promise<void> {
    if (data?.unread.has(n.id) && !read.has(n.id)) {
      setRead(new Set(read).add(n.id));
      setUnreadCount(Math.max(0, getUnreadCount() - 1));
      markNotificationRead(n.id).catch(() => {});
    }
    const href = n.streamId !== null ? await addressOf(n.streamId) : null;
    const target = href ?? fallbackTarget(n.type);
    if (target) await goTo(target);
  }

  return (
    <div class="requests notifications">
      <header class="route-hero notifications__head">
        <h1>{t("notifications.title")}</h1>
        <button type="button" class="btn" id="notifications-refresh" disabled={loading} onClick={() => view.reload()}>
          {t("common.refresh")}
        </button>
      </header>
      {!data ? (
        <p class="requests__status" role="status">
          {loading ? t("common.loading") : t("notifications.loadFailed")}
        </p>
      ) : !data.items.length ? (
        <p class="requests__status" role="status">
          {t("notifications.empty")}
        </p>
      ) : (
        <ul class="notifications__list" id="notifications-list">
          {data.items.map((n) => {
            const unread = data.unread.has(n.id) && !read.has(n.id);
            return (
              <li key={n.id}>
                <button type="button" class="notification" data-id={n.id} data-unread={unread ? "" : undefined} onClick={() => void open(n)}>
                  <span class="notification__mark" aria-hidden="true">
                    {notificationMark(n.type)}
                  </span>
                  <span class="requests__text">
                    <span class="requests__name" dir="auto">
                      {n.title}
                    </span>
                    {n.body ? (
                      <span class="notification__body" dir="auto">
                        {n.body}
                      </span>
                    ) : null}
                    <span class="requests__meta">{fmtDateTime(n.createdAt)}</span>
                  </span>
                  {unread ? <span class="notification__dot" aria-hidden="true" /> : null}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
