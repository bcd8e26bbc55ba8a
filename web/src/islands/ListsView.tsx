// "/favorites" and "/watchlist": what the user kept, across every playlist, as a grid of cards with
// kind chips. A card of another playlist makes that playlist active before it opens.
import { useState } from "preact/hooks";
import { getEntries, selectEntry } from "../lib/accounts/playlists";
import { catalogCache, catalogIndexById } from "../lib/catalogue";
import { logger } from "../lib/core/logger";
import { plural } from "../lib/core/format";
import { t } from "../lib/i18n";
import { listCards, playlistTitle, type KeptEntry, type ListCard, type ListKind } from "../lib/lists/cards";
import { getFavoriteMeta, listAllOrderedFavorites, listAllWatchlist, updateFavoriteMeta, updateWatchlistMeta } from "../lib/settings/prefs";
import { titleBadges } from "../components/kit/badges";
import { useCatalogueView } from "../components/kit/lifecycle";
import { goTo } from "../components/kit/navigate";
import { PosterImage } from "../components/kit/PosterImage";
import "./lists.css";

type Which = "favorites" | "watchlist";
type Filter = "all" | ListKind;

const KINDS: Record<Which, Filter[]> = { favorites: ["all", "live", "vod", "series"], watchlist: ["all", "vod", "series"] };
const EVENTS: Record<Which, string[]> = {
  favorites: ["qz:active-changed", "qz:entries-updated", "qz:favorites-changed", "qz:favorites-order-changed", "qz:catalog-warmed"],
  watchlist: ["qz:active-changed", "qz:entries-updated", "qz:watchlist-changed", "qz:catalog-warmed"],
};

async function loadCards(which: Which, activeId: string): Promise<ListCard[]> {
  const entries = await getEntries();
  const titles = new Map(entries.map((e) => [e._id, playlistTitle(e)]));
  const kept: KeptEntry[] =
    which === "favorites"
      ? listAllOrderedFavorites().map((f) => ({ ...f, ...(getFavoriteMeta(f.playlistId, f.kind, f.id) ?? {}) }))
      : listAllWatchlist();
  const wanted = new Set<string>();
  for (const k of kept) {
    if (!titles.has(k.playlistId)) continue;
    wanted.add(`${k.playlistId}\u0000${k.kind}`);
    if (k.kind === "live") wanted.add(`${k.playlistId}\u0000m3u`);
  }
  await Promise.all([...wanted].map((w) => catalogCache.hydrate(...(w.split("\u0000") as [string, string]))));
  const list = (p: string, kind: string) => {
    const v = catalogCache.getCached<Record<string, unknown>[]>(p, kind)?.data;
    return Array.isArray(v) && v.length ? v : null;
  };
  const { cards, missingMeta } = listCards(kept, {
    titles,
    activeId,
    lookup: (p, kind, id) => {
      const rows = kind === "live" ? list(p, "live") ?? list(p, "m3u") : list(p, kind);
      return rows ? catalogIndexById(rows).get(id) ?? null : null;
    },
  });
  for (const m of missingMeta) {
    const { playlistId, kind, id } = m.entry;
    if (which === "favorites") updateFavoriteMeta(playlistId, kind, id, { name: m.name, logo: m.logo });
    else updateWatchlistMeta(playlistId, kind, id, { name: m.name, logo: m.logo });
  }
  return cards;
}

export { loadCards };

export default function ListsView({ which }: { which: Which }) {
  const [filter, setFilter] = useState<Filter>(() => {
    const k = new URLSearchParams(location.search).get("kind");
    return KINDS[which].includes(k as Filter) ? (k as Filter) : "all";
  });
  const view = useCatalogueView<ListCard[]>({
    events: EVENTS[which],
    load: (ctx) => loadCards(which, ctx.playlistId),
    onError: (e) => logger.warn(`[qz:${which}] load failed:`, e),
  });
  const cards = view.data ?? [];
  const shown = filter === "all" ? cards : cards.filter((c) => c.kind === filter);
  const count = (k: Filter) => (k === "all" ? cards.length : cards.filter((c) => c.kind === k).length);

  function choose(k: Filter): void {
    setFilter(k);
    const url = new URL(location.href);
    if (k === "all") url.searchParams.delete("kind");
    else url.searchParams.set("kind", k);
    history.replaceState(history.state, "", url.href);
  }

  async function openCard(e: MouseEvent, card: ListCard): Promise<void> {
    if (!card.isCrossPlaylist || !view.ctx || card.playlistTitle === playlistTitle(null)) return;
    e.preventDefault();
    try {
      await selectEntry(card.playlistId);
    } catch (err) {
      logger.warn(`[qz:${which}] selectEntry failed:`, err);
    }
    await goTo(card.href);
  }

  let body;
  if (!view.loaded && !cards.length) body = <p class="lists__status" role="status">{t("common.loading")}</p>;
  else if (!cards.length)
    body = (
      <div class="lists__empty" id="lists-empty">
        <span class="lists__empty-mark" aria-hidden="true">{which === "favorites" ? "★" : "❏"}</span>
        <h2>{t(`${which}.emptyTitle`)}</h2>
        <p>{t(`${which}.emptyBody`)}</p>
        <div class="lists__actions">
          <a class="btn" href="/">{t("nav.home")}</a>
          <a class="btn-primary" href="/search">{t("nav.search")}</a>
        </div>
      </div>
    );
  else
    body = (
      <>
        <p class="lists__status" role="status" id="lists-count">
          {shown.length ? plural("strip.itemCount", shown.length, { count: shown.length }) : t(`${which}.helperFiltered`)}
        </p>
        <ul class="lists__grid" id="lists-grid">
          {shown.map((c) => (
            <li key={`${c.playlistId}:${c.kind}:${c.id}`}>
              <ListCardLink card={c} which={which} onOpen={(e) => void openCard(e, c)} />
            </li>
          ))}
        </ul>
      </>
    );

  return (
    <div class="lists" data-list={which}>
      {cards.length ? (
        <div class="kit-chips" role="group" aria-label={t(`${which}.heading`)} id="lists-kinds">
          {KINDS[which].map((k) => (
            <button type="button" class="kit-chip" data-kind={k} aria-pressed={filter === k} onClick={() => choose(k)}>
              {t(which === "favorites" ? `favorites.filter.${k}` : k === "all" ? "favorites.filter.all" : `favorites.filter.${k}`)}
              <span class="kit-chip__count">{count(k)}</span>
            </button>
          ))}
        </div>
      ) : null}
      {body}
    </div>
  );
}

export function ListCardLink({ card, which, onOpen }: { card: ListCard; which: Which; onOpen?: (e: MouseEvent) => void }) {
  const badges = card.item && card.kind !== "live" ? titleBadges(card.item) : null;
  return (
    <a class="lists__card" href={card.href} data-kind={card.kind} data-id={card.id} onClick={onOpen}
      aria-label={t(`${which}.cardAriaLabel`, { name: card.name, playlist: card.playlistTitle })}>
      <span class={`lists__poster kit-poster${card.kind === "live" ? " lists__poster--logo" : ""}`}>
        <PosterImage url={card.logo} size="w342" name={card.name} />
        <span class="lists__kind">{t(`kind.${card.kind}`)}</span>
        {badges?.age ? <span class="lists__age">{`${badges.age}+`}</span> : null}
      </span>
      <span class="lists__name" dir="auto">
        {card.name}
      </span>
      <span class="lists__playlist" dir="auto">
        {card.isCrossPlaylist ? <span aria-hidden="true">↗ </span> : null}
        {card.playlistTitle}
      </span>
    </a>
  );
}
