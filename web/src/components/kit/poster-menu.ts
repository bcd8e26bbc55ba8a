// The poster context menu (load it on demand: `await import("…/kit/poster-menu")`).
//
//   attachPosterContextMenu(el, open(anchor, point|null)) -> detach(): a right click opens at the
//     pointer; a touch held 500 ms opens at the touch (a move over 8 px, lifting or cancelling
//     stops it) and swallows the click that follows
//   openPosterMenu({kind, entry, activePlaylistId, anchor, point?, onOpen}) -> the menu element:
//     "Open" and "Add to / Remove from my list"; closed by a press outside, Escape, blur, resize
//     or scroll; the first item takes the focus
//   closePosterMenu()
import { logger } from "../../lib/core/logger";
import { t } from "../../lib/i18n";
import { isInWatchlist, toggleWatchlist } from "../../lib/settings/prefs";
import "./kit.css";

export const POSTER_MENU_ID = "qz-poster-menu";
export const LONG_PRESS_MS = 500;
const MOVE_LIMIT_PX = 8;
const EDGE_PX = 8;
const ANCHOR_GAP_PX = 6;

type Point = { x: number; y: number };

export function attachPosterContextMenu(el: HTMLElement, open: (anchor: HTMLElement, point: Point | null) => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let start: Point | null = null;
  let swallowClick = false;
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const onContext = (e: MouseEvent) => {
    e.preventDefault();
    open(el, { x: e.clientX, y: e.clientY });
  };
  const onTouchStart = (e: TouchEvent) => {
    const touch = e.touches[0];
    if (!touch || e.touches.length > 1) return stop();
    start = { x: touch.clientX, y: touch.clientY };
    stop();
    timer = setTimeout(() => {
      timer = null;
      swallowClick = true;
      open(el, start);
    }, LONG_PRESS_MS);
  };
  const onTouchMove = (e: TouchEvent) => {
    const touch = e.touches[0];
    if (!touch || !start) return;
    if (Math.hypot(touch.clientX - start.x, touch.clientY - start.y) > MOVE_LIMIT_PX) stop();
  };
  const onClick = (e: MouseEvent) => {
    if (!swallowClick) return;
    swallowClick = false;
    e.preventDefault();
    e.stopPropagation();
  };
  el.addEventListener("contextmenu", onContext);
  el.addEventListener("touchstart", onTouchStart, { passive: true });
  el.addEventListener("touchmove", onTouchMove, { passive: true });
  el.addEventListener("touchend", stop);
  el.addEventListener("touchcancel", stop);
  el.addEventListener("click", onClick, true);
  return () => {
    stop();
    el.removeEventListener("contextmenu", onContext);
    el.removeEventListener("touchstart", onTouchStart);
    el.removeEventListener("touchmove", onTouchMove);
    el.removeEventListener("touchend", stop);
    el.removeEventListener("touchcancel", stop);
    el.removeEventListener("click", onClick, true);
  };
}

export interface PosterMenuOptions {
  kind: "vod" | "series";
  entry: { id?: unknown; name?: unknown; logo?: unknown };
  activePlaylistId: string | null;
  anchor: HTMLElement;
  point?: Point | null;
  onOpen: () => void;
}

let closeCurrent: (() => void) | null = null;

export function closePosterMenu(): void {
  closeCurrent?.();
}

function run(handler: () => void): void {
  try {
    handler();
  } catch (e) {
    logger.error("[qz:poster-menu] handler threw:", e);
  }
}

export function openPosterMenu(options: PosterMenuOptions): HTMLElement {
  closePosterMenu();
  const { kind, entry, activePlaylistId, anchor } = options;
  const name = typeof entry.name === "string" && entry.name ? entry.name : t("list.fallbackTitle");
  const menu = document.createElement("div");
  menu.id = POSTER_MENU_ID;
  menu.className = "kit-menu";
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", t("list.menu.ariaFor", { name }));
  menu.setAttribute("data-open", "true");

  const item = (label: string, handler: () => void) => {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "kit-menu__item";
    b.setAttribute("role", "menuitem");
    b.textContent = label;
    b.addEventListener("click", () => {
      close();
      run(handler);
    });
    menu.append(b);
    return b;
  };
  const first = item(t("list.menu.open"), options.onOpen);
  if (activePlaylistId) {
    const on = isInWatchlist(activePlaylistId, kind, entry.id);
    item(t(on ? "list.menu.watchlistRemove" : "list.menu.watchlistAdd"), () => {
      const logo = typeof entry.logo === "string" ? entry.logo : null;
      toggleWatchlist(activePlaylistId, kind, entry.id, { name: typeof entry.name === "string" ? entry.name : "", logo });
    });
  }
  document.body.append(menu);

  const rect = menu.getBoundingClientRect();
  const rtl = document.documentElement.dir === "rtl";
  let x: number;
  let y: number;
  if (options.point) {
    x = rtl ? options.point.x - rect.width : options.point.x;
    y = options.point.y;
  } else {
    const a = anchor.getBoundingClientRect();
    x = rtl ? a.left - ANCHOR_GAP_PX - rect.width : a.right + ANCHOR_GAP_PX;
    y = a.top;
  }
  x = Math.max(EDGE_PX, Math.min(x, window.innerWidth - rect.width - EDGE_PX));
  y = Math.max(EDGE_PX, Math.min(y, window.innerHeight - rect.height - EDGE_PX));
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;

  const onPointer = (e: Event) => {
    if (!menu.contains(e.target as Node)) close();
  };
  const onKey = (e: KeyboardEvent) => {
    const items = Array.from(menu.querySelectorAll<HTMLElement>("[role='menuitem']"));
    const i = items.indexOf(document.activeElement as HTMLElement);
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
      anchor.querySelector<HTMLElement>("a")?.focus({ preventScroll: true });
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      e.stopPropagation();
      const step = e.key === "ArrowDown" ? 1 : -1;
      items[(i + step + items.length) % items.length]?.focus();
    } else if (e.key === "Tab") {
      close();
    }
  };
  const onScroll = () => close();
  function close() {
    if (closeCurrent !== close) return;
    closeCurrent = null;
    document.removeEventListener("pointerdown", onPointer, true);
    menu.removeEventListener("keydown", onKey);
    window.removeEventListener("blur", close);
    window.removeEventListener("resize", close);
    window.removeEventListener("scroll", onScroll, true);
    menu.remove();
  }
  closeCurrent = close;
  document.addEventListener("pointerdown", onPointer, true);
  menu.addEventListener("keydown", onKey);
  window.addEventListener("blur", close);
  window.addEventListener("resize", close);
  window.addEventListener("scroll", onScroll, true);
  first.focus({ preventScroll: true });
  return menu;
}
