// The library grids ("/library" films, "/library/series" series): the cached list of the active
// playlist, filtered by the category picker, sorted by the view sort and shown 60 cards at a
// time. Bound on every router page-load where the grid exists; torn down at the next swap.
import { navigate } from "astro:transitions/client";
import { loadCreds } from "../lib/accounts/creds";
import { alphabeticalRank, catalogCache, catalogIndexById, catalogLoader, categoryKey } from "../lib/catalogue";
import { fmtRuntime } from "../lib/core/format";
import { logger } from "../lib/core/logger";
import { getActiveLocale, t } from "../lib/i18n";
import { makeFocusable } from "../lib/nav/focus-sections";
import { getFavorites, getRecents, getSeriesProgress, getViewSort, setViewSort } from "../lib/settings/prefs";
import { FAVORITES_CAT, mountCategoryPicker, RECENTS_CAT, type CategoryPicker } from "../components/kit/category-picker";
import { mountCatalogueView, mountOnPageLoad, type CatalogueView, type ViewContext } from "../components/kit/lifecycle";
import { titleHref } from "../components/kit/links";
import { createPagedGrid, type PagedGrid } from "../components/kit/paged-grid";
import { classifyProviderError, providerErrorMessage, renderProviderError } from "../components/kit/provider-error";
import { seasonEpisodeCount, seasonsCountLabel, seriesSeasonCount } from "../components/kit/seasons";
import { fillSkeletonCards, hasSkeletonCards } from "../components/kit/skeleton";
import { initSortMenus } from "../components/kit/sort-menu";
import { createEmptyState } from "../components/kit/states";
import { cardOf, createTitleCard, loadPosterMenu, setCardFavorite, setCardWatchlisted } from "../components/kit/title-card";
import { numberOf, type Title } from "../lib/hub/rank";

type Kind = "vod" | "series";
type Item = Title & { id: unknown; name?: unknown; category?: unknown; added?: unknown; year?: unknown; duration?: unknown };

interface Config {
  kind: Kind;
  prefix: string;
  storageKey: string;
  changedEvent: string;
  logTag: string;
}

const CONFIG: Record<Kind, Config> = {
  vod: { kind: "vod", prefix: "movie", storageKey: "qz_vod_active_cat", changedEvent: "qz:movie-cat-changed", logTag: "[qz:movies] loadMovies threw:" },
  series: { kind: "series", prefix: "series", storageKey: "qz_series_active_cat", changedEvent: "qz:series-cat-changed", logTag: "[qz:series] loadSeries threw:" },
};

type Loaded =
  | { state: "list"; list: Item[] }
  | { state: "no-playlist" }
  | { state: "requires-xtream" }
  | { state: "error"; error: unknown };

const sortedMemo = new WeakMap<object, Map<string, Item[]>>();

/** The whole list in a view order, memoised per list: filtering keeps that order. */
function sortedList(list: Item[], sort: string): Item[] {
  const key = sort === "added" ? "added" : `az:${getActiveLocale()}`;
  let per = sortedMemo.get(list);
  if (!per) sortedMemo.set(list, (per = new Map()));
  let out = per.get(key);
  if (!out) {
    if (sort === "added") {
      out = [...list].sort((a, b) => (numberOf(b.added) || 0) - (numberOf(a.added) || 0));
    } else {
      const rank = alphabeticalRank(list, getActiveLocale());
      out = [...list].sort((a, b) => (rank.get(a.id) ?? 0) - (rank.get(b.id) ?? 0));
    }
    per.set(key, out);
  }
  return out;
}

function seriesProgressBadge(playlistId: string, series: Item): HTMLAnchorElement | null {
  const p = getSeriesProgress(playlistId, series.id);
  if (!p) return null;
  const present = (v: unknown) => v !== null && v !== undefined && v !== "";
  const season = present(p.lastSeason) ? `S${p.lastSeason}` : "";
  const episode = p.lastEpisodeNum;
  const known = present(episode);
  const total = season && known ? seasonEpisodeCount(playlistId, series.id, p.lastSeason) : 0;
  const watched = t("series.watchedCount", { count: p.watchedCount });
  const body = total > 0 ? `${season} ${episode}/${total}` : known ? `${season} E${episode}`.trim() : season ? `${season} · ${watched}` : watched;
  const a = document.createElement("a");
  a.className = "kit-resume";
  a.dataset.role = "resume";
  a.href = titleHref("series", series.id, p.lastEpisodeId ? { autoplay: true, episode: p.lastEpisodeId } : {});
  a.title = t("series.resumeNextEpisode");
  const name = typeof series.name === "string" && series.name ? series.name : t("list.seriesFallback", { id: series.id });
  a.setAttribute("aria-label", t("series.resumeAria", { name, body }));
  a.textContent = body;
  a.addEventListener("click", (e) => e.stopPropagation());
  return a;
}

