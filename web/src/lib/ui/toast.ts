// Stacked toasts: at most four on screen, pausable timers, a countdown bar, keyboard reachable.
import { t } from "../i18n";
import { ICON_CLOSE } from "./icons";

export type ToastVariant = "default" | "success" | "warn" | "error";

export interface ToastOptions {
  title?: string;
  description?: string;
  variant?: ToastVariant;
  duration?: number;
  action?: { label: string; onClick: () => void };
  /** Message keys of the title and description: the texts follow a later language change. */
  titleKey?: string;
  descriptionKey?: string;
}

type Dismiss = () => void;

const MAX_TOASTS = 4;
const LEAVE_MS = 180;
const MIN_RESUME_MS = 400;
const DEPTH = [
  { scale: 1, opacity: 1 },
  { scale: 0.985, opacity: 0.92 },
  { scale: 0.97, opacity: 0.78 },
  { scale: 0.955, opacity: 0.62 },
];

interface ToastState {
  el: HTMLLIElement;
  bar: HTMLElement | null;
  timer: ReturnType<typeof setTimeout> | null;
  remaining: number;
  startedAt: number;
  leaving: boolean;
  paused: boolean;
}

const toasts: ToastState[] = [];
let container: HTMLOListElement | null = null;
let fullscreenWatched = false;

const STYLES = `
#_qz_toast_container{position:fixed;inset-inline:0;margin-inline:auto;top:calc(max(1rem,env(safe-area-inset-top)) + var(--qz-titlebar-h,0px) + var(--qz-tv-overscan,0) * 1vh);
z-index:10001;display:flex;flex-direction:column;align-items:center;gap:8px;width:min(28rem,calc(100vw - 2rem));max-width:min(28rem,calc(100vw - 2rem));
padding:0;margin-block:0;list-style:none;pointer-events:none}
@media (max-width:40em){#_qz_toast_container{width:calc(100vw - 2rem);max-width:none}}
._qz_toast{pointer-events:auto;position:relative;display:flex;gap:.75rem;align-items:flex-start;min-width:min(18rem,100%);width:100%;max-width:28rem;
padding:.75rem .75rem .75rem 1rem;border-radius:.75rem;background:var(--color-surface,#151a1f);color:var(--color-fg,#f3f5f8);border:1px solid var(--color-line,#33383f);
box-shadow:0 1px 2px rgb(0 0 0/.3),0 12px 32px -8px rgb(0 0 0/.55);overflow:hidden;transform-origin:top center;
transition:transform .2s cubic-bezier(.16,1,.3,1),opacity .2s cubic-bezier(.16,1,.3,1);animation:_qz_toast_in .2s cubic-bezier(.16,1,.3,1)}
._qz_toast[data-leaving="true"]{animation:_qz_toast_out .18s cubic-bezier(.4,0,.2,1) forwards}
@keyframes _qz_toast_in{from{opacity:0;transform:translateY(-6px)}}
@keyframes _qz_toast_out{to{opacity:0;transform:translateY(-6px) scale(.98)}}
._qz_toast_accent{position:absolute;inset-block:0;inset-inline-start:0;width:3px;background:var(--color-accent,#ec92e5)}
._qz_toast[data-variant="success"] ._qz_toast_accent{background:var(--color-ok,#65d49e)}
._qz_toast[data-variant="warn"] ._qz_toast_accent{background:var(--color-warn,#f7c15f)}
._qz_toast[data-variant="error"] ._qz_toast_accent{background:var(--color-bad,#ff756f)}
._qz_toast_body{flex:1;min-width:0}
._qz_toast_title{font-weight:600;font-size:.875rem;line-height:1.429}
._qz_toast_desc{margin-top:.125rem;font-size:.8125rem;line-height:1.4;color:var(--color-fg-2,#b2b8be);white-space:pre-line}
._qz_toast_action{margin-top:.5rem;font:inherit;font-size:.8125rem;font-weight:600;color:var(--color-accent,#ec92e5);background:none;border:0;padding:.25rem 0;cursor:pointer}
._qz_toast_close{flex:none;display:grid;place-items:center;width:1.75rem;height:1.75rem;border-radius:.5rem;border:0;background:transparent;color:var(--color-fg-3,#7b8187);cursor:pointer;font-size:1rem}
._qz_toast_close:hover,._qz_toast_close:focus-visible{background:var(--color-surface-2,#21262c);color:var(--color-fg,#f3f5f8)}
@media (pointer:coarse){._qz_toast_close,._qz_toast_action{min-width:2.75rem;min-height:2.75rem}}
._qz_toast_bar{position:absolute;inset-inline:0;bottom:0;height:2px;background:currentColor;opacity:.35;transform-origin:right center;color:var(--color-accent,#ec92e5)}
[dir="rtl"] ._qz_toast_bar{transform-origin:left center}
@keyframes _qz_toast_bar{from{transform:scaleX(1)}to{transform:scaleX(0)}}
@media (prefers-reduced-motion:reduce){._qz_toast,._qz_toast[data-leaving="true"]{animation-duration:.01ms}._qz_toast_bar{display:none}}
`;

