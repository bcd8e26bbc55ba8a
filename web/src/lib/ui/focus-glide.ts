// A highlight frame that slides to the element receiving keyboard focus (wide screens only).
import { isPerfMode } from "../settings/settings";

const SKIP_TAGS = new Set(["BODY", "HTML", "MAIN", "ASIDE", "ARTICLE", "SECTION", "NAV", "HEADER", "FOOTER"]);
const radii = new WeakMap<Element, number>();
let frame: HTMLElement | null = null;
let target: Element | null = null;
let pointerLast = false;
let active = false;
let listenersInstalled = false;
let rafPending = false;

function qualifies(el: EventTarget | null): el is Element {
  if (!(el instanceof Element) || SKIP_TAGS.has(el.tagName) || !el.isConnected) return false;
  if (el.closest("dialog[open]")) return true;
  return !el.closest('[data-focus-glide="off"]');
}

function hide(): void {
  frame?.removeAttribute("data-visible");
}

function radiusOf(el: Element): number {
  let r = radii.get(el);
  if (r === undefined) {
    const parsed = parseFloat(getComputedStyle(el).borderRadius);
    r = Math.max(8, Number.isFinite(parsed) ? parsed : 12);
    radii.set(el, r);
  }
  return r;
}

function place(animate: boolean): void {
  if (!frame || !target) return;
  if (!target.isConnected) return hide();
  const r = target.getBoundingClientRect();
  if (!r.width || !r.height || r.width > 720 || r.height > 480) return hide();
  const reduced = matchMedia("(prefers-reduced-motion: reduce)").matches;
  const wasVisible = frame.hasAttribute("data-visible");
  const from = wasVisible ? frame.getBoundingClientRect() : null;
  Object.assign(frame.style, {
    transform: `translate(${r.left}px, ${r.top}px)`,
    width: `${r.width}px`,
    height: `${r.height}px`,
    borderRadius: `${radiusOf(target)}px`,
  });
  frame.setAttribute("data-visible", "");
  if (animate && from && !reduced && typeof frame.animate === "function") {
    frame.animate(
      [
        { transform: `translate(${from.left}px, ${from.top}px)`, width: `${from.width}px`, height: `${from.height}px` },
        { transform: `translate(${r.left}px, ${r.top}px)`, width: `${r.width}px`, height: `${r.height}px` },
      ],
      { duration: 220, easing: "cubic-bezier(0.22, 1, 0.36, 1)" },
    );
  }
}

function schedule(animate: boolean): void {
  if (rafPending) return;
  rafPending = true;
  requestAnimationFrame(() => {
    rafPending = false;
    place(animate);
  });
}

function start(): void {
  if (active) return;
  active = true;
  if (!frame) {
    frame = document.createElement("div");
    frame.id = "qz-focus-glide";
    frame.setAttribute("aria-hidden", "true");
  }
  document.body.appendChild(frame);
  if (listenersInstalled) return;
  listenersInstalled = true;
  document.addEventListener("pointerdown", () => (pointerLast = true), true);
  document.addEventListener("pointermove", () => (pointerLast = true), { capture: true, passive: true });
  document.addEventListener(
    "keydown",
    (e) => {
      if (["Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Enter", " "].includes(e.key)) pointerLast = false;
    },
    true,
  );
  document.addEventListener("focusin", (e) => {
    if (!active) return;
    if (pointerLast || !qualifies(e.target)) {
      target = null;
      return hide();
    }
    target = e.target;
    schedule(true);
  });
  document.addEventListener("focusout", () => {
    requestAnimationFrame(() => {
      if (!document.activeElement || document.activeElement === document.body) hide();
    });
  });
  const replace = () => active && target && place(false);
  document.addEventListener("scroll", replace, { capture: true, passive: true });
  window.addEventListener("resize", replace);
}

function stop(): void {
  active = false;
  hide();
  frame?.remove();
}

let installed = false;
export function initFocusGlide(): void {
  if (installed) return;
  installed = true;
  if (matchMedia("(min-width: 48em)").matches && !isPerfMode()) start();
  document.addEventListener("qz:perf-mode-changed", () => {
    if (isPerfMode()) stop();
    else if (matchMedia("(min-width: 48em)").matches) start();
  });
  // The router replaces the body's children: put the frame back after a swap, hidden (the element
  // it framed left with the old page without a focusout).
  document.addEventListener("astro:after-swap", () => {
    target = null;
    hide();
    if (active && frame && !frame.isConnected) document.body.appendChild(frame);
  });
}
