// A list of many rows of one fixed height: only the rows within reach of the viewport exist.
//
//   createVirtualList({viewport, rowHeight, count, renderRow(i), overscan = 6, className?})
//     -> {el, setCount(n), refresh(), scrollToIndex(i), focusIndex(i), rendered(), destroy()}
//   Put `el` inside the scrolling `viewport` (or make them the same element's child). Rows are
//   absolutely placed (top = i × rowHeight) and carry data-index; renderRow builds a row from
//   scratch (refresh() rebuilds the rows on screen). ArrowUp/ArrowDown on a focused row move to
//   the neighbouring row, scrolling it into view, so keyboard and remote reach every row.
import "./kit.css";

export interface VirtualListOptions {
  viewport: HTMLElement;
  rowHeight: number;
  count: number;
  renderRow: (index: number) => HTMLElement;
  overscan?: number;
  className?: string;
}

export interface VirtualList {
  el: HTMLElement;
  setCount(n: number): void;
  refresh(): void;
  scrollToIndex(index: number): void;
  focusIndex(index: number): void;
  rendered(): number[];
  destroy(): void;
}

export function createVirtualList(options: VirtualListOptions): VirtualList {
  const { viewport, rowHeight } = options;
  const overscan = options.overscan ?? 6;
  let count = Math.max(0, options.count);
  const el = document.createElement("div");
  el.className = options.className ?? "kit-vlist";
  el.style.position = "relative";
  const rows = new Map<number, HTMLElement>();
  let frame = 0;

  const range = (): [number, number] => {
    const top = el.getBoundingClientRect().top - viewport.getBoundingClientRect().top;
    const height = viewport.clientHeight || window.innerHeight;
    const first = Math.max(0, Math.floor(-top / rowHeight) - overscan);
    const last = Math.min(count - 1, Math.ceil((height - top) / rowHeight) + overscan);
    return [first, last];
  };

  function draw(rebuild = false): void {
    frame = 0;
    el.style.height = `${count * rowHeight}px`;
    const [first, last] = range();
    for (const [i, row] of rows) {
      if (rebuild || i < first || i > last) {
        if (row.contains(document.activeElement) && !rebuild) continue; // keep the focused row
        row.remove();
        rows.delete(i);
      }
    }
    for (let i = first; i <= last; i++) {
      if (rows.has(i)) continue;
      const row = options.renderRow(i);
      row.dataset.index = String(i);
      row.style.position = "absolute";
      row.style.insetInlineStart = "0";
      row.style.insetInlineEnd = "0";
      row.style.top = `${i * rowHeight}px`;
      row.style.height = `${rowHeight}px`;
      rows.set(i, row);
      el.append(row);
    }
  }
  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(() => draw());
  };

  function scrollToIndex(index: number): void {
    const i = Math.max(0, Math.min(count - 1, index));
    const top = el.getBoundingClientRect().top - viewport.getBoundingClientRect().top + viewport.scrollTop + i * rowHeight;
    const view = viewport.clientHeight || window.innerHeight;
    if (top < viewport.scrollTop) viewport.scrollTop = top;
    else if (top + rowHeight > viewport.scrollTop + view) viewport.scrollTop = top + rowHeight - view;
    draw();
  }

  function focusIndex(index: number): void {
    if (!count) return;
    const i = Math.max(0, Math.min(count - 1, index));
    scrollToIndex(i);
    const row = rows.get(i);
    const target = row?.matches("a, button, [tabindex]") ? row : row?.querySelector<HTMLElement>("a, button, [tabindex]");
    target?.focus({ preventScroll: true });
  }

  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const row = (e.target as Element | null)?.closest<HTMLElement>("[data-index]");
    if (!row || !el.contains(row)) return;
    const i = Number(row.dataset.index) + (e.key === "ArrowDown" ? 1 : -1);
    if (i < 0 || i >= count) return;
    e.preventDefault();
    e.stopPropagation();
    focusIndex(i);
  };

  viewport.addEventListener("scroll", schedule, { passive: true });
  window.addEventListener("resize", schedule);
  el.addEventListener("keydown", onKey);
  queueMicrotask(() => draw());

  return {
    el,
    setCount(n) {
      count = Math.max(0, n);
      draw(true);
    },
    refresh: () => draw(true),
    scrollToIndex,
    focusIndex,
    rendered: () => [...rows.keys()].sort((a, b) => a - b),
    destroy() {
      if (frame) cancelAnimationFrame(frame);
      viewport.removeEventListener("scroll", schedule);
      window.removeEventListener("resize", schedule);
      el.removeEventListener("keydown", onKey);
      rows.clear();
      el.replaceChildren();
    },
  };
}