function ensureStyles(): void {
  if (document.getElementById("_qz_toast_styles")) return;
  const style = document.createElement("style");
  style.id = "_qz_toast_styles";
  style.textContent = STYLES;
  document.head.appendChild(style);
}

function host(): Element {
  const fs = document.fullscreenElement;
  if (fs && !(fs instanceof HTMLMediaElement)) return fs;
  return document.body;
}

function ensureContainer(): HTMLOListElement {
  ensureStyles();
  if (!container) {
    container = document.createElement("ol");
    container.id = "_qz_toast_container";
    container.setAttribute("role", "region");
    container.setAttribute("aria-label", t("common.notifications"));
    container.setAttribute("data-i18n-attr", "aria-label:common.notifications");
  }
  const h = host();
  if (container.parentElement !== h) h.appendChild(container);
  if (!fullscreenWatched) {
    fullscreenWatched = true;
    document.addEventListener("fullscreenchange", () => {
      if (container && toasts.length) host().appendChild(container);
    });
  }
  return container;
}

function rank(): void {
  const live = toasts.filter((s) => !s.leaving);
  live
    .slice()
    .reverse()
    .forEach((s, depth) => {
      const d = DEPTH[Math.min(depth, DEPTH.length - 1)];
      s.el.style.transform = depth === 0 ? "" : `scale(${d.scale})`;
      s.el.style.opacity = depth === 0 ? "" : String(d.opacity);
    });
}

function startTimer(s: ToastState, ms: number): void {
  s.startedAt = Date.now();
  s.remaining = ms;
  s.timer = setTimeout(() => dismissToast(s), ms);
}

function pause(s: ToastState): void {
  if (s.paused || s.leaving || s.timer === null) return;
  s.paused = true;
  clearTimeout(s.timer);
  s.timer = null;
  s.remaining = Math.max(0, s.remaining - (Date.now() - s.startedAt));
  s.bar?.getAnimations?.().forEach((a) => slowTo(a, 0));
}

function resume(s: ToastState): void {
  if (!s.paused || s.leaving) return;
  s.paused = false;
  startTimer(s, Math.max(MIN_RESUME_MS, s.remaining));
  s.bar?.getAnimations?.().forEach((a) => slowTo(a, 1));
}

