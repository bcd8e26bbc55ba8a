// Skeleton cards shown while a list loads.
//
//   librarySkeletonLayout(width = 1280, height = 720) -> {card, columns, rows, count, cells}: a
//     window-filling grid of at most 48 cards with staggered shimmer and entrance delays
//   fillSkeletonCards(grid, width?, height?) -> replaces the grid's content with skeleton cards
//   hasSkeletonCards(grid) -> whether skeleton cards are on screen
//   skeletonStrip(count = 6) -> a row of poster skeletons for strips
import "./kit.css";
export const SKELETON_MAX = 48;

export interface SkeletonCell {
  column: number;
  row: number;
  shimmerMs: number;
  enterMs: number;
  titleWidth: number;
  metaWidth: number;
}

export interface SkeletonLayout {
  card: number;
  columns: number;
  rows: number;
  count: number;
  cells: SkeletonCell[];
}

export function librarySkeletonLayout(width = 1280, height = 720): SkeletonLayout {
  const card = width >= 1024 ? 176 : width >= 640 ? 160 : 128;
  const columns = Math.max(2, Math.floor((width - 48) / (card + 16)));
  const rows = Math.max(2, Math.ceil(height / (card * 1.7)) + 1);
  const count = Math.min(SKELETON_MAX, columns * rows);
  const cells: SkeletonCell[] = [];
  for (let i = 0; i < count; i++) {
    const column = i % columns;
    const row = Math.floor(i / columns);
    cells.push({
      column,
      row,
      shimmerMs: (column * 90 + row * 140) % 1600,
      enterMs: Math.min(i, 8) * 28,
      titleWidth: 60 + ((7 * i) % 35),
      metaWidth: 30 + ((5 * i) % 30),
    });
  }
  return { card, columns, rows, count, cells };
}

function bar(cls: string, delayMs: number, widthPct?: number): HTMLElement {
  const el = document.createElement("div");
  el.className = `skel ${cls}`;
  el.style.setProperty("--skel-delay", `${delayMs}ms`);
  if (widthPct !== undefined) el.style.width = `${widthPct}%`;
  return el;
}

export function fillSkeletonCards(grid: HTMLElement, width = window.innerWidth || 1280, height = window.innerHeight || 720): void {
  const frag = document.createDocumentFragment();
  for (const cell of librarySkeletonLayout(width, height).cells) {
    const card = document.createElement("div");
    card.className = "kit-skeleton-card";
    card.setAttribute("data-skeleton", "");
    card.setAttribute("aria-hidden", "true");
    card.style.setProperty("--skel-enter-delay", `${cell.enterMs}ms`);
    card.append(
      bar("kit-skeleton-card__poster", cell.shimmerMs),
      bar("kit-skeleton-card__title", cell.shimmerMs + 80, cell.titleWidth),
      bar("kit-skeleton-card__meta", cell.shimmerMs + 160, cell.metaWidth),
    );
    frag.append(card);
  }
  grid.replaceChildren(frag);
}

export function hasSkeletonCards(grid: HTMLElement): boolean {
  return !!grid.querySelector(".kit-skeleton-card");
}

export function skeletonStrip(count = 6): HTMLElement {
  const row = document.createElement("div");
  row.className = "kit-strip__scroller";
  row.setAttribute("aria-hidden", "true");
  for (let i = 0; i < count; i++) {
    const card = document.createElement("div");
    card.className = "kit-strip__item kit-skeleton-card";
    card.setAttribute("data-skeleton", "");
    card.style.setProperty("--skel-enter-delay", `${Math.min(i, 8) * 28}ms`);
    card.append(bar("kit-skeleton-card__poster", i * 90), bar("kit-skeleton-card__title", i * 90 + 80, 70));
    row.append(card);
  }
  return row;
}
