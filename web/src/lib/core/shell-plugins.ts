// Lazy, once-per-page handles on the page-side plugin wrappers (web/src/lib/shell/<plugin>.ts).
// Each loader resolves to a small interface of what this code uses, or rejects outside the shell
// or when the wrapper cannot load; callers then fall back to the browser's own facilities.
import { isShellApp } from "../shell/bridge";

type Module = Record<string, unknown>;
const wrappers: Record<string, () => Promise<Module>> = {
  http: () => import("../shell/http"),
  clipboard: () => import("../shell/clipboard"),
  store: () => import("../shell/store"),
  notification: () => import("../shell/notification"),
  opener: () => import("../shell/opener"),
};

function loadWrapper(name: string): Promise<Module> {
  if (!isShellApp()) return Promise.reject(new Error(`plugin-${name}: not inside the shell`));
  return wrappers[name]();
}

function fn<T>(mod: Module, ...names: string[]): T {
  for (const n of names) if (typeof mod[n] === "function") return mod[n] as T;
  throw new Error(`plugin binding lacks ${names[0]}`);
}

export interface HttpPlugin {
  fetch(url: string, init?: RequestInit): Promise<Response>;
  /** The body written to a file read from the app's scheme (see shell/http.ts). */
  fetchToFile(url: string, init: RequestInit & { maxBytes: number }): Promise<import("../shell/http").StagedResponse>;
}
export interface ClipboardPlugin {
  writeText(text: string): Promise<void>;
  readText(): Promise<string | null | undefined>;
}
export interface KeyValueStore {
  get<T = unknown>(key: string): Promise<T | null | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<unknown>;
  save(): Promise<void>;
}
export interface StorePlugin {
  load(path: string): Promise<KeyValueStore>;
}
export interface NotificationPlugin {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<string>;
  sendNotification(options: { title: string; body?: string; icon?: string; id?: number }): unknown;
}

export interface OpenerPlugin {
  openUrl(url: string): Promise<void>;
}

const cache = new Map<string, Promise<unknown>>();

function once<T>(name: string, build: (mod: Module) => T): Promise<T> {
  let p = cache.get(name) as Promise<T> | undefined;
  if (!p) {
    p = loadWrapper(name).then(build);
    cache.set(name, p);
  }
  return p;
}

export function loadHttpPlugin(): Promise<HttpPlugin> {
  return once("http", (m) => ({
    fetch: fn<HttpPlugin["fetch"]>(m, "fetch", "httpFetch"),
    fetchToFile: fn<HttpPlugin["fetchToFile"]>(m, "fetchToFile"),
  }));
}

export function loadClipboardPlugin(): Promise<ClipboardPlugin> {
  return once("clipboard", (m) => ({
    writeText: fn<ClipboardPlugin["writeText"]>(m, "writeText"),
    readText: fn<ClipboardPlugin["readText"]>(m, "readText"),
  }));
}

export function loadStorePlugin(): Promise<StorePlugin> {
  return once("store", (m) => {
    const Store = m.Store as { load?: (path: string) => Promise<KeyValueStore> } | undefined;
    if (!Store || typeof Store.load !== "function") throw new Error("plugin binding lacks Store.load");
    return { load: (path: string) => Store.load!(path) };
  });
}

export function loadNotificationPlugin(): Promise<NotificationPlugin> {
  return once("notification", (m) => ({
    isPermissionGranted: fn<NotificationPlugin["isPermissionGranted"]>(m, "isPermissionGranted"),
    requestPermission: fn<NotificationPlugin["requestPermission"]>(m, "requestPermission"),
    sendNotification: fn<NotificationPlugin["sendNotification"]>(m, "sendNotification"),
  }));
}

/** Test hook: forget loaded handles. */
export function __resetShellPluginsForTests(): void {
  cache.clear();
}

export function loadOpenerPlugin(): Promise<OpenerPlugin> {
  return once("opener", (m) => ({ openUrl: fn<OpenerPlugin["openUrl"]>(m, "openUrl") }));
}
