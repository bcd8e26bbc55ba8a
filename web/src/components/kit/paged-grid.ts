// A responsive card grid that renders its list in pages: the first page at once, the next ones as
// a sentinel comes within reach (600 px ahead), and past the automatic limit a "Load more" button.
//
//   createPagedGrid({grid, renderCard, pageSize = 60, autoLimit = 300, root?, rootMargin?,
//     showingText?, loadMoreText?, onAppend?}) -> {render(items), appendPage(), rendered(), destroy()}
//   render(items) empties the grid and shows the first page (the caller draws empty states itself);
//   the sentinel reads "Showing {shown} of {total}" and becomes the button "Load more ({n} left)"
//   once autoLimit cards are on screen; without IntersectionObserver the button is used at once.
import { getActiveLocale, t } from "../../lib/i18n";
import "./kit.css";

export const GRID_PAGE_SIZE = 60;
export const GRID_AUTO_LIMIT = 300;
export const GRID_ROOT_MARGIN = "600px 0px";

export interface PagedGridOptions<T> {
  grid: HTMLElement;
  renderCard: (item: T, index: number) => HTMLElement;
  pageSize?: number;
  autoLimit?: number;
  /** The scrolling ancestor the sentinel is watched in; default the nearest [data-scroll-restore]. */
  root?: Element | null;
  rootMargin?: string;
  showingText?: (shown: string, total: string) => string;
  loadMoreText?: (remaining: string) => string;
  /** After each page: the new cards (e.g. to register them for spatial navigation). */
  onAppend?: (cards: HTMLElement[]) => void;
}

export interface PagedGrid<T> {
  render(items: T[]): void;
  appendPage(): void;
  rendered(): number;
  destroy(): void;
}

const fmt = (n: number) => n.toLocaleString(getActiveLocale());

export function createPagedGrid<T>(options: PagedGridOptions<T>): PagedGrid<T> {
  const { grid } = options;
  const pageSize = options.pageSize ?? GRID_PAGE_SIZE;
  const autoLimit = options.autoLimit ?? GRID_AUTO_LIMIT;
  const showing = options.showingText ?? ((shown, total) => t("movies.showingOf", { shown, total }));
  const loadMore = options.loadMoreText ?? ((remaining) => t("movies.loadMore", { remaining }));
  let items: T[] = [];
  let count = 0;
  let sentinel: HTMLElement | null = null;
  let observer: IntersectionObserver | null = null;

  const disconnect = () => {
    observer?.disconnect();
    observer = null;
  };

  function drawSentinel(): void {
    const remaining = items.length - count;
    if (remaining <= 0) {
      disconnect();
      const hadFocus = !!sentinel && sentinel.contains(document.activeElement);
      sentinel?.remove();
      sentinel = null;
      if (hadFocus) grid.lastElementChild?.querySelector<HTMLElement>("a")?.focus();
      return;
    }
    const asButton = count >= autoLimit || typeof IntersectionObserver === "undefined";
    if (!sentinel || (asButton && sentinel.tagName !== "BUTTON")) {
      const next = document.createElement(asButton ? "button" : "div");
      next.className = "kit-grid__sentinel";
      if (asButton) {
        (next as HTMLButtonElement).type = "button";
        next.classList.add("btn");
        next.addEventListener("click", () => appendPage());
      } else {
        next.setAttribute("role", "status");
      }
      const hadFocus = !!sentinel && sentinel.contains(document.activeElement);
      if (sentinel) sentinel.replaceWith(next);
      else grid.append(next);
      sentinel = next;
      if (hadFocus) next.focus();
    }
    sentinel.textContent = asButton ? loadMore(fmt(remaining)) : showing(fmt(count), fmt(items.length));
    sentinel.dataset.remaining = String(remaining);
    if (asButton) {
      disconnect();
      return;
    }
    if (!observer) {
      const root = options.root !== undefined ? options.root : grid.closest("[data-scroll-restore]");
      observer = new IntersectionObserver(
        (entries) => {
          if (entries.some((e) => e.isIntersecting)) appendPage();
        },
        { root, rootMargin: options.rootMargin ?? GRID_ROOT_MARGIN },
      );
    } else {
      observer.unobserve(sentinel);
    }
    // Observed again after each page: a sentinel still within reach reports again at once.
    observer.observe(sentinel);
  }

  function appendPage(): void {
    if (count >= items.length) return;
    const end = Math.min(items.length, count + pageSize);
    const frag = document.createDocumentFragment();
    const cards: HTMLElement[] = [];
    for (let i = count; i < end; i++) {
      const card = options.renderCard(items[i], i);
      cards.push(card);
      frag.append(card);
    }
    if (sentinel) grid.insertBefore(frag, sentinel);
    else grid.append(frag);
    count = end;
    options.onAppend?.(cards);
    drawSentinel();
  }

  return {
    render(next: T[]) {
      disconnect();
      grid.replaceChildren();
      sentinel = null;
      items = next;
      count = 0;
      appendPage();
    },
    appendPage,
    rendered: () => count,
    destroy() {
      disconnect();
      sentinel = null;
      items = [];
    },
  };
}
