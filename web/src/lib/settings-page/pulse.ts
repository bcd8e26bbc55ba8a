// The commit pulse: a short accent ring around the panel whose value just changed.
import type { Visit } from "./visit";

const PULSE_CLASS = "settings-commit-pulse";
const PULSE_MS = 760;
const MIN_GAP_MS = 280;

function quiet(): boolean {
  return matchMedia("(prefers-reduced-motion: reduce)").matches || document.documentElement.getAttribute("data-perf-mode") === "on";
}

export function pulser(visit: Visit): (panel: Element | null) => void {
  const last = new WeakMap<Element, number>();
  return (panel) => {
    if (!panel || quiet()) return;
    const now = performance.now();
    if (now - (last.get(panel) ?? -Infinity) < MIN_GAP_MS) return;
    last.set(panel, now);
    panel.classList.remove(PULSE_CLASS);
    void (panel as HTMLElement).offsetWidth; // restart the animation
    panel.classList.add(PULSE_CLASS);
    visit.timeout(() => panel.classList.remove(PULSE_CLASS), PULSE_MS);
  };
}
