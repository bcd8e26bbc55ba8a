// Reactions to the tray: navigation from its menu and the one-time hidden-to-tray notice.
import { listen } from "../shell/bridge";
import { t } from "../i18n";
import { logger } from "../core/logger";
import { isDesktopApp } from "../core/platform";
import { syncCloseToTray } from "../settings/settings";
import { notifyDesktop } from "./notify";

export const TRAY_ROUTES = ["/", "/livetv", "/library", "/search", "/epg", "/settings", "/favorites", "/watchlist", "/recently-added", "/movies", "/series"];

let installing: Promise<() => void> | null = null;

/** Where a tray route leads: null for an unknown or the current route. */
export function trayTarget(payload: unknown, currentPath: string): string | null {
  const route = String(payload ?? "").trim();
  if (!TRAY_ROUTES.includes(route)) {
    logger.warn("[qz:tray] unknown navigate route:", route);
    return null;
  }
  const here = currentPath.replace(/\/+$/, "") || "/";
  return route === here ? null : route;
}

export function initTrayListeners(): Promise<() => void> {
  if (!isDesktopApp()) return Promise.resolve(() => {});
  if (installing) return installing;
  installing = (async () => {
    void syncCloseToTray();
    const offNav = await listen<string>("qz:tray:navigate", (r) => {
      const to = trayTarget(r.payload, location.pathname);
      if (to) location.assign(to);
    });
    const offHidden = await listen<null>("qz:tray:hidden-to-tray", () => {
      try {
        if (localStorage.getItem("qz_tray_notice_shown") === "1") return;
        localStorage.setItem("qz_tray_notice_shown", "1");
      } catch {
        return;
      }
      void notifyDesktop({ title: t("tray.notice.title"), body: t("tray.notice.body") });
    });
    return () => {
      offNav();
      offHidden();
    };
  })().catch((e) => {
    logger.warn("[qz:tray] handler init failed:", e);
    installing = null;
    return () => {};
  });
  return installing;
}