/** Eases the countdown bar's playback rate toward `target` over 180 ms. */
function slowTo(a: Animation, target: number): void {
  const from = a.playbackRate;
  const start = performance.now();
  const step = (now: number) => {
    const k = Math.min(1, (now - start) / 180);
    const eased = 1 - Math.pow(1 - k, 3);
    try {
      a.updatePlaybackRate(from + (target - from) * eased);
    } catch {
      a.playbackRate = from + (target - from) * eased;
    }
    if (k < 1) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

function dismissToast(s: ToastState): void {
  if (s.leaving) return;
  s.leaving = true;
  if (s.timer !== null) clearTimeout(s.timer);
  s.timer = null;
  s.bar?.getAnimations?.().forEach((a) => a.pause());
  s.el.setAttribute("data-leaving", "true");
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    s.el.remove();
    const i = toasts.indexOf(s);
    if (i >= 0) toasts.splice(i, 1);
    rank();
  };
  s.el.addEventListener("animationend", remove, { once: true });
  setTimeout(remove, LEAVE_MS + 40);
  rank();
}

export function toast(options: ToastOptions): Dismiss {
  if (!options || !options.title) return () => {};
  const variant: ToastVariant = options.variant ?? "default";
  const duration = options.duration ?? 4000;
  const list = ensureContainer();

  const el = document.createElement("li");
  el.className = "_qz_toast";
  el.dataset.variant = variant;
  el.setAttribute("role", variant === "error" ? "alert" : "status");
  el.setAttribute("aria-live", variant === "error" ? "assertive" : "polite");

  const accent = document.createElement("span");
  accent.className = "_qz_toast_accent";
  accent.setAttribute("aria-hidden", "true");
  const body = document.createElement("div");
  body.className = "_qz_toast_body";
  const title = document.createElement("div");
  title.className = "_qz_toast_title";
  title.dir = "auto";
  title.textContent = options.title;
  if (options.titleKey) title.setAttribute("data-i18n", options.titleKey);
  body.appendChild(title);
  if (options.description) {
    const desc = document.createElement("div");
    desc.className = "_qz_toast_desc";
    desc.dir = "auto";
    desc.textContent = options.description;
    if (options.descriptionKey) desc.setAttribute("data-i18n", options.descriptionKey);
    body.appendChild(desc);
  }
  const state: ToastState = { el, bar: null, timer: null, remaining: duration, startedAt: 0, leaving: false, paused: false };
  if (options.action) {
    const { label, onClick } = options.action;
    const btn = document.createElement("button");
    btn.type = "button";
    btn.className = "_qz_toast_action";
    btn.textContent = label;
    btn.addEventListener("click", () => {
      try {
        onClick();
      } finally {
        dismissToast(state);
      }
    });
    body.appendChild(btn);
  }
  const close = document.createElement("button");
  close.type = "button";
  close.className = "_qz_toast_close";
  close.setAttribute("aria-label", t("common.dismissNotification"));
  close.setAttribute("data-i18n-attr", "aria-label:common.dismissNotification");
  close.innerHTML = ICON_CLOSE;
  close.addEventListener("click", () => dismissToast(state));
  el.append(accent, body, close);

  if (duration > 0) {
    const bar = document.createElement("span");
    bar.className = "_qz_toast_bar";
    bar.setAttribute("aria-hidden", "true");
    bar.style.animation = `_qz_toast_bar ${duration}ms linear forwards`;
    el.appendChild(bar);
    state.bar = bar;
    startTimer(state, duration);
  }
  el.addEventListener("pointerenter", () => pause(state));
  el.addEventListener("pointerleave", () => {
    if (!el.contains(document.activeElement)) resume(state);
  });
  el.addEventListener("focusin", () => pause(state));
  el.addEventListener("focusout", (e) => {
    if (!el.contains(e.relatedTarget as Node | null) && !el.matches(":hover")) resume(state);
  });

  list.appendChild(el);
  toasts.push(state);
  let live = toasts.filter((s) => !s.leaving);
  while (live.length > MAX_TOASTS) {
    const victim = live.find((s) => !s.el.contains(document.activeElement));
    if (!victim) break;
    dismissToast(victim);
    live = toasts.filter((s) => !s.leaving);
  }
  rank();
  return () => dismissToast(state);
}

export function toastSuccess(title: string, options: ToastOptions = {}): Dismiss {
  return toast({ ...options, title, variant: "success" });
}
export function toastError(title: string, options: ToastOptions = {}): Dismiss {
  return toast({ ...options, title, variant: "error" });
}
export function toastWarn(title: string, options: ToastOptions = {}): Dismiss {
  return toast({ ...options, title, variant: "warn" });
}

/** Test hook. */
export function __resetToastsForTests(): void {
  toasts.splice(0).forEach((s) => s.timer !== null && clearTimeout(s.timer));
  container?.remove();
  container = null;
}
