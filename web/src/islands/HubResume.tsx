// The hub's strips about the profile's own viewing: requested titles that arrived, continue
// watching (with up next), and series with new episodes.
import { useState } from "preact/hooks";
import { catalogCache, catalogIndexById, visibleCatalogRows } from "../lib/catalogue";
import { plural } from "../lib/core/format";
import { t } from "../lib/i18n";
import { getUnreadNotifications, NOTIFICATIONS_CHANGED_EVENT, pollNotifications } from "../lib/portal-services/badge";
import { markNotificationRead } from "../lib/portal-services/requests";
import { recordUsageEvent } from "../lib/portal-services/usage";
import { ICON_CLOSE, ICON_PLAY } from "../lib/ui/icons";
import { useCatalogueView } from "../components/kit/lifecycle";
import { titleHref } from "../components/kit/links";
import { PosterImage } from "../components/kit/PosterImage";
import { Strip } from "../components/kit/Strip";
import { dismissContinueCard, hubContinueCards, newEpisodeSeries, type ContinueCard } from "../lib/hub/continue";
import { hubTiming } from "../lib/hub/portal-docs";
import type { Title, TitleKind } from "../lib/hub/rank";
import { fallbackName, KitHtml, PosterCard } from "./HubCards";

type Obj = Record<string, unknown>;
const ARRIVED_MAX = 2;

interface Arrived {
  id: string | number;
  kind: TitleKind;
  item: Title | null;
  title: string;
  streamId: unknown;
}

export function ArrivedRequestsStrip() {
  const [gone, setGone] = useState<Set<string>>(new Set());
  const { data, ctx } = useCatalogueView<Arrived[]>({
    kinds: ["vod", "series"],
    events: [NOTIFICATIONS_CHANGED_EVENT, "qz:catalog-warmed"],
    load: (c) => {
      if (!c.entry) return [];
      const films = catalogIndexById((catalogCache.getCached<Title[]>(c.playlistId, "vod")?.data ?? []) as Title[]);
      const series = catalogIndexById((catalogCache.getCached<Title[]>(c.playlistId, "series")?.data ?? []) as Title[]);
      const out: Arrived[] = [];
      for (const n of getUnreadNotifications() as Obj[]) {
        if (out.length >= ARRIVED_MAX) break;
        const streamId = (n?.data as Obj | undefined)?.streamId;
        if (n?.type !== "REQUEST_AVAILABLE" || streamId === undefined || streamId === null) continue;
        const film = films.get(Number(streamId));
        const show = film ? undefined : series.get(Number(streamId));
        if (!film && !show) continue;
        out.push({ id: n.id as string, kind: film ? "vod" : "series", item: (film ?? show)!, title: typeof n.title === "string" ? n.title : "", streamId });
      }
      return out;
    },
  });
  const cards = (data ?? []).filter((a) => !gone.has(String(a.id)));
  if (!ctx?.entry || !cards.length) return null;
  const done = (a: Arrived) => {
    setGone((s) => new Set(s).add(String(a.id)));
    void markNotificationRead(a.id)
      .catch(() => {})
      .finally(() => void pollNotifications(true));
  };
  return (
    <div class="hub-arrived" role="list">
      {cards.map((a) => {
        const name = (a.item && (typeof a.item.name === "string" ? a.item.name : "")) || a.title;
        return (
          <div class="hub-arrived__card" role="listitem" key={String(a.id)}>
            <a class="hub-arrived__link" href={titleHref(a.kind, a.item?.id ?? a.streamId)} onClick={() => done(a)}>
              <div class="hub-arrived__poster kit-poster">
                <PosterImage url={a.item?.logo} size="w154" name={name} />
              </div>
              <span class="hub-arrived__text">
                <span class="hub-arrived__label text-eyebrow">{t("requests.arrived")}</span>
                <span class="hub-arrived__name" dir="auto">
                  {name}
                </span>
              </span>
            </a>
            <button type="button" class="kit-icon-btn" aria-label={t("common.close")} title={t("common.close")} onClick={() => done(a)}>
              <KitHtml html={ICON_CLOSE} />
            </button>
          </div>
        );
      })}
    </div>
  );
}

