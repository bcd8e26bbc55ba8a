// Focus sections for dialogs and popups, and the lazy start of spatial navigation.
import type { SpatialNavigationApi } from "./spatial-navigation";

declare global {
  interface Window {
    SpatialNavigation?: SpatialNavigationApi;
  }
}

export const MAIN_SECTION_ID = "main";
export const MAIN_SECTION_SELECTOR =
  "a, button:not([tabindex='-1']), summary, input, textarea, [contenteditable='true'], select:not([tabindex='-1']), [tabindex]:not([tabindex='-1'])";
const DIALOG_PARTS = ["button", "a", "[role='tab']", "[tabindex]:not([tabindex='-1'])", "input", "select", "textarea", "summary"];

let subSections = 0;

function engine(): SpatialNavigationApi | null {
  return typeof window !== "undefined" && window.SpatialNavigation ? window.SpatialNavigation : null;
}

export function suspendMainSection(): void {
  const sn = engine();
  if (subSections === 0) sn?.disable(MAIN_SECTION_ID);
  subSections++;
}

export function resumeMainSection(): void {
  if (subSections <= 0) return;
  subSections--;
  if (subSections === 0) engine()?.enable(MAIN_SECTION_ID);
}

/** Before a router swap: a dialog left open on the old page must not lock the new one. */
export function resetFocusSections(): void {
  subSections = 0;
  engine()?.enable(MAIN_SECTION_ID);
}

export function makeFocusable(sectionId?: string): void {
  try {
    engine()?.makeFocusable(sectionId);
  } catch {
    /* section gone */
  }
}

export function createFocusSection(opts: { id: string; selector: string; defaultElement?: string }) {
  let registered = false;
  return {
    register(): void {
      const sn = engine();
      if (!sn || registered) return;
      try {
        sn.add(opts.id, {
          selector: opts.selector,
          restrict: "self-only",
          enterTo: "default-element",
          defaultElement: opts.defaultElement || opts.selector,
        });
      } catch {
        return;
      }
      registered = true;
      suspendMainSection();
      makeFocusable(opts.id);
    },
    unregister(): void {
      const sn = engine();
      if (!sn || !registered) return;
      try {
        sn.remove(opts.id);
      } catch {
        /* already gone */
      }
      registered = false;
      resumeMainSection();
    },
  };
}

/** Keeps a keyboard section for a dialog while it is open; returns the function that stops it. */
export function registerDialogFocus(
  dialog: HTMLDialogElement | HTMLElement,
  opts: { id?: string; selector?: string; defaultElement?: string } = {},
): (() => void) | undefined {
  if (!dialog.id) return undefined;
  const selector = opts.selector ?? DIALOG_PARTS.map((p) => `#${dialog.id} ${p}`).join(", ");
  const section = createFocusSection({ id: opts.id ?? `${dialog.id}-section`, selector, defaultElement: opts.defaultElement });
  const onOpen = () => {
    section.register();
    const sn = engine();
    if (!sn || dialog.contains(document.activeElement)) return;
    const target =
      (opts.defaultElement ? document.querySelector(opts.defaultElement) : null) ?? document.querySelector(selector);
    (target as HTMLElement | null)?.focus();
  };
  const onClose = () => section.unregister();
  const observer = new MutationObserver(() => {
    if (dialog.hasAttribute("open")) onOpen();
    else onClose();
  });
  observer.observe(dialog, { attributes: true, attributeFilter: ["open"] });
  dialog.addEventListener("close", onClose);
  if (dialog.hasAttribute("open")) onOpen();
  return () => {
    observer.disconnect();
    dialog.removeEventListener("close", onClose);
    section.unregister();
  };
}

let started = false;

async function start(): Promise<SpatialNavigationApi> {
  const { SpatialNavigation } = await import("./spatial-navigation");
  if (!started) {
    started = true;
    window.SpatialNavigation = SpatialNavigation;
    SpatialNavigation.init();
    try {
      SpatialNavigation.add(MAIN_SECTION_ID, { selector: MAIN_SECTION_SELECTOR });
    } catch {
      /* already there */
    }
    SpatialNavigation.makeFocusable();
  }
  return SpatialNavigation;
}

/**
 * At the window's load: start when idle unless the pointer is coarse; the first arrow key starts
 * it in any case and, when nothing has the focus, gives the focus to an element.
 */
export function initSpatialNavigationLazy(): void {
  const arrows = ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"];
  const onFirstArrow = (e: KeyboardEvent) => {
    if (!arrows.includes(e.key)) return;
    document.removeEventListener("keydown", onFirstArrow, true);
    const nothingFocused = !document.activeElement || document.activeElement === document.body;
    if (started && !nothingFocused) return;
    if (nothingFocused) e.preventDefault();
    void start().then((sn) => {
      if (nothingFocused && (!document.activeElement || document.activeElement === document.body)) sn.focus();
    });
  };
  document.addEventListener("keydown", onFirstArrow, true);
  if (matchMedia("(pointer: coarse)").matches) return;
  const run = () => void start();
  if ("requestIdleCallback" in window) window.requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 500);
}
