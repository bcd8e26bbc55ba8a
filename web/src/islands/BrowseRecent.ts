// "/recently-added" and "/top-rated": films and series of the active playlist, newest first or
// ranked by rating and votes, with kind chips and 200 cards per press.
import { catalogLoader, visibleCatalogRows } from "../lib/catalogue";
import { fmtAge, plural } from "../lib/core/format";
import { getActiveLocale, t } from "../lib/i18n";
import { makeFocusable } from "../lib/nav/focus-sections";
import { mountCatalogueView, mountOnPageLoad } from "../components/kit/lifecycle";
import { createPagedGrid } from "../components/kit/paged-grid";
import { createEmptyState, createFilterChips, type FilterChips } from "../components/kit/states";
import { createTitleCard } from "../components/kit/title-card";
import { kindLabel } from "../lib/hub/kinds";
import { numberOf, rankTopRated, type Title, type TitleKind } from "../lib/hub/rank";

export const RECENT_PAGE_SIZE = 200;

type Chip = "all" | TitleKind;
interface Row {
  kind: TitleKind;
  item: Title;
}

const fmt = (n: number) => n.toLocaleString(getActiveLocale());

function mountRecent(root: HTMLElement): () => void {
  const ranking = root.dataset.ranking === "top-rated" ? "top-rated" : "recent";
  const status = root.querySelector<HTMLElement>("[data-role='status']")!;
  const chipsHost = root.querySelector<HTMLElement>("[data-role='chips']")!;
  const gridEl = root.querySelector<HTMLElement>("[data-role='grid']")!;
  let rows: Row[] = [];
  let chip: Chip = "all";
  let playlistId = "";
  let warmedOnce = false;
  let chips: FilterChips | null = null;

  const grid = createPagedGrid<Row>({
    grid: gridEl,
    pageSize: RECENT_PAGE_SIZE,
    autoLimit: 0,
    loadMoreText: () => t("recentlyAdded.loadMore"),
    onAppend: () => {
      makeFocusable();
      showStatus();
    },
    renderCard: ({ kind, item }, idx) =>
      createTitleCard<Title>({
        entry: item,
        idx,
        kind,
        activePlaylistId: playlistId,
        fallbackTitle: (e) => t(kind === "series" ? "list.seriesFallback" : "list.movieFallback", { id: e.id }),
        metaText: (e) => {
          if (ranking === "recent") return t("recentlyAdded.addedWhen", { age: fmtAge((numberOf(e.added) || 0) * 1000) ?? "" });
          const votes = numberOf(e.voteCount);
          return votes > 0 ? plural("topRated.votes", votes, { count: fmt(votes) }) : String(e.year ?? "");
        },
        decoratePoster: (media) => {
          const label = document.createElement("span");
          label.className = "kit-kind-chip browse-kind-chip";
          label.textContent = kindLabel(kind);
          media.append(label);
        },
      }),
  });

  const shown = () => (chip === "all" ? rows : rows.filter((r) => r.kind === chip));

  function showStatus(loading = false): void {
    const total = shown().length;
    if (loading && !rows.length) status.textContent = t("common.loading");
    else if (total) status.textContent = t("recentlyAdded.showingOfTotal", { visible: fmt(grid.rendered()), total: fmt(total) });
    else status.textContent = t(ranking === "top-rated" ? "topRated.empty" : "recentlyAdded.empty");
  }

  function draw(): void {
    const counts = { all: rows.length, vod: rows.filter((r) => r.kind === "vod").length, series: rows.filter((r) => r.kind === "series").length };
    const list = (["all", "vod", "series"] as const).map((v) => ({ value: v, label: t(`favorites.filter.${v}`), count: counts[v] }));
    if (!chips) {
      chips = createFilterChips({
        label: t(ranking === "top-rated" ? "strip.topRated" : "recentlyAdded.heading"),
        chips: list,
        value: chip,
        onChange: (v) => {
          chip = v as Chip;
          draw();
        },
      });
      chipsHost.replaceChildren(chips.el);
    } else chips.update(list);
    const items = shown();
    if (!items.length) {
      grid.render([]);
      showStatus();
      gridEl.replaceChildren(createEmptyState({ full: true, title: status.textContent ?? "" }));
      return;
    }
    grid.render(items);
    showStatus();
  }

  const view = mountCatalogueView<Row[] | null>({
    kinds: ["vod", "series"],
    events: ["qz:active-changed", "qz:hidden-categories-changed", "qz:catalog-warmed"],
    load: (c) => {
      showStatus(true);
      if (!c.entry) return [];
      playlistId = c.playlistId;
      const films = visibleCatalogRows<Title>(c.playlistId, "vod");
      const series = visibleCatalogRows<Title>(c.playlistId, "series");
      if (ranking === "top-rated") {
        return rankTopRated<Title>([{ kind: "vod", items: films }, { kind: "series", items: series }], Infinity);
      }
      const recent: Row[] = [];
      for (const [kind, list] of [["vod", films], ["series", series]] as const) {
        for (const item of list) if (item.id !== undefined && item.id !== null && (numberOf(item.added) || 0) > 0) recent.push({ kind, item });
      }
      recent.sort((a, b) => (numberOf(b.item.added) || 0) - (numberOf(a.item.added) || 0));
      if (!recent.length && !warmedOnce) {
        // Once per mount: an empty list may only mean the catalogue has not arrived yet.
        warmedOnce = true;
        void catalogLoader.warmupActive(c.playlistId).catch(() => {});
      }
      return recent;
    },
    render: (data) => {
      rows = data ?? [];
      draw();
    },
  });

  return () => {
    view.destroy();
    grid.destroy();
  };
}

export function initRecentPage(): void {
  mountOnPageLoad("[data-browse='recent']", mountRecent);
}
