// Empty states and filter chips (plain DOM; Preact callers use the same class names).
//
//   createEmptyState({title, body?, action?: {label, href?, onClick?}, full?}) -> element: a
//     centred message (full = spans every grid column) with an optional link or button
//   createFilterChips({label, chips: [{value, label, count?}], value, onChange}) ->
//     {el, set(value), update(chips)}: a radio group of chips; arrows move between them
import { getActiveLocale } from "../../lib/i18n";
import "./kit.css";

export interface StateAction {
  label: string;
  href?: string;
  onClick?: () => void;
}

export function createEmptyState(options: { title: string; body?: string; action?: StateAction; full?: boolean }): HTMLElement {
  const box = document.createElement("div");
  box.className = `kit-empty${options.full ? " kit-empty--full" : ""}`;
  box.setAttribute("role", "status");
  const title = document.createElement("p");
  title.className = "kit-empty__title";
  title.textContent = options.title;
  box.append(title);
  if (options.body) {
    const body = document.createElement("p");
    body.className = "kit-empty__body";
    body.textContent = options.body;
    box.append(body);
  }
  const a = options.action;
  if (a) {
    const el = a.href ? document.createElement("a") : document.createElement("button");
    el.className = "btn";
    el.textContent = a.label;
    if (el instanceof HTMLAnchorElement) el.href = a.href!;
    else el.type = "button";
    if (a.onClick) el.addEventListener("click", a.onClick);
    box.append(el);
  }
  return box;
}

export interface Chip {
  value: string;
  label: string;
  count?: number;
}

export interface FilterChips {
  el: HTMLElement;
  set(value: string): void;
  update(chips: Chip[]): void;
}

export function createFilterChips(options: { label: string; chips: Chip[]; value: string; onChange: (value: string) => void }): FilterChips {
  const group = document.createElement("div");
  group.className = "kit-chips";
  group.setAttribute("role", "radiogroup");
  group.setAttribute("aria-label", options.label);
  let value = options.value;
  let chips = options.chips;

  const draw = () => {
    group.replaceChildren();
    for (const c of chips) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "kit-chip";
      b.setAttribute("role", "radio");
      b.dataset.value = c.value;
      b.setAttribute("aria-checked", String(c.value === value));
      b.tabIndex = c.value === value ? 0 : -1;
      const label = document.createElement("span");
      label.textContent = c.label;
      b.append(label);
      if (typeof c.count === "number") {
        const n = document.createElement("span");
        n.className = "kit-chip__count";
        n.textContent = c.count.toLocaleString(getActiveLocale());
        b.append(n);
      }
      b.addEventListener("click", () => choose(c.value));
      group.append(b);
    }
  };
  const choose = (v: string) => {
    if (v === value) return;
    value = v;
    draw();
    group.querySelector<HTMLElement>(`[aria-checked="true"]`)?.focus();
    options.onChange(v);
  };
  group.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    const i = chips.findIndex((c) => c.value === value);
    const forward = (e.key === "ArrowRight") !== (document.documentElement.dir === "rtl");
    const j = i + (forward ? 1 : -1);
    if (j < 0 || j >= chips.length) return;
    e.preventDefault();
    e.stopPropagation();
    choose(chips[j].value);
  });
  draw();
  return {
    el: group,
    set(v) {
      value = v;
      draw();
    },
    update(next) {
      chips = next;
      draw();
    },
  };
}
