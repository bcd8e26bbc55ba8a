// The watchlist strip of the hub and the personal pages: the active playlist's saved titles of a
// kind ("all", "vod" or "series"), newest first, at most 12.
//
//   <KitWatchlistStrip kind? /> (default "all")
import { catalogCache, catalogIndexById } from "../lib/catalogue";
import { t } from "../lib/i18n";
import { getWatchlist, updateWatchlistMeta } from "../lib/settings/prefs";
import { ICON_BOOKMARK } from "../lib/ui/icons";
import { ageBadgeHtml } from "../components/kit/badges";
import { useCatalogueView } from "../components/kit/lifecycle";
import { titleHref } from "../components/kit/links";
import { posterAttrs } from "../components/kit/poster";
import { PosterImage } from "../components/kit/PosterImage";
import { Strip } from "../components/kit/Strip";
import { KIND_ICONS, kindLabel } from "../lib/hub/kinds";
import type { Title, TitleKind } from "../lib/hub/rank";
import { KitHtml } from "./HubCards";

export const WATCHLIST_STRIP_MAX = 12;

interface WatchItem {
  kind: TitleKind;
  id: string;
  ts: number;
  name: string;
  logo: string | null;
  item: Title | undefined;
}

export default function KitWatchlistStrip({ kind = "all" }: { kind?: "all" | TitleKind }) {
  const kinds: TitleKind[] = kind === "all" ? ["vod", "series"] : [kind];
  const { data, ctx } = useCatalogueView<WatchItem[]>({
    kinds,
    events: ["qz:watchlist-changed", "qz:active-changed", "qz:catalog-warmed"],
    load: (c) => {
      if (!c.entry) return [];
      const out: WatchItem[] = [];
      for (const k of kinds) {
        const index = catalogIndexById((catalogCache.getCached<Title[]>(c.playlistId, k)?.data ?? []) as Title[]);
        for (const [id, e] of Object.entries(getWatchlist(c.playlistId, k))) {
          const item = index.get(Number(id));
          const name = e.name || (typeof item?.name === "string" ? item.name : "");
          const logo = e.logo || (typeof item?.logo === "string" ? item.logo : null);
          if (!e.name && !e.logo && item && (name || logo)) updateWatchlistMeta(c.playlistId, k, id, { name, logo });
          out.push({ kind: k, id, ts: e.ts, name: name || `${kindLabel(k)} ${id}`, logo, item });
        }
      }
      return out.sort((a, b) => b.ts - a.ts).slice(0, WATCHLIST_STRIP_MAX);
    },
  });
  if (!ctx?.entry || !data?.length) return null;
  return (
    <Strip
      id={`watchlist-${kind}`}
      title={t(kind === "all" ? "nav.watchlist" : `hub.strip.watchlist.${kind}`)}
      viewAll={{ href: kind === "all" ? "/watchlist" : `/watchlist?kind=${kind}` }}
    >
      {data.map((w, i) => (
        <a key={`${w.kind}:${w.id}`} class="kit-strip__item hub-card" href={titleHref(w.kind, w.id)} aria-label={t("watchlist.itemAriaLabel", { name: w.name })} style={{ "--i": Math.min(i, 8) }}>
          <div class="hub-card__poster kit-poster">
            {posterAttrs(w.logo) ? <PosterImage url={w.logo} name={w.name} /> : <KitHtml class="hub-card__kind-icon" html={KIND_ICONS[w.kind]} />}
            <span class="movie-card__watch" aria-hidden="true">
              <KitHtml html={ICON_BOOKMARK} />
            </span>
            {w.item ? <KitHtml html={ageBadgeHtml(w.item)} /> : null}
          </div>
          <span class="hub-card__name" dir="auto">
            {w.name}
          </span>
          <span class="hub-card__sub">{kindLabel(w.kind)}</span>
        </a>
      ))}
    </Strip>
  );
}
