// "/my": the active profile with its switch, the offline notice, shortcut tiles with their counts
// (list, downloads, favourites, liked scenes, requests, unread notifications, settings) and the
// strips of the list and the favourites of the active playlist.
import { useEffect, useState } from "preact/hooks";
import { isKidsProfileActive } from "../lib/core/profile";
import { plural } from "../lib/core/format";
import { t } from "../lib/i18n";
import { getUnreadCount, NOTIFICATIONS_CHANGED_EVENT } from "../lib/portal-services/badge";
import { avatarUrl } from "../lib/profiles/avatars";
import { getActiveProfile, openProfileGate } from "../lib/profiles/profiles";
import { getFavorites, getWatchlist } from "../lib/settings/prefs";
import { ICON_BOOKMARK, ICON_INFO, ICON_STAR } from "../lib/ui/icons";
import { useCatalogueView } from "../components/kit/lifecycle";
import { Strip } from "../components/kit/Strip";
import { loadCards, ListCardLink } from "./ListsView";
import OfflineDownloadsBanner, { useDownloadCounts, type DownloadCounts } from "./OfflineDownloads";
import "./lists.css";

const STRIP_MAX = 12;

/** The downloads tile's line: ready and busy while something downloads, else the ready count. */
function downloadsLine({ supported, ready, busy }: DownloadCounts): string {
  if (!supported) return "";
  if (busy > 0) return t("my.downloadsBusy", { ready, busy });
  return ready === 0 ? t("downloads.summary.titles.zero", { count: 0 }) : plural("downloads.summary.titles", ready, { count: ready });
}

export default function MyView() {
  const view = useCatalogueView({
    kinds: ["live", "vod", "series"],
    events: ["qz:profiles-changed", "qz:watchlist-changed", "qz:favorites-changed", "qz:favorites-order-changed", "qz:active-changed", "qz:catalog-warmed"],
    load: async (ctx) => {
      const p = ctx.playlistId;
      const mine = (c: { playlistId: string }) => c.playlistId === p;
      const [favourites, list] = await Promise.all([loadCards("favorites", p), loadCards("watchlist", p)]);
      return {
        profile: getActiveProfile(),
        kids: isKidsProfileActive(),
        listCount: p ? Object.keys(getWatchlist(p, "vod")).length + Object.keys(getWatchlist(p, "series")).length : 0,
        favCount: p ? ["live", "vod", "series"].reduce((n, k) => n + getFavorites(p, k).size, 0) : 0,
        favourites: favourites.filter(mine).slice(0, STRIP_MAX),
        list: list.filter(mine).slice(0, STRIP_MAX),
      };
    },
  });
  const downloads = useDownloadCounts();
  const [unread, setUnread] = useState(getUnreadCount);
  useEffect(() => {
    const onChange = () => setUnread(getUnreadCount());
    document.addEventListener(NOTIFICATIONS_CHANGED_EVENT, onChange);
    return () => document.removeEventListener(NOTIFICATIONS_CHANGED_EVENT, onChange);
  }, []);
  const d = view.data;
  const tiles: { href: string; icon: string; title: string; sub: string; id: string }[] = [
    { id: "watchlist", href: "/watchlist", icon: ICON_BOOKMARK, title: t("nav.watchlist"), sub: plural("strip.itemCount", d?.listCount ?? 0, { count: d?.listCount ?? 0 }) },
    { id: "downloads", href: "/downloads", icon: "⬇", title: t("nav.downloads"), sub: downloadsLine(downloads) },
    { id: "favorites", href: "/favorites", icon: ICON_STAR, title: t("nav.favorites"), sub: plural("strip.itemCount", d?.favCount ?? 0, { count: d?.favCount ?? 0 }) },
    ...(d?.kids ? [] : [{ id: "liked", href: "/reels?liked=1", icon: "♥", title: t("reels.liked"), sub: t("reels.likedSub") }]),
    { id: "requests", href: "/requests", icon: "+", title: t("nav.requests"), sub: t("my.requestsSub") },
    { id: "notifications", href: "/notifications", icon: ICON_INFO, title: t("nav.notifications"), sub: unread ? t("my.unread", { count: unread }) : t("my.allRead") },
    { id: "settings", href: "/settings", icon: "⚙", title: t("nav.settings"), sub: t("my.settingsSub") },
  ];
  return (
    <div class="my">
      {d ? (
        <button type="button" class="my__profile" id="my-profile" onClick={() => openProfileGate("pick")}>
          <img src={avatarUrl(d.profile.avatar)} alt="" width={56} height={56} />
          <span class="my__profile-text">
            <span class="my__profile-name" dir="auto">{d.profile.name}</span>
            <span class="my__profile-switch">{t("profiles.switch")}</span>
          </span>
        </button>
      ) : null}
      <OfflineDownloadsBanner />
      <ul class="my__tiles" id="my-tiles">
        {tiles.map((tile) => (
          <li>
            <a class="my__tile" href={tile.href} data-tile={tile.id}>
              {tile.icon.startsWith("<svg") ? (
                // A constant icon of the app's own, never outside text.
                <span class="my__tile-icon" aria-hidden="true" dangerouslySetInnerHTML={{ __html: tile.icon }} />
              ) : (
                <span class="my__tile-icon" aria-hidden="true">{tile.icon}</span>
              )}
              <span class="my__tile-title">{tile.title}</span>
              {tile.sub ? <span class="my__tile-sub">{tile.sub}</span> : null}
            </a>
          </li>
        ))}
      </ul>
      {d?.list.length ? (
        <Strip id="my-watchlist" title={t("nav.watchlist")} viewAll={{ href: "/watchlist" }}>
          {d.list.map((c) => (
            <div class="kit-strip__item my__card">
              <ListCardLink card={c} which="watchlist" />
            </div>
          ))}
        </Strip>
      ) : null}
      {d?.favourites.length ? (
        <Strip id="my-favorites" title={t("nav.favorites")} viewAll={{ href: "/favorites" }}>
          {d.favourites.map((c) => (
            <div class="kit-strip__item my__card">
              <ListCardLink card={c} which="favorites" />
            </div>
          ))}
        </Strip>
      ) : null}
    </div>
  );
}