function mountGrid(gridEl: HTMLElement, cfg: Config): () => void {
  const { kind, prefix } = cfg;
  const status = document.getElementById(`${prefix}-list-status`);
  const sortSelect = document.getElementById(`${prefix}-sort`) as HTMLSelectElement | null;
  let playlistId = "";
  let playlistTitle = "";
  let full: Item[] = [];
  let view: CatalogueView | null = null;

  const setStatus = (text: string, link?: { href: string; label: string }) => {
    if (!status) return;
    status.removeAttribute("data-i18n");
    status.replaceChildren(text);
    if (link) {
      const a = document.createElement("a");
      a.href = link.href;
      a.textContent = link.label;
      a.setAttribute("data-astro-reload", "");
      status.append(a);
    }
  };

  const metaText = (item: Item) => {
    const year = typeof item.year === "string" || typeof item.year === "number" ? String(item.year).trim() : "";
    const extra = kind === "vod" ? fmtRuntime(numberOf(item.duration) || 0) : (() => {
      const n = seriesSeasonCount(playlistId, item);
      return n ? seasonsCountLabel(n) : "";
    })();
    return [year, extra].filter(Boolean).join(" • ");
  };

  const renderCard = (item: Item, idx: number) =>
    createTitleCard<Item>({
      entry: item,
      idx,
      kind,
      activePlaylistId: playlistId,
      fallbackTitle: (e) => t(kind === "vod" ? "list.movieFallback" : "list.seriesFallback", { id: e.id }),
      metaText,
      decoratePoster:
        kind === "series"
          ? (media, e) => {
              const badge = seriesProgressBadge(playlistId, e);
              if (badge) media.append(badge);
            }
          : undefined,
      onContextMenu: (entry, anchor, point) => {
        void loadPosterMenu().then((m) =>
          m.openPosterMenu({ kind, entry, activePlaylistId: playlistId || null, anchor, point, onOpen: () => void navigate(titleHref(kind, entry.id)) }),
        );
      },
    });

  const grid: PagedGrid<Item> = createPagedGrid<Item>({
    grid: gridEl,
    root: gridEl.parentElement?.closest("[data-scroll-restore]") ?? null,
    renderCard,
    onAppend: () => makeFocusable(),
  });

  const picker: CategoryPicker = mountCategoryPicker<Item>({
    idPrefix: `${prefix}-category-picker`,
    kind,
    activeCatStorageKey: cfg.storageKey,
    urlParam: "cat",
    activeCatChangedEvent: cfg.changedEvent,
    onActiveCatChange: () => applyFilter(),
    getActivePlaylistId: () => playlistId,
    getItems: () => full,
  });

  function filtered(): Item[] {
    const active = picker.getActiveCat();
    if (active === RECENTS_CAT) {
      const index = catalogIndexById(full);
      return getRecents(playlistId, kind)
        .map((r) => index.get(Number(r.id)))
        .filter((i): i is Item => !!i);
    }
    const ordered = sortedList(full, getViewSort(playlistId, kind));
    if (active === FAVORITES_CAT) {
      const favs = getFavorites(playlistId, kind);
      return ordered.filter((i) => favs.has(Number(i.id)));
    }
    if (active) return ordered.filter((i) => categoryKey(i.category) === active);
    const mode = picker.categoryMode();
    const set = mode === "select" ? picker.allowedCategories() : picker.hiddenCategories();
    if (set.size === 0) return ordered;
    return ordered.filter((i) => set.has(categoryKey(i.category)) === (mode === "select"));
  }

  function renderItems(items: Item[]): void {
    if (!items.length) {
      grid.render([]);
      const active = picker.getActiveCat();
      const word = kind === "vod" ? "movies" : "series";
      gridEl.replaceChildren(
        createEmptyState({
          full: true,
          title: t(active ? `${word}.noResultsCategory` : `${word}.empty.simple`),
          action: active ? { label: t("list.allCategories"), onClick: () => picker.setActiveCat("") } : undefined,
        }),
      );
      return;
    }
    // A reload that draws the grid again keeps the keyboard on the card it was on.
    const focusedId = gridEl.contains(document.activeElement) ? document.activeElement?.closest<HTMLElement>(".movie-card")?.dataset.id : undefined;
    const scroller = gridEl.parentElement?.closest<HTMLElement>("[data-scroll-restore]");
    if (scroller && scroller.scrollTop > 0 && focusedId === undefined) scroller.scrollTop = 0;
    grid.render(items);
    if (focusedId !== undefined) (cardOf(gridEl, focusedId)?.querySelector("a") ?? gridEl.querySelector<HTMLElement>(".movie-card a"))?.focus({ preventScroll: true });
  }

  function applyFilter(): void {
    if (!playlistId) return;
    const items = filtered();
    const fmt = (n: number) => n.toLocaleString(getActiveLocale());
    setStatus(items.length === full.length ? "" : t(kind === "vod" ? "movies.ofMovies" : "series.ofSeries", { shown: fmt(items.length), total: fmt(full.length) }));
    const transition = (document as Document & { startViewTransition?: (cb: () => void) => unknown }).startViewTransition;
    const animate = hasSkeletonCards(gridEl) && items.length > 0 && typeof transition === "function" && !matchMedia("(prefers-reduced-motion: reduce)").matches;
    if (animate) transition.call(document, () => renderItems(items));
    else renderItems(items);
  }

  function showNoPlaylist(): void {
    full = [];
    setStatus(t("list.noPlaylistAddOne"), { href: "/login", label: t("list.addOne") });
    grid.render([]);
    gridEl.replaceChildren(createEmptyState({ full: true, title: t(kind === "vod" ? "movies.empty.simple" : "series.empty.simple") }));
  }

  async function load(ctx: ViewContext): Promise<Loaded> {
    const entry = ctx.entry;
    if (!entry) return { state: "no-playlist" };
    playlistId = entry._id;
    playlistTitle = entry.title ?? "";
    if (sortSelect) {
      const sort = getViewSort(playlistId, kind);
      sortSelect.value = sort === "default" ? "az" : sort;
    }
    const cached = catalogCache.getCached<Item[]>(playlistId, kind)?.data;
    if (Array.isArray(cached)) return { state: "list", list: cached };
    setStatus(t("common.loading"));
    if (!hasSkeletonCards(gridEl)) fillSkeletonCards(gridEl);
    const creds = await loadCreds();
    if (!creds.host) return { state: "no-playlist" };
    if (!creds.user || !creds.pass) return { state: "requires-xtream" };
    try {
      const list = await (kind === "vod" ? catalogLoader.ensureVod : catalogLoader.ensureSeries)(creds, playlistId);
      return { state: "list", list: list as Item[] };
    } catch (error) {
      logger.warn(cfg.logTag, error);
      return { state: "error", error };
    }
  }

  function render(data: Loaded): void {
    switch (data.state) {
      case "no-playlist":
        return showNoPlaylist();
      case "requires-xtream":
        full = [];
        grid.render([]);
        gridEl.replaceChildren();
        return setStatus(t(kind === "vod" ? "movies.requiresXtream" : "series.requiresXtream"));
      case "error": {
        full = [];
        setStatus("");
        grid.render([]);
        const detail = providerErrorMessage(classifyProviderError({ error: data.error }));
        renderProviderError(gridEl, { providerName: playlistTitle, kind: kind === "vod" ? "movies" : "series", detail, onRetry: () => view?.reloadNow() });
        return;
      }
      case "list":
        full = data.list;
        applyFilter();
        return;
    }
  }

  const samePlaylist = (e: Event, key: "playlistId" | "entryId" = "playlistId") => {
    const d = (e as CustomEvent).detail as Record<string, unknown> | null | undefined;
    return !d || d[key] === undefined || d[key] === playlistId;
  };
  view = mountCatalogueView<Loaded>({
    kinds: [kind],
    events: ["qz:active-changed", "qz:catalog-warmed", "qz:cache-revalidated"],
    accept: (e) => {
      if (e.type === "qz:active-changed") return true;
      if (e.type === "qz:catalog-warmed") return samePlaylist(e);
      const d = (e as CustomEvent).detail as { entryId?: string; kind?: string } | undefined;
      return d?.entryId === playlistId && d?.kind === kind;
    },
    load,
    render,
  });

  const listeners: [string, (e: Event) => void][] = [
    ["qz:catalog-warming-start", () => {
      if (!gridEl.querySelector(".movie-card")) fillSkeletonCards(gridEl);
    }],
    ["qz:favorites-changed", (e) => {
      const d = (e as CustomEvent).detail as { kind?: string; id?: unknown; isFav?: boolean } | undefined;
      if (!samePlaylist(e) || d?.kind !== kind) return;
      if (picker.getActiveCat() === FAVORITES_CAT) applyFilter();
      else {
        const card = cardOf(gridEl, d.id);
        const item = card ? catalogIndexById(full).get(Number(d.id)) : undefined;
        const name = typeof item?.name === "string" && item.name ? item.name : `#${String(d.id)}`;
        if (card) setCardFavorite(card, !!d.isFav, t(d.isFav ? "list.favoriteRemoveAria" : "list.favoriteAddAria", { name }));
      }
      picker.refreshPseudoRows();
    }],
    ["qz:watchlist-changed", (e) => {
      const d = (e as CustomEvent).detail as { kind?: string; id?: unknown; onWatchlist?: boolean } | undefined;
      if (!samePlaylist(e) || d?.kind !== kind) return;
      const card = cardOf(gridEl, d.id);
      if (card) setCardWatchlisted(card, !!d.onWatchlist);
    }],
    ["qz:recents-changed", (e) => {
      const d = (e as CustomEvent).detail as { kind?: string } | undefined;
      if (!samePlaylist(e) || d?.kind !== kind) return;
      if (picker.getActiveCat() === RECENTS_CAT) applyFilter();
      picker.refreshPseudoRows();
    }],
    ...(["qz:hidden-categories-changed", "qz:allowed-categories-changed", "qz:category-mode-changed"] as const).map(
      (name) =>
        [name, (e: Event) => {
          const d = (e as CustomEvent).detail as { kind?: string } | undefined;
          if (samePlaylist(e) && (!d?.kind || d.kind === kind) && full.length) applyFilter();
        }] as [string, (e: Event) => void],
    ),
    ["qz:progress-changed", (e) => {
      const d = (e as CustomEvent).detail as { kind?: string; seriesId?: unknown } | undefined;
      if (kind !== "series" || !samePlaylist(e) || d?.kind !== "episode") return;
      const cards = d.seriesId !== undefined ? [cardOf(gridEl, d.seriesId)].filter((c): c is HTMLElement => !!c) : [...gridEl.querySelectorAll<HTMLElement>(".movie-card")];
      const index = catalogIndexById(full);
      for (const card of cards) {
        const item = index.get(Number(card.dataset.id));
        const media = card.querySelector(".movie-card__media");
        if (!item || !media) continue;
        media.querySelector("[data-role='resume']")?.remove();
        const badge = seriesProgressBadge(playlistId, item);
        if (badge) media.append(badge);
      }
    }],
  ];
  for (const [name, fn] of listeners) document.addEventListener(name, fn);
  const onSort = () => {
    if (!sortSelect || !playlistId) return;
    setViewSort(playlistId, kind, sortSelect.value);
    applyFilter();
  };
  sortSelect?.addEventListener("change", onSort);

  return () => {
    for (const [name, fn] of listeners) document.removeEventListener(name, fn);
    sortSelect?.removeEventListener("change", onSort);
    grid.destroy();
    picker.destroy();
    view?.destroy();
  };
}

export function initLibraryPage(): void {
  initSortMenus();
  for (const cfg of Object.values(CONFIG)) mountOnPageLoad(`#${cfg.prefix}-grid`, (grid) => mountGrid(grid, cfg));
}
