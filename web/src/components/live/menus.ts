// The two small menus of the live-TV page: the channel menu of a row (play, test the stream) and
// the now bar's more-actions menu. Fixed menus placed at the pointer or beside their owner, kept
// inside the window, closed by a press outside, Escape, blur, resize or scrolling the list.
import { t } from "../../lib/i18n";

export interface MenuItem {
  label: string;
  run: () => void;
  checked?: boolean;
  id?: string;
}

const MARGIN = 8;

export class FixedMenu {
  private el: HTMLElement | null = null;
  private owner: HTMLElement | null = null;
  private cleanup: (() => void)[] = [];

  constructor(
    private id: string,
    private onClosed: () => void = () => {},
  ) {}

  isOpen(): boolean {
    return !!this.el;
  }

  open(items: MenuItem[], o: { label: string; owner: HTMLElement; at?: { x: number; y: number } | null; below?: boolean; focusIndex?: number }): void {
    this.close(false);
    const menu = document.createElement("div");
    menu.id = this.id;
    menu.className = "qz-fixed-menu";
    menu.setAttribute("role", "menu");
    menu.setAttribute("aria-label", o.label);
    for (const item of items) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "qz-fixed-menu__item";
      b.setAttribute("role", item.checked === undefined ? "menuitem" : "menuitemcheckbox");
      if (item.checked !== undefined) b.setAttribute("aria-checked", String(item.checked));
      if (item.id) b.dataset.item = item.id;
      b.textContent = item.label;
      b.addEventListener("click", () => {
        this.close(true);
        item.run();
      });
      menu.append(b);
    }
    menu.addEventListener("keydown", (e) => {
      const buttons = Array.from(menu.querySelectorAll<HTMLButtonElement>("button"));
      const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        this.close(true);
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const next = (i + (e.key === "ArrowDown" ? 1 : -1) + buttons.length) % buttons.length;
        buttons[next]?.focus();
      }
    });
    document.body.append(menu);
    this.el = menu;
    this.owner = o.owner;
    this.place(menu, o);
    o.owner.setAttribute("aria-expanded", "true");
    const outside = (e: Event) => {
      if (!menu.contains(e.target as Node) && !o.owner.contains(e.target as Node)) this.close(false);
    };
    const away = () => this.close(false);
    document.addEventListener("pointerdown", outside, true);
    window.addEventListener("blur", away);
    window.addEventListener("resize", away);
    this.cleanup = [
      () => document.removeEventListener("pointerdown", outside, true),
      () => window.removeEventListener("blur", away),
      () => window.removeEventListener("resize", away),
    ];
    const focus = menu.querySelectorAll<HTMLButtonElement>("button")[o.focusIndex ?? 0];
    focus?.focus({ preventScroll: true });
  }

  private place(menu: HTMLElement, o: { owner: HTMLElement; at?: { x: number; y: number } | null; below?: boolean }): void {
    const w = menu.offsetWidth;
    const h = menu.offsetHeight;
    const rtl = document.documentElement.dir === "rtl";
    let x: number;
    let y: number;
    if (o.at) {
      x = o.at.x;
      y = o.at.y;
    } else if (o.below) {
      const r = o.owner.getBoundingClientRect();
      x = rtl ? r.left : r.right - w;
      y = r.bottom + 6;
    } else {
      const r = o.owner.getBoundingClientRect();
      if (r.width) {
        x = rtl ? r.left - w - 6 : r.right + 6;
        y = r.top;
      } else {
        x = (innerWidth - w) / 2;
        y = (innerHeight - h) / 2;
      }
    }
    x = Math.max(MARGIN, Math.min(x, innerWidth - w - MARGIN));
    y = Math.max(MARGIN, Math.min(y, innerHeight - h - MARGIN));
    menu.style.left = `${x}px`;
    menu.style.top = `${y}px`;
  }

  close(returnFocus: boolean): void {
    if (!this.el) return;
    this.el.remove();
    this.el = null;
    for (const c of this.cleanup) c();
    this.cleanup = [];
    const owner = this.owner;
    this.owner = null;
    owner?.setAttribute("aria-expanded", "false");
    if (returnFocus) (owner?.querySelector<HTMLElement>(".play-btn") ?? owner)?.focus({ preventScroll: true });
    this.onClosed();
  }
}

/** The label of the channel menu. */
export function channelMenuLabel(name: string | null | undefined): string {
  return `Actions for ${name || "channel"}`;
}

export function channelMenuItems(o: { play: () => void; test: () => void }): MenuItem[] {
  return [
    { label: t("stream.menu.play"), run: o.play, id: "play" },
    { label: t("stream.menu.test"), run: o.test, id: "test" },
  ];
}
