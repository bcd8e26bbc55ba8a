// Clipboard text through the shell's plugin, else the browser's clipboard.
import { isShellApp } from "../shell/bridge";
import { logger } from "./logger";
import { loadClipboardPlugin } from "./shell-plugins";

function browserClipboard(): Clipboard | null {
  return typeof navigator !== "undefined" && navigator.clipboard ? navigator.clipboard : null;
}

export async function writeClipboardText(text: string): Promise<void> {
  if (isShellApp()) {
    try {
      const plugin = await loadClipboardPlugin();
      await plugin.writeText(text);
      return;
    } catch (e) {
      logger.warn("[qz:clipboard] shell clipboard write failed:", e);
    }
  }
  const cb = browserClipboard();
  if (cb && typeof cb.writeText === "function") return cb.writeText(text);
  throw new Error("clipboard write unavailable");
}

export function canReadClipboard(): boolean {
  if (isShellApp()) return true;
  const cb = browserClipboard();
  return !!cb && typeof cb.readText === "function";
}

export async function readClipboardText(): Promise<string> {
  if (isShellApp()) {
    try {
      const plugin = await loadClipboardPlugin();
      return (await plugin.readText()) ?? "";
    } catch (e) {
      logger.warn("[qz:clipboard] shell clipboard read failed:", e);
    }
  }
  const cb = browserClipboard();
  if (cb && typeof cb.readText === "function") return cb.readText();
  throw new Error("clipboard read unavailable");
}
