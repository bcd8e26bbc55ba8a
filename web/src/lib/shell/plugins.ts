// Typed wrappers of the shell's built-in plugins. Each checks for the shell first.
import { invoke, isShellApp, listen, type Unlisten } from "./bridge";

export const app = {
  name: () => invoke<string>("plugin:app|name"),
  version: () => invoke<string>("plugin:app|version"),
  identifier: () => invoke<string>("plugin:app|identifier"),
};

export type ResizeDirection =
  | "North" | "South" | "East" | "West" | "NorthEast" | "NorthWest" | "SouthEast" | "SouthWest";

export const appWindow = {
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  isFullscreen: () => invoke<boolean>("plugin:window|is_fullscreen"),
  minimize: () => invoke<null>("plugin:window|minimize"),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize"),
  close: () => invoke<null>("plugin:window|close"),
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
  startResizeDragging: (direction: ResizeDirection) =>
    invoke<null>("plugin:window|start_resize_dragging", { direction }),
  onResized: (handler: (size: { width: number; height: number }) => void): Promise<Unlisten> =>
    listen<{ width: number; height: number }>("window:resized", (r) => handler(r.payload)),
};

export type BaseDirectory = "appData" | "appLocalData" | "appConfig" | "appCache" | "appLog" | "temp" | "home";

export const path = {
  resolveDirectory: (directory: BaseDirectory) => invoke<string>("plugin:path|resolve_directory", { directory }),
};

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";

/** Writes one record to the native log; a no-op outside the shell. Callers redact first. */
export function nativeLog(level: LogLevel, message: string): Promise<void> {
  if (!isShellApp()) return Promise.resolve();
  return invoke<null>("plugin:log|log", { level, message }).then(
    () => undefined,
    () => undefined,
  );
}
