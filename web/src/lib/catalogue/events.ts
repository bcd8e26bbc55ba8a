// Document events of the catalogue and the byte-progress reporter (one dispatch per frame and kind).
import {
  CATALOG_KINDS,
  CATALOG_WARMED_EVENT,
  CATALOG_WARMING_BYTES_EVENT,
  CATALOG_WARMING_PROGRESS_EVENT,
  CATALOG_WARMING_START_EVENT,
  type CatalogKind,
} from "./kinds";

export function dispatch(name: string, detail: unknown): void {
  try {
    if (typeof document !== "undefined") document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    /* a listener's failure is its own */
  }
}

export function dispatchWarmingStart(playlistId: string): void {
  dispatch(CATALOG_WARMING_START_EVENT, { playlistId, kinds: [...CATALOG_KINDS] });
}

export type ProgressStatus =
  | { status: "done"; count: number }
  | { status: "error"; error: string }
  | { status: "pending" };

export function dispatchProgress(playlistId: string, kind: CatalogKind, status: ProgressStatus): void {
  dispatch(CATALOG_WARMING_PROGRESS_EVENT, { playlistId, kind, ...status });
}

export function dispatchWarmed(playlistId: string, errors: Record<string, string>): void {
  dispatch(CATALOG_WARMED_EVENT, { playlistId, errors });
}

export function dispatchBytes(playlistId: string, kind: CatalogKind, bytes: number, total: number): void {
  dispatch(CATALOG_WARMING_BYTES_EVENT, { playlistId, kind, bytes, total });
}

const nextFrame: (fn: () => void) => void = (fn) => {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => fn());
  else setTimeout(fn, 16);
};

const reporters = new Map<string, (bytes: number, total: number) => void>();

/** A reporter for one (entry, kind): keeps the last figures and dispatches them on the next frame. */
export function bytesReporter(playlistId: string, kind: CatalogKind): (bytes: number, total: number) => void {
  const key = `${playlistId}\u0000${kind}`;
  let r = reporters.get(key);
  if (r) return r;
  let last: [number, number] = [0, 0];
  let pending = false;
  r = (bytes, total) => {
    last = [bytes, total];
    if (pending) return;
    pending = true;
    nextFrame(() => {
      pending = false;
      dispatchBytes(playlistId, kind, last[0], last[1]);
    });
  };
  reporters.set(key, r);
  return r;
}
