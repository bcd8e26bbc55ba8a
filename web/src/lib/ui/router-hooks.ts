// Client-router hooks: root flags carried over, scroll restoration on history moves, translation
// of the new document, focus on televisions, history-back links and the progress bar.
import { applyI18nDOM } from "../i18n";
import { makeFocusable, resetFocusSections } from "../nav/focus-sections";
import { startNavProgress, stopNavProgress } from "./nav-progress";

const RESTORE_LIMIT_MS = 3000;
/** Pages without the client router: reaching them is always a whole-document load. */
const WHOLE_DOCUMENT_PATHS = ["/livetv", "/login", "/docs"];

function regions(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>("[data-scroll-restore]"));
}

/** Scroll offsets of the marked regions, in document order. */
export function captureScroll(): { top: number; left: number }[] {
  return regions().map((r) => ({ top: r.scrollTop, left: r.scrollLeft }));
}

export function restoreScrollPositions(saved: { top: number; left: number }[] | undefined): void {
  const targets = saved ?? [];
  const started = performance.now();
  let cancelled = false;
  const cancel = () => {
    cancelled = true;
    for (const [t, h] of listeners) window.removeEventListener(t, h, true);
  };
  const listeners: [string, () => void][] = [["touchstart", cancel], ["wheel", cancel], ["keydown", cancel]];
  for (const [t, h] of listeners) window.addEventListener(t, h, { capture: true, passive: true });
  const step = () => {
    if (cancelled) return;
    let done = true;
    regions().forEach((r, i) => {
      const want = targets[i] ?? { top: 0, left: 0 };
      if (Math.abs(r.scrollTop - want.top) > 1 || Math.abs(r.scrollLeft - want.left) > 1) {
        r.scrollTop = want.top;
        r.scrollLeft = want.left;
        if (Math.abs(r.scrollTop - want.top) > 1 || Math.abs(r.scrollLeft - want.left) > 1) done = false;
      }
    });
    if (done || performance.now() - started > RESTORE_LIMIT_MS) return cancel();
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

function isTv(): boolean {
  return document.documentElement.hasAttribute("data-tv");
}

function visibleEl(el: Element): boolean {
  return el.getClientRects().length > 0;
}

let installed = false;
let lastWasSwap = false;
let lastWasTraversal = false;

export function initRouterHooks(): void {
  if (installed) return;
  installed = true;

  document.addEventListener("astro:before-preparation", (e) => {
    startNavProgress();
    const ev = e as Event & { navigationType?: string; to?: URL };
    const to = ev.to ? ev.to.pathname.replace(/\/+$/, "") || "/" : "";
    if (WHOLE_DOCUMENT_PATHS.includes(to)) {
      // The router then loads the address as a whole document instead of fetching it first.
      e.preventDefault();
      return;
    }
    lastWasTraversal = ev.navigationType === "traverse";
    if (ev.navigationType !== "traverse" && history.state) {
      try {
        history.replaceState({ ...history.state, qzScroll: captureScroll() }, "");
      } catch {
        /* state not cloneable */
      }
    }
  });

  document.addEventListener("astro:before-swap", (e) => {
    const ev = e as Event & { newDocument: Document };
    const from = document.documentElement;
    const to = ev.newDocument.documentElement;
    for (const attr of Array.from(from.attributes)) to.setAttribute(attr.name, attr.value);
    applyI18nDOM(ev.newDocument);
    resetFocusSections();
  });

  document.addEventListener("astro:after-swap", () => {
    lastWasSwap = true;
    stopNavProgress();
    if (lastWasTraversal) restoreScrollPositions(history.state?.qzScroll);
  });

  document.addEventListener("astro:page-load", () => {
    if (lastWasSwap) {
      if (isTv() && (!document.activeElement || document.activeElement === document.body)) {
        const auto = Array.from(document.querySelectorAll<HTMLElement>("[data-autofocus]")).find(visibleEl);
        const current = Array.from(document.querySelectorAll<HTMLElement>("a[data-nav-link][aria-current='page']")).find(visibleEl);
        (auto ?? current)?.focus({ preventScroll: true });
      }
    } else {
      applyI18nDOM(document);
    }
    lastWasSwap = false;
    makeFocusable();
  });

  window.addEventListener("pageshow", stopNavProgress);
  const nav = (window as unknown as { navigation?: EventTarget }).navigation;
  nav?.addEventListener("navigate", (e) => {
    const ev = e as Event & { destination?: { sameDocument?: boolean }; downloadRequest?: string | null };
    if (ev.destination && !ev.destination.sameDocument && !ev.downloadRequest) startNavProgress();
  });

  // A whole-document load reached by back/forward restores the marked regions too.
  const entry = performance.getEntriesByType?.("navigation")[0] as PerformanceNavigationTiming | undefined;
  if (entry?.type === "back_forward") restoreScrollPositions(history.state?.qzScroll);

  document.addEventListener(
    "click",
    (e) => {
      const link = e.target instanceof Element ? e.target.closest("a[data-history-back]") : null;
      if (!link) return;
      const index = (history.state as { index?: number } | null)?.index;
      if (typeof index === "number" && index > 0) {
        e.preventDefault();
        history.back();
      }
    },
    true,
  );
}
