// Desktop notifications: the shell's notification plugin, else the browser's Notification.
import { isShellApp } from "../shell/bridge";
import { logger } from "../core/logger";
import { loadNotificationPlugin } from "../core/shell-plugins";

let permission: Promise<boolean> | null = null;

function browserNotify(title: string, body: string, icon?: string): void {
  try {
    if (typeof Notification !== "undefined" && Notification.permission === "granted") new Notification(title, { body, icon });
  } catch {
    /* not available */
  }
}

function askPermission(): Promise<boolean> {
  if (permission) return permission;
  permission = (async () => {
    if (isShellApp()) {
      try {
        const n = await loadNotificationPlugin();
        if (await n.isPermissionGranted()) return true;
        return (await n.requestPermission()) === "granted";
      } catch (e) {
        logger.warn("[qz:notify] permission check failed:", e);
        return false;
      }
    }
    if (typeof Notification === "undefined") return false;
    if (Notification.permission === "granted") return true;
    if (Notification.permission === "denied") return false;
    try {
      return (await Notification.requestPermission()) === "granted";
    } catch {
      return false;
    }
  })();
  return permission;
}

export async function notifyDesktop(opts: { title: string; body: string; icon?: string; id?: number }): Promise<void> {
  if (!(await askPermission())) return;
  if (isShellApp()) {
    try {
      const n = await loadNotificationPlugin();
      const payload: { title: string; body: string; icon?: string; id?: number } = { title: opts.title, body: opts.body };
      if (opts.icon) payload.icon = opts.icon;
      if (opts.id !== undefined) payload.id = opts.id;
      await n.sendNotification(payload);
      return;
    } catch (e) {
      logger.warn("[qz:notify] shell notification failed:", e);
    }
  }
  browserNotify(opts.title, opts.body, opts.icon);
}
