// The poster card of a film or series: poster link, rating, badges, watchlist mark, name, meta
// line and favourite star. Outside values reach the DOM as text or through the badges' escaping.
//
//   createTitleCard({entry, idx, kind, activePlaylistId, detailHref?, fallbackTitle?, metaText?,
//     decoratePoster?, starLabel?, onContextMenu?}) -> element (class "movie-card")
//   setCardFavorite(card, isFavourite, name) / setCardWatchlisted(card, on): in-place updates
//   cardOf(root, id) -> the card of that title under root, or null
import { fmtImdbRating } from "../../lib/core/format";
import { t } from "../../lib/i18n";
import { isFavorite, isInWatchlist, toggleFavorite } from "../../lib/settings/prefs";
import { ICON_BOOKMARK, ICON_STAR } from "../../lib/ui/icons";
import { titleBadgesHtml } from "./badges";
import { htmlFragment } from "./dom";
import { titleHref } from "./links";
import { createPoster } from "./poster";
import "./kit.css";

export interface CardEntry {
  id?: unknown;
  name?: unknown;
  logo?: unknown;
  rating?: unknown;
  [k: string]: unknown;
}

export interface TitleCardOptions<T extends CardEntry = CardEntry> {
  entry: T;
  idx: number;
  kind: "vod" | "series";
  activePlaylistId: string;
  detailHref?: (entry: T) => string;
  fallbackTitle?: (entry: T) => string;
  metaText?: (entry: T) => string;
  decoratePoster?: (poster: HTMLElement, entry: T) => void;
  starLabel?: (entry: T, isFavourite: boolean) => string;
  onContextMenu?: (entry: T, anchor: HTMLElement, point: { x: number; y: number } | null) => void;
}

const ANIMATED_CARDS = 12;
const ENTER_STEP_MS = 28;

const nameOf = (e: CardEntry) => (typeof e.name === "string" ? e.name : e.name === undefined || e.name === null ? "" : String(e.name));

function defaultStarLabel(entry: CardEntry, fav: boolean): string {
  const name = nameOf(entry) || `#${String(entry.id ?? "")}`;
  return t(fav ? "list.favoriteRemoveAria" : "list.favoriteAddAria", { name });
}

let posterMenu: Promise<typeof import("./poster-menu")> | null = null;
export function loadPosterMenu(): Promise<typeof import("./poster-menu")> {
  posterMenu ??= import("./poster-menu");
  return posterMenu;
}

export function setCardFavorite(card: HTMLElement, fav: boolean, label: string): void {
  const star = card.querySelector<HTMLButtonElement>("[data-role='star']");
  if (!star) return;
  star.setAttribute("aria-pressed", String(fav));
  star.setAttribute("aria-label", label);
  star.title = label;
  card.toggleAttribute("data-favorite", fav);
}

export function setCardWatchlisted(card: HTMLElement, on: boolean): void {
  const mark = card.querySelector<HTMLElement>("[data-role='watch-badge']");
  if (mark) mark.hidden = !on;
}

export function cardOf(root: ParentNode, id: unknown): HTMLElement | null {
  const key = String(id);
  for (const card of root.querySelectorAll<HTMLElement>(".movie-card")) if (card.dataset.id === key) return card;
  return null;
}

export function createTitleCard<T extends CardEntry>(options: TitleCardOptions<T>): HTMLElement {
  const { entry, idx, kind, activePlaylistId } = options;
  const name = nameOf(entry);
  const shownName = name || options.fallbackTitle?.(entry) || "";
  const card = document.createElement("div");
  card.className = "movie-card";
  card.dataset.idx = String(idx);
  card.dataset.id = String(entry.id ?? "");
  card.dataset.kind = kind;
  if (idx < ANIMATED_CARDS) {
    card.classList.add("movie-card--enter");
    card.style.setProperty("--enter-delay", `${idx * ENTER_STEP_MS}ms`);
  }

  const link = document.createElement("a");
  link.className = "movie-card__link";
  link.href = options.detailHref ? options.detailHref(entry) : titleHref(kind, entry.id);
  link.setAttribute("aria-label", t("list.openAria", { name: shownName }));
  const poster = createPoster(entry.logo, { name: shownName, className: "movie-card__poster" });
  const rating = fmtImdbRating(entry.rating as string | number | null | undefined);
  if (rating) {
    const chip = document.createElement("span");
    chip.className = "kit-rating";
    chip.setAttribute("aria-label", t("list.ratingAria", { rating }));
    chip.append(htmlFragment(ICON_STAR), rating);
    poster.append(chip);
  }
  options.decoratePoster?.(poster, entry);
  poster.append(htmlFragment(titleBadgesHtml(entry)));
  const watch = document.createElement("span");
  watch.className = "movie-card__watch";
  watch.dataset.role = "watch-badge";
  watch.setAttribute("aria-label", t("list.onWatchlist"));
  watch.title = t("list.onWatchlist");
  watch.append(htmlFragment(ICON_BOOKMARK));
  watch.hidden = !isInWatchlist(activePlaylistId, kind, entry.id);
  poster.append(watch);
  link.append(poster);
  link.addEventListener("click", () => {
    for (const el of document.querySelectorAll<HTMLElement>("[data-active-poster]")) {
      el.style.viewTransitionName = "";
      el.removeAttribute("data-active-poster");
    }
    const img = poster.querySelector<HTMLElement>("img");
    if (img) {
      img.style.viewTransitionName = "active-poster";
      img.setAttribute("data-active-poster", "");
    }
  });

  const body = document.createElement("div");
  body.className = "movie-card__body";
  const title = document.createElement("p");
  title.className = "movie-card__title";
  title.dir = "auto";
  title.textContent = shownName;
  body.append(title);
  const metaText = options.metaText?.(entry);
  if (metaText) {
    const meta = document.createElement("p");
    meta.className = "movie-card__meta";
    meta.textContent = metaText;
    body.append(meta);
  }

  const star = document.createElement("button");
  star.type = "button";
  star.className = "movie-card__star";
  star.dataset.role = "star";
  star.append(htmlFragment(ICON_STAR));
  if (document.documentElement.hasAttribute("data-tv")) star.tabIndex = -1;
  const label = (fav: boolean) => (options.starLabel ? options.starLabel(entry, fav) : defaultStarLabel(entry, fav));
  star.addEventListener("click", (e) => {
    e.preventDefault();
    e.stopPropagation();
    const logo = typeof entry.logo === "string" ? entry.logo : null;
    const now = toggleFavorite(activePlaylistId, kind, entry.id, { name, logo });
    setCardFavorite(card, now, label(now));
    star.classList.remove("star-pulse");
    void star.offsetWidth;
    star.classList.add("star-pulse");
  });

  card.append(link, body, star);
  const fav = isFavorite(activePlaylistId, kind, entry.id);
  setCardFavorite(card, fav, label(fav));

  if (options.onContextMenu) {
    const onMenu = options.onContextMenu;
    void loadPosterMenu().then((m) => m.attachPosterContextMenu(card, (anchor, point) => onMenu(entry, anchor, point)));
  }
  return card;
}
