// Hands the catalogue modules to the layout's boot and to the account code: the warm-up on idle,
// the notification badge, the cache behind the account seam, and the neighbours the account
// pages call (local playlist texts, guide clearing, playlist health, catalogue refresh).
import { wire } from "../core/registry";
import "./cache";

wire({
  features: {
    warmupActive: async () => {
      const { warmupActive } = await import("./loader");
      return () => warmupActive();
    },
    initNotificationBadge: async () => (await import("../portal-services/badge")).initNotificationBadge,
  },
  setLocalContent: async (id, text) => (await import("../playlists/local-content")).setLocalContent(id, text),
  clearEpgCache: async (id) => (await import("../guide/guide")).clearEpgCache(id),
  getPlaylistHealth: async (id) => (await import("../portal-services/health")).getPlaylistHealth(id),
  refreshPlaylistHealth: async (id, creds) => (await import("../portal-services/health")).refreshPlaylistHealth(id, creds),
  warmupActive: async (id, options) => (await import("./loader")).warmupActive(id, options),
  loadWarmupDriver: () => import("../warmup/driver"),
});

// Under automation only: lets end-to-end tests and benchmarks reach the catalogue modules.
// Added after the layout's boot has set its own hooks.
if (typeof navigator !== "undefined" && navigator.webdriver && typeof window !== "undefined") setTimeout(() => {
  const w = window as unknown as { __qzTestHooks?: Record<string, unknown> };
  w.__qzTestHooks = {
    ...(w.__qzTestHooks ?? {}),
    catalogCache: () => import("./cache"),
    catalogLoader: () => import("./loader"),
    panelSync: () => import("./panel-sync"),
    guide: () => import("../guide/guide"),
    playlists: () => import("../playlists/index"),
    portalServices: () => import("../portal-services/index"),
    warmupDriver: () => import("../warmup/driver"),
    creds: () => import("../accounts/creds"),
  };
}, 0);