function ContinueCardView({ card, index, playlistId, onDismiss }: { card: ContinueCard; index: number; playlistId: string; onDismiss: () => void }) {
  const label = `${t(card.upNext ? "strip.playNextAria" : "strip.resumeAria", { name: card.name })} · ${card.detail}`;
  const link = card.link.id === null ? "#" : titleHref(card.link.kind, card.link.id, { autoplay: card.link.autoplay, episode: card.link.episode });
  const art = card.backdrop ?? card.logo;
  return (
    <div class="kit-strip__item kit-strip__item--wide hub-resume" style={{ "--i": Math.min(index, 6) }} data-kind={card.kind} data-id={card.id}>
      <a class="hub-resume__link" href={link} aria-label={label}>
        <div class="hub-resume__art kit-poster">
          <PosterImage url={art} size={card.backdrop ? "w780" : "w342"} name={card.name} eager={index < 2} />
          <span class="hub-resume__play" aria-hidden="true">
            <KitHtml html={ICON_PLAY} />
          </span>
          {card.upNext ? (
            <span class="hub-resume__tag">{t("detail.upNext")}</span>
          ) : (
            <span class="hub-resume__bar" aria-hidden="true">
              <span style={{ width: `${card.percent}%` }} />
            </span>
          )}
        </div>
        <span class="hub-card__name" dir="auto">
          {card.name}
        </span>
        <span class="hub-card__sub">{card.detail}</span>
      </a>
      <button
        type="button"
        class="hub-resume__dismiss"
        aria-label={t("strip.removeFromContinueAria", { name: card.name })}
        title={t("strip.removeFromContinue")}
        onClick={() => {
          dismissContinueCard(playlistId, card);
          onDismiss();
        }}
      >
        <KitHtml html={ICON_CLOSE} />
      </button>
    </div>
  );
}

export function ContinueWatchingStrip() {
  const [dropped, setDropped] = useState<Set<string>>(new Set());
  const { data, ctx } = useCatalogueView<ContinueCard[]>({
    kinds: ["vod", "series"],
    events: ["qz:active-changed", "qz:progress-changed"],
    load: async (c) => {
      setDropped(new Set());
      if (!c.entry) return [];
      const films = (catalogCache.getCached<Title[]>(c.playlistId, "vod")?.data ?? []) as Title[];
      const series = (catalogCache.getCached<Title[]>(c.playlistId, "series")?.data ?? []) as Title[];
      return hubContinueCards(c.playlistId, films, series);
    },
  });
  const cards = (data ?? []).filter((c) => !dropped.has(`${c.kind}:${c.id}`));
  if (!ctx?.entry || !cards.length) return null;
  return (
    <Strip id="hub-continue" title={t("strip.continueWatching")} extra={<span class="hub-count">{plural("strip.itemCount", cards.length)}</span>}>
      {cards.map((card, i) => (
        <ContinueCardView key={`${card.kind}:${card.id}`} card={card} index={i} playlistId={ctx.playlistId} onDismiss={() => setDropped((s) => new Set(s).add(`${card.kind}:${card.id}`))} />
      ))}
    </Strip>
  );
}

export function NewEpisodesStrip() {
  const { data, ctx } = useCatalogueView<Title[]>({
    kinds: ["series"],
    events: ["qz:active-changed", "qz:catalog-warmed", "qz:hidden-categories-changed"],
    load: (c) => (c.entry ? newEpisodeSeries(c.playlistId, visibleCatalogRows<Title>(c.playlistId, "series"), hubTiming.now()) : []),
  });
  if (!ctx?.entry || !data?.length) return null;
  const chip = t("hub.newEpisode");
  return (
    <Strip id="hub-new-episodes" title={t("hub.newEpisodes")}>
      {data.map((item, i) => (
        <PosterCard
          key={String(item.id)}
          kind="series"
          item={item}
          index={i}
          label={`${fallbackName("series", item)} · ${chip}`}
          chip={<span class="hub-card__chip">{chip}</span>}
          onOpen={() => recordUsageEvent("new_episode_tap")}
        />
      ))}
    </Strip>
  );
}
