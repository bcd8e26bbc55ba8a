// The sort menu: a hidden native <select> carries the value; a button shows the chosen option and
// opens a listbox of the options. Markup: SortMenu.astro (or any [data-sort-menu] holding a
// <select> and a [data-sort-menu-button]).
//
//   setupSortMenus(root = document) -> sets up every menu under root not yet set up
//   initSortMenus() -> once: on document ready and on every router page-load
//   Listen to the select's bubbling "change"; setting select.value from code refreshes the menu.
import { LOCALE_EVENT } from "../../lib/i18n";
import { ICON_CHECK } from "../../lib/ui/icons";
import { htmlFragment } from "./dom";
import "./kit.css";

interface MenuHandle {
  close(focusButton: boolean): void;
}

const open = new Set<MenuHandle>();
const refreshers = new WeakMap<Element, () => void>();

function setup(host: HTMLElement): void {
  const found = host.querySelector("select");
  const button = host.querySelector<HTMLButtonElement>("[data-sort-menu-button]");
  if (!found || !button) return;
  const select: HTMLSelectElement = found;
  host.setAttribute("data-sort-menu-ready", "");
  const label = button.querySelector<HTMLElement>("[data-sort-menu-label]") ?? button;
  const panel = document.createElement("div");
  panel.className = "kit-sort__panel";
  panel.setAttribute("role", "listbox");
  panel.id = `${select.id || "sort"}-listbox`;
  panel.hidden = true;
  button.setAttribute("aria-haspopup", "listbox");
  button.setAttribute("aria-expanded", "false");
  button.setAttribute("aria-controls", panel.id);
  host.append(panel);

  const proto = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!;
  const options = () => Array.from(panel.querySelectorAll<HTMLButtonElement>("[data-value]"));
  const refresh = () => {
    const chosen = select.options[select.selectedIndex] ?? select.options[0];
    label.textContent = chosen?.textContent ?? "";
    for (const b of options()) b.setAttribute("aria-selected", String(b.dataset.value === select.value));
  };
  const build = () => {
    panel.replaceChildren();
    for (const o of Array.from(select.options)) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "kit-sort__option";
      b.setAttribute("role", "option");
      b.dataset.value = o.value;
      b.tabIndex = -1;
      const text = document.createElement("span");
      text.textContent = o.textContent ?? o.value;
      b.append(text, htmlFragment(ICON_CHECK));
      b.addEventListener("click", () => choose(o.value));
      panel.append(b);
    }
    refresh();
  };
  Object.defineProperty(select, "value", {
    configurable: true,
    get: () => proto.get!.call(select),
    set: (v: string) => {
      proto.set!.call(select, v);
      refresh();
    },
  });

  const handle: MenuHandle = {
    close(focusButton) {
      if (panel.hidden) return;
      panel.hidden = true;
      button.setAttribute("aria-expanded", "false");
      open.delete(handle);
      document.removeEventListener("pointerdown", onOutside, true);
      document.removeEventListener("focusin", onOutside, true);
      if (focusButton) button.focus();
    },
  };
  const onOutside = (e: Event) => {
    if (!host.contains(e.target as Node)) handle.close(false);
  };
  const openPanel = () => {
    for (const other of [...open]) other.close(false);
    build();
    panel.hidden = false;
    button.setAttribute("aria-expanded", "true");
    open.add(handle);
    document.addEventListener("pointerdown", onOutside, true);
    document.addEventListener("focusin", onOutside, true);
    (options().find((b) => b.dataset.value === select.value) ?? options()[0])?.focus();
  };
  function choose(value: string) {
    handle.close(true);
    if (value === select.value) return refresh();
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  }
  button.addEventListener("click", () => (panel.hidden ? openPanel() : handle.close(true)));
  panel.addEventListener("keydown", (e) => {
    const list = options();
    const i = list.indexOf(document.activeElement as HTMLButtonElement);
    const go = (j: number) => list[(j + list.length) % list.length]?.focus();
    switch (e.key) {
      case "Escape":
        handle.close(true);
        break;
      case "Tab":
        handle.close(false);
        return;
      case "ArrowDown":
        go(i + 1);
        break;
      case "ArrowUp":
        go(i - 1);
        break;
      case "ArrowLeft":
      case "ArrowRight":
        handle.close(true);
        break;
      case "Home":
        go(0);
        break;
      case "End":
        go(list.length - 1);
        break;
      case "Enter":
      case " ":
        if (i >= 0) choose(list[i].dataset.value!);
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  });
  refreshers.set(host, refresh);
  refresh();
}

export function setupSortMenus(root: ParentNode = document): void {
  for (const host of root.querySelectorAll<HTMLElement>("[data-sort-menu]:not([data-sort-menu-ready])")) setup(host);
}

let installed = false;
export function initSortMenus(): void {
  if (installed) return;
  installed = true;
  document.addEventListener(LOCALE_EVENT, () => {
    for (const host of document.querySelectorAll("[data-sort-menu-ready]")) refreshers.get(host)?.();
  });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => setupSortMenus(), { once: true });
  else setupSortMenus();
  document.addEventListener("astro:page-load", () => setupSortMenus());
}
