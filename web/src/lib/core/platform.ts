// Where the page runs: inside the desktop shell or a plain browser, which OS, which device.
import { isShellApp } from "../shell/bridge";
import { loadOpenerPlugin } from "./shell-plugins";

function ua(): string {
  return typeof navigator !== "undefined" ? navigator.userAgent || "" : "";
}

export function isAndroid(): boolean {
  return /android/i.test(ua());
}

/** iPhone, iPad, iPod, or iPadOS posing as a Macintosh with touch points. */
export function isIOS(): boolean {
  const u = ua().toLowerCase();
  if (/iphone|ipad|ipod/.test(u)) return true;
  return u.includes("macintosh") && typeof navigator !== "undefined" && (navigator.maxTouchPoints ?? 0) > 1;
}

/** Inside the shell on a desktop system. */
export function isDesktopApp(): boolean {
  return isShellApp() && !isAndroid() && !isIOS();
}

/** Opens an address in the system browser (a new window outside the shell). */
export async function openExternalUrl(url: string): Promise<void> {
  if (isShellApp()) {
    try {
      await (await loadOpenerPlugin()).openUrl(url);
      return;
    } catch {
      /* fall back to a new window */
    }
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
