// Desktop notifications through the shell (the desktop's notification service).
import { invoke } from "./bridge";

export type Permission = "granted" | "denied";

export interface NotificationOptions {
  title: string;
  body?: string;
  /** An icon name or an absolute file path. */
  icon?: string;
  /** Ties a later notification or cancel() to this one. */
  id?: number;
}

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>("plugin:notification|is_permission_granted");
}

export function requestPermission(): Promise<Permission> {
  return invoke<Permission>("plugin:notification|request_permission");
}

export async function sendNotification(options: NotificationOptions | string): Promise<void> {
  const o = typeof options === "string" ? { title: options } : options;
  await invoke("plugin:notification|notify", { ...o });
}

/** Shows the notification at `at` (at once when that has passed); it lives while the program runs. */
export async function scheduleNotification(options: NotificationOptions & { id: number }, at: Date | number): Promise<void> {
  const when = typeof at === "number" ? at : at.getTime();
  await invoke("plugin:notification|notify", { ...options, at: when });
}

/** Cancels scheduled notifications by id; resolves how many were still pending. */
export function cancel(ids: number[]): Promise<number> {
  return invoke<number>("plugin:notification|cancel", { ids });
}

export interface PendingNotification {
  id: number;
  title: string;
  body: string;
  at: number;
}

export function pending(): Promise<PendingNotification[]> {
  return invoke<PendingNotification[]>("plugin:notification|get_pending");
}
