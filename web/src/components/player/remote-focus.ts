// Remote-control focus in television mode (the root element has data-tv): the player's controls
// stay reachable by the arrow keys, and fullscreen changes move focus to and from them.
const tvMode = () => document.documentElement.hasAttribute("data-tv");

function visible(el: Element | null): el is HTMLElement {
  if (!el || !(el instanceof HTMLElement) || !el.isConnected) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
}

function firstControl(container: Element): HTMLElement | null {
  const list = container.querySelectorAll<HTMLElement>(".shaka-play-button, .shaka-controls-button-panel button");
  return Array.from(list).find(visible) ?? null;
}

export function keepPlayerControlsActive(handle: { el: () => HTMLElement }): () => void {
  const container = handle.el();
  const refresh = () => window.SpatialNavigation?.makeFocusable();
  const onKey = (e: KeyboardEvent) => {
    if (!tvMode() || e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
    const dir = { ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up", ArrowDown: "down" }[e.key];
    if (!dir) return;
    if (window.SpatialNavigation?.move(dir)) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  container.addEventListener("focusin", refresh);
  document.addEventListener("fullscreenchange", refresh);
  container.addEventListener("keydown", onKey, true);
  return () => {
    container.removeEventListener("focusin", refresh);
    document.removeEventListener("fullscreenchange", refresh);
    container.removeEventListener("keydown", onKey, true);
  };
}

export function focusPlayerControls(container: Element | null): void {
  if (!container || !tvMode()) return;
  const active = document.activeElement;
  const fs = document.fullscreenElement;
  if (visible(active) && (!fs || fs.contains(active))) return;
  firstControl(container)?.focus({ preventScroll: true });
}

let restoreInstalled = false;

export function initFullscreenFocusRestore(): void {
  if (restoreInstalled) return;
  restoreInstalled = true;
  let remembered: Element | null = null;
  document.addEventListener("fullscreenchange", () => {
    if (!tvMode()) return;
    const fs = document.fullscreenElement;
    if (fs) {
      remembered = document.activeElement;
      if (!(visible(remembered) && fs.contains(remembered))) firstControl(fs)?.focus({ preventScroll: true });
      return;
    }
    const back = remembered && !remembered.closest(".channel-row") ? remembered : null;
    remembered = null;
    const fallback = Array.from(
      document.querySelectorAll(".channel-row[data-now-playing] .play-btn, #movie-detail-play, #series-detail-play"),
    ).find(visible);
    const target = visible(back) ? back : (fallback as HTMLElement | undefined);
    target?.focus({ preventScroll: true });
  });
}
