// Sidebar behaviour: catalogue warm-up on idle, playlist change and periodically; the pending
// mark on the navigation link being followed.
import { integration } from "./integrations";

const PERIOD_MS = 1_800_000;
const MIN_GAP_MS = 300_000;
let installed = false;

function onLogin(): boolean {
  return location.pathname === "/login" || location.pathname.startsWith("/login/");
}

async function warm(): Promise<void> {
  if (onLogin()) return;
  try {
    const run = await integration("warmupActive");
    await run?.();
  } catch {
    /* errors ignored */
  }
}

function clearPending(except?: Element): void {
  document.querySelectorAll("a[data-nav-link][data-nav-pending]").forEach((a) => a !== except && a.removeAttribute("data-nav-pending"));
}

function markPending(link: HTMLAnchorElement): void {
  clearPending(link);
  if (link.getAttribute("aria-current") === "page") return;
  link.setAttribute("data-nav-pending", "");
}

export function initSidebar(): void {
  if (installed) return;
  installed = true;
  let lastPeriodic = Date.now();
  const idle = () => void warm();
  if ("requestIdleCallback" in window) window.requestIdleCallback(idle, { timeout: 2000 });
  else setTimeout(idle, 500);
  document.addEventListener("qz:active-changed", () => void warm());
  const periodic = () => {
    if (document.visibilityState !== "visible" || Date.now() - lastPeriodic < MIN_GAP_MS) return;
    lastPeriodic = Date.now();
    void warm();
  };
  document.addEventListener("visibilitychange", periodic);
  setInterval(periodic, PERIOD_MS);

  let pressed: HTMLAnchorElement | null = null;
  document.addEventListener("pointerdown", (e) => {
    if (!e.isPrimary || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const link = e.target instanceof Element ? e.target.closest<HTMLAnchorElement>("a[data-nav-link]") : null;
    pressed = link;
    if (link) markPending(link);
  });
  document.addEventListener("pointercancel", () => {
    pressed = null;
    clearPending();
  });
  document.addEventListener("pointerup", (e) => {
    const link = e.target instanceof Element ? e.target.closest("a[data-nav-link]") : null;
    if (pressed && link !== pressed) clearPending();
    pressed = null;
  });
  document.addEventListener("click", (e) => {
    if (e.detail !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    const link = e.target instanceof Element ? e.target.closest<HTMLAnchorElement>("a[data-nav-link]") : null;
    if (link) markPending(link);
  });
}
