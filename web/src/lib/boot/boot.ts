// The layout's boot after the page is parsed: error reporting, languages, shared services, the
// splash, shortcuts, router hooks and the lazy start of spatial navigation.
import { navigate } from "astro:transitions/client";
import { initI18n, LOCALE_EVENT } from "../i18n";
import { logger } from "../core/logger";
import { initConnectivity } from "../ui/connectivity";
import { initUiSounds } from "../ui/sounds";
import { initHaptics } from "../ui/haptics";
import { runSplash } from "../ui/splash";
import { initRouterHooks } from "../ui/router-hooks";
import { initFocusGlide } from "../ui/focus-glide";
import { initKeyboardHelp } from "../ui/keyboard-help";
import { initTrayListeners } from "../ui/tray";
import { installBackHandling } from "../ui/back";
import { renderVersionBadge } from "../ui/version-badge";
import { initTitlebar, initResizeEdges } from "../ui/window-chrome";
import { initSpatialNavigationLazy } from "../nav/focus-sections";
import { initSidebar } from "./sidebar";
import { updateIdlePresence } from "./presence";
import { integration, integrations } from "./integrations";

declare global {
  interface Window {
    __qzBooted?: boolean;
    __qzTestHooks?: Record<string, () => Promise<unknown>>;
  }
}

function isLogin(path = location.pathname): boolean {
  return path === "/login" || path.startsWith("/login/");
}

async function optional(name: keyof typeof integrations): Promise<void> {
  try {
    const fn = (await integration(name)) as (() => unknown) | null;
    await fn?.();
  } catch (e) {
    logger.warn(`[qz:boot] ${name} failed:`, e);
  }
}

function installErrorReporting(): void {
  window.addEventListener("error", (e) => {
    const what = e.error ?? e.message ?? "?";
    const where = e.filename ? `at ${[e.filename, e.lineno, e.colno].join(":")}` : "";
    logger.error("[qz:uncaught]", what, ...(where ? [where] : []));
  });
  window.addEventListener("unhandledrejection", (e) => {
    const reason = e.reason;
    const text = reason instanceof Error ? reason.message : String(reason);
    if (/The resource id \d+ is invalid/.test(text)) return;
    logger.error("[qz:unhandled-rejection]", reason);
  });
}

function installShortcuts(): void {
  document.addEventListener("keydown", (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "k") {
      e.preventDefault();
      if (location.pathname === "/search" || location.pathname.startsWith("/search/")) {
        const input = document.querySelector<HTMLInputElement>('main input[type="search"]');
        input?.focus();
        input?.select();
      } else if (document.querySelector('meta[name="astro-view-transitions-enabled"]')) {
        void navigate("/search");
      } else {
        location.assign("/search");
      }
      return;
    }
    if (e.key === "Enter" && e.target instanceof HTMLInputElement && (e.target.type === "checkbox" || e.target.type === "radio")) {
      e.preventDefault();
      e.target.click();
    }
  });
}

/** Layout script 0: back handling and the version badge. */
export function bootChrome(): void {
  installBackHandling();
  void renderVersionBadge();
  initTitlebar();
  initResizeEdges();
  initSidebar();
}

/** Layout script 1: the rest of the boot; runs once per whole-document load. */
export function boot(): void {
  if (window.__qzBooted) return;
  window.__qzBooted = true;
  installErrorReporting();
  void initI18n();
  if (!isLogin()) void optional("initNotificationBadge");
  initConnectivity();
  initUiSounds();
  initHaptics();
  void optional("initProfileSync");
  void optional("watchDownloads");
  runSplash();
  console.info("%c∞ Plim TV", "color: oklch(0.78 0.15 330); font: 600 1rem/1 ui-sans-serif, system-ui;");
  if (!isLogin()) {
    void optional("injectExpirationDate");
    document.addEventListener("qz:active-changed", () => void optional("injectExpirationDate"));
    // Its line is built from a message and a date in the language's own format.
    document.addEventListener(LOCALE_EVENT, () => void optional("injectExpirationDate"));
  }
  installShortcuts();
  initRouterHooks();
  initFocusGlide();
  void optional("initFullscreenFocusRestore");
  initKeyboardHelp();
  void initTrayListeners();
  void optional("startRenderingTrialPrompt");
  void optional("initUpdates");
  void updateIdlePresence();
  document.addEventListener("qz:active-changed", () => void updateIdlePresence());
  // Under automation only: lets end-to-end tests reach the shared modules.
  if (navigator.webdriver) {
    window.__qzTestHooks = {
      prefs: () => import("../settings/prefs"),
      settings: () => import("../settings/settings"),
      i18n: () => import("../i18n"),
      toast: () => import("../ui/toast"),
      profileSync: () => import("../profiles/sync"),
    };
  }
  if (document.readyState === "complete") initSpatialNavigationLazy();
  else window.addEventListener("load", () => initSpatialNavigationLazy(), { once: true });
}
