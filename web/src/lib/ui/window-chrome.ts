// The custom title bar and resize edges of the undecorated window.
import { appWindow, type ResizeDirection } from "../shell/plugins";
import { isDesktopApp } from "../core/platform";

async function syncTitlebar(bar: HTMLElement): Promise<void> {
  const [maximized, fullscreen] = await Promise.all([appWindow.isMaximized(), appWindow.isFullscreen()]);
  bar.toggleAttribute("data-maximized", !!maximized);
  const max = bar.querySelector<HTMLElement>('[data-action="maximize"]');
  if (max) {
    const label = maximized ? "Restore" : "Maximize";
    max.setAttribute("aria-label", label);
    max.title = label;
  }
  document.documentElement.toggleAttribute("data-fullscreen", !!fullscreen);
}

async function syncEdges(edges: HTMLElement): Promise<void> {
  edges.toggleAttribute("data-maximized", !!(await appWindow.isMaximized()));
}

let titlebarInstalled = false;

export function initTitlebar(): void {
  if (titlebarInstalled || !document.documentElement.hasAttribute("data-desktop-shell")) return;
  const bar = document.getElementById("qz-titlebar");
  if (!bar) return;
  titlebarInstalled = true;
  const sync = () => syncTitlebar(document.getElementById("qz-titlebar") ?? bar).catch((e) => console.error("[qz:titlebar] action failed:", e));
  void sync();
  appWindow.onResized(() => void sync()).catch((e) => console.error("[qz:titlebar] window API import failed:", e));
  bar.addEventListener("click", async (e) => {
    const btn = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-action]") : null;
    if (!btn) return;
    try {
      switch (btn.dataset.action) {
        case "minimize":
          await appWindow.minimize();
          break;
        case "maximize":
          await appWindow.toggleMaximize();
          await sync();
          break;
        case "close":
          await appWindow.close();
          break;
      }
    } catch (err) {
      console.error("[qz:titlebar] action failed:", err);
    }
  });
  // Pressing on the drag region moves the window; a double click toggles maximise.
  bar.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (e.target.closest("[data-action]") || !e.target.closest("[data-qz-drag-region]")) return;
    if (e.detail === 2) {
      void appWindow.toggleMaximize().then(sync, (err) => console.error("[qz:titlebar] action failed:", err));
      return;
    }
    void appWindow.startDragging().catch(() => {});
  });
}

let edgesInstalled = false;

export function initResizeEdges(): void {
  if (edgesInstalled || !isDesktopApp()) return;
  const edges = document.getElementById("qz-resize-edges");
  if (!edges) return;
  edgesInstalled = true;
  try {
    const sync = () => syncEdges(document.getElementById("qz-resize-edges") ?? edges).catch(() => {});
    void sync();
    void appWindow.onResized(() => void sync());
    edges.addEventListener("mousedown", (e) => {
      const grip = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-resize]") : null;
      if (!grip || e.button !== 0) return;
      e.preventDefault();
      appWindow
        .startResizeDragging(grip.dataset.resize as ResizeDirection)
        .catch((err) => console.error("[qz:resize] startResizeDragging failed:", err));
    });
  } catch (e) {
    console.error("[qz:resize] init failed:", e);
  }
}
