// The guide grid's geometry and time rules: the 24-hour window and its day moves, where a
// programme's cell and the now line sit, which rows exist for a scroll position, which row a key
// moves to and which cell of it takes the focus. Pure functions of times and sizes.

export const HOUR_MS = 3_600_000;
export const HALF_HOUR_MS = 1_800_000;
export const DAY_MS = 86_400_000;
export const PX_PER_HOUR = 200;
export const DAY_PX = 24 * PX_PER_HOUR;
export const CHANNEL_COL_PX = 240;
export const GRID_MIN_WIDTH_PX = CHANNEL_COL_PX + DAY_PX;
export const ROW_PX = 64;
export const HEADER_PX = 40;
export const NOTE_PX = 32;
export const MAX_ROWS = 150;
export const ROW_OVERSCAN = 4;
export const KEY_SCROLL_MARGIN_PX = 128;
export const BACK_LIMIT_MS = 7 * DAY_MS;
export const AHEAD_LIMIT_MS = 12 * HOUR_MS;

/** The local half hour (or hour) at or before a time. */
function floorLocal(ms: number, minutes: 30 | 60): number {
  const d = new Date(ms);
  d.setMinutes(minutes === 60 || d.getMinutes() < 30 ? 0 : 30, 0, 0);
  return d.getTime();
}

export const floorHalfHour = (ms: number) => floorLocal(ms, 30);
export const floorHour = (ms: number) => floorLocal(ms, 60);

/** The window's first start: the half hour at or before now − 30 minutes. */
export function initialWindowStart(now: number): number {
  return floorHalfHour(now - HALF_HOUR_MS);
}

/**
 * Keeps a window start between the hour at or before now − 7 days and now + 12 hours, the upper
 * bound floored to the half hour so that every start stays on the grid's half hours.
 */
export function clampWindowStart(start: number, now: number): number {
  const low = floorHour(now - BACK_LIMIT_MS);
  const high = floorHalfHour(now + AHEAD_LIMIT_MS);
  return Math.min(high, Math.max(low, start));
}

export function moveWindowByDay(start: number, days: -1 | 1, now: number): number {
  return clampWindowStart(start + days * DAY_MS, now);
}

const toPx = (ms: number) => (ms / HOUR_MS) * PX_PER_HOUR;

/** The cell of a programme within the window's track (0…4800 px), or null when outside it. */
export function cellBox(start: number, stop: number, windowStart: number): { left: number; width: number } | null {
  if (!(stop > windowStart) || !(start < windowStart + DAY_MS)) return null;
  const left = Math.max(0, toPx(start - windowStart));
  const right = Math.min(toPx(stop - windowStart), DAY_PX);
  return { left, width: Math.max(2, right - left) };
}

/** The now line's offset from the grid's left edge, or null when now lies outside the window. */
export function nowLineLeft(now: number, windowStart: number): number | null {
  const offset = toPx(now - windowStart);
  return offset >= 0 && offset <= DAY_PX ? CHANNEL_COL_PX + offset : null;
}

/**
 * The scroll position that puts now max(120 px, a third of the view's width) right of the view's
 * time area (the sticky channel column covers the view's first 240 px); never before the start.
 */
export function nowScrollLeft(now: number, windowStart: number, viewWidth: number): number {
  const line = nowLineLeft(now, windowStart);
  if (line === null) return 0;
  return Math.max(0, line - CHANNEL_COL_PX - Math.max(120, viewWidth / 3));
}

// The body starts `bodyTop` below the grid's top, under the sticky time header: at a scroll position
// the body's visible band is [scrollTop, scrollTop + viewHeight − bodyTop] in body coordinates.

/** Rows that exist for a scroll position: the row at the top − 4 to the row at the bottom + 4. */
export function rowRange(scrollTop: number, viewHeight: number, rows: number, bodyTop = HEADER_PX): [number, number] {
  if (rows <= 0) return [0, -1];
  const top = Math.max(0, scrollTop);
  const bottom = Math.max(top, scrollTop + viewHeight - bodyTop);
  const first = Math.max(0, Math.floor(top / ROW_PX) - ROW_OVERSCAN);
  const last = Math.min(rows - 1, Math.ceil(bottom / ROW_PX) - 1 + ROW_OVERSCAN);
  return [first, Math.max(first - 1, last)];
}

export type GridKey = "ArrowDown" | "ArrowUp" | "PageDown" | "PageUp" | "Home" | "End";
export const GRID_KEYS: ReadonlySet<string> = new Set(["ArrowDown", "ArrowUp", "PageDown", "PageUp", "Home", "End"]);

/** The row a key moves to: a page is the whole rows in view − 1 (at least 1); clamped. */
export function keyTargetRow(key: GridKey, current: number, rows: number, wholeRowsInView: number): number {
  const page = Math.max(1, wholeRowsInView - 1);
  const target = { ArrowDown: current + 1, ArrowUp: current - 1, PageDown: current + page, PageUp: current - page, Home: 0, End: rows - 1 }[key];
  return Math.max(0, Math.min(rows - 1, target));
}

/** The scroll position that brings a row into view with the margin above or below it. */
export function scrollForRow(row: number, scrollTop: number, viewHeight: number, bodyTop = HEADER_PX): number {
  const top = row * ROW_PX;
  const band = viewHeight - bodyTop;
  if (top - KEY_SCROLL_MARGIN_PX < scrollTop) return Math.max(0, top - KEY_SCROLL_MARGIN_PX);
  if (top + ROW_PX + KEY_SCROLL_MARGIN_PX > scrollTop + band) return top + ROW_PX + KEY_SCROLL_MARGIN_PX - band;
  return scrollTop;
}

/** How many whole rows the body's visible band holds. */
export function wholeRowsInView(viewHeight: number, bodyTop = HEADER_PX): number {
  return Math.floor(Math.max(0, viewHeight - bodyTop) / ROW_PX);
}

/** The index of the cell nearest a horizontal position (0 distance inside a cell), or -1. */
export function nearestCell(cells: readonly { left: number; width: number }[], x: number): number {
  let best = -1;
  let bestDistance = Infinity;
  cells.forEach((c, i) => {
    const d = x < c.left ? c.left - x : x > c.left + c.width ? x - (c.left + c.width) : 0;
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  return best;
}

/** The 49 half-hour marks of a window: their time and whether they fall on the full hour. */
export function timeMarks(windowStart: number): { at: number; left: number; hour: boolean }[] {
  return Array.from({ length: 49 }, (_, i) => {
    const at = windowStart + i * HALF_HOUR_MS;
    return { at, left: i * (PX_PER_HOUR / 2), hour: new Date(at).getMinutes() === 0 };
  });
}

export function sameLocalDate(a: number, b: number): boolean {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}
