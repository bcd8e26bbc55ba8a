// The catalogue-warming strip's state, kept apart from its rendering: it follows the four
// catalogue events (from the native driver or the loader's own path), decides when the strip
// shows and hides, animates the finished counts and gives each kind its readout.
import {
  CATALOG_KINDS,
  CATALOG_WARMED_EVENT,
  CATALOG_WARMING_BYTES_EVENT,
  CATALOG_WARMING_PROGRESS_EVENT,
  CATALOG_WARMING_START_EVENT,
  type CatalogKind,
} from "../catalogue/kinds";

export const SHOW_DELAY_MS = 150;
export const HIDE_DELAY_MS = 420;
export const COUNT_ANIMATION_MS = 720;

export type KindState = "pending" | "done" | "error";

export interface KindView {
  state: KindState;
  count: number;
  /** The count as shown while it runs up to `count`. */
  shown: number;
  bytes: number;
  total: number;
}

export interface IndicatorView {
  visible: boolean;
  kinds: Record<CatalogKind, KindView>;
}

const MB = 1_048_576;

/** What a kind shows beside its label. */
export function readout(k: KindView, formatCount: (n: number) => string = (n) => new Intl.NumberFormat().format(n)): string {
  if (k.state === "done") return formatCount(k.shown);
  if (k.state === "error") return "!";
  if (k.total > 0 && k.bytes > 0) return `${Math.min(99, Math.floor((k.bytes / k.total) * 100))}%`;
  if (k.bytes > 0) return k.bytes < MB ? `${(k.bytes / 1024).toFixed(0)} KB` : `${(k.bytes / MB).toFixed(1)} MB`;
  return "";
}

/** Overall progress from 0 to 1: a third per kind, settled kinds whole, the others by their bytes. */
export function progressOf(view: IndicatorView): number {
  let p = 0;
  for (const kind of CATALOG_KINDS) {
    const k = view.kinds[kind];
    if (k.state !== "pending") p += 1 / 3;
    else if (k.bytes > 0 && k.total > 0) p += Math.min(1, k.bytes / k.total) / 3;
  }
  return p;
}

export const settledCount = (view: IndicatorView) => CATALOG_KINDS.filter((k) => view.kinds[k].state !== "pending").length;
export const anyError = (view: IndicatorView) => CATALOG_KINDS.some((k) => view.kinds[k].state === "error");

/** Timers and frames of the model; tests replace them. */
export interface IndicatorClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(h: unknown): void;
  frame(fn: () => void): void;
  reducedMotion(): boolean;
}

export const browserClock: IndicatorClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  frame: (fn) => requestAnimationFrame(() => fn()),
  reducedMotion: () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches,
};

const freshKind = (): KindView => ({ state: "pending", count: 0, shown: 0, bytes: 0, total: 0 });
const freshKinds = () => Object.fromEntries(CATALOG_KINDS.map((k) => [k, freshKind()])) as Record<CatalogKind, KindView>;
const isKind = (k: unknown): k is CatalogKind => typeof k === "string" && (CATALOG_KINDS as readonly string[]).includes(k);

export interface IndicatorModel {
  view(): IndicatorView;
  /** Retries a kind in error through the given call (the loader's retry). */
  retry(kind: CatalogKind, call: (kind: CatalogKind) => Promise<unknown>): Promise<void>;
  dismiss(): void;
  /** Removes the listeners and timers. */
  stop(): void;
}

/** Starts following the catalogue events on `target`; `onChange` gets each new view. */
export function createIndicatorModel(onChange: (v: IndicatorView) => void, clock: IndicatorClock = browserClock, target: EventTarget = document): IndicatorModel {
  let visible = false;
  let warmed = false;
  let kinds = freshKinds();
  let showTimer: unknown = null;
  let hideTimer: unknown = null;
  const runs = new Map<CatalogKind, number>();

  const view = (): IndicatorView => ({ visible, kinds });
  const changed = () => onChange(view());
  const setKind = (kind: CatalogKind, patch: Partial<KindView>) => {
    kinds = { ...kinds, [kind]: { ...kinds[kind], ...patch } };
  };
  const clearHide = () => {
    if (hideTimer !== null) clock.clearTimeout(hideTimer);
    hideTimer = null;
  };
  const hideLater = () => {
    clearHide();
    hideTimer = clock.setTimeout(() => {
      hideTimer = null;
      visible = false;
      changed();
    }, HIDE_DELAY_MS);
  };
  const show = () => {
    clearHide();
    visible = true;
  };

  const animateCount = (kind: CatalogKind, to: number) => {
    const run = (runs.get(kind) ?? 0) + 1;
    runs.set(kind, run);
    const from = kinds[kind].shown;
    if (to <= 0 || clock.reducedMotion()) return setKind(kind, { shown: Math.max(0, to) });
    const start = clock.now();
    const step = () => {
      if (runs.get(kind) !== run) return;
      const f = Math.min(1, (clock.now() - start) / COUNT_ANIMATION_MS);
      const eased = f >= 1 ? 1 : 1 - 2 ** (-10 * f);
      setKind(kind, { shown: Math.round(from + (to - from) * eased) });
      changed();
      if (f < 1) clock.frame(step);
    };
    clock.frame(step);
  };

  const onStart = () => {
    warmed = false;
    runs.clear();
    kinds = freshKinds();
    if (showTimer !== null) clock.clearTimeout(showTimer);
    showTimer = clock.setTimeout(() => {
      showTimer = null;
      if (!warmed) {
        show();
        changed();
      }
    }, SHOW_DELAY_MS);
    changed();
  };

  const onProgress = (e: Event) => {
    const d = (e as CustomEvent).detail as { kind?: unknown; status?: unknown; count?: unknown } | null;
    if (!d || !isKind(d.kind)) return;
    const state: KindState = d.status === "done" ? "done" : d.status === "error" ? "error" : "pending";
    setKind(d.kind, { state });
    const count = Number(d.count);
    if (state === "done" && d.count !== null && Number.isFinite(count)) {
      setKind(d.kind, { count });
      animateCount(d.kind, count);
    }
    changed();
  };

  const onBytes = (e: Event) => {
    const d = (e as CustomEvent).detail as { kind?: unknown; bytes?: unknown; total?: unknown } | null;
    if (!d || !isKind(d.kind)) return;
    const bytes = typeof d.bytes === "number" && Number.isFinite(d.bytes) ? d.bytes : Number(d.bytes) || 0;
    const total = typeof d.total === "number" && Number.isFinite(d.total) && d.total > 0 ? d.total : kinds[d.kind].total;
    setKind(d.kind, { bytes, total });
    changed();
  };

  const onWarmed = () => {
    warmed = true;
    if (showTimer !== null) {
      clock.clearTimeout(showTimer);
      showTimer = null;
      if (anyError(view())) show();
    } else if (anyError(view())) {
      show();
    } else if (visible) {
      hideLater();
    }
    changed();
  };

  const listeners: [string, (e: Event) => void][] = [
    [CATALOG_WARMING_START_EVENT, onStart],
    [CATALOG_WARMING_PROGRESS_EVENT, onProgress],
    [CATALOG_WARMING_BYTES_EVENT, onBytes],
    [CATALOG_WARMED_EVENT, onWarmed],
  ];
  for (const [name, fn] of listeners) target.addEventListener(name, fn);

  return {
    view,
    async retry(kind, call) {
      setKind(kind, { state: "pending", bytes: 0, total: 0 });
      changed();
      try {
        await call(kind);
        if (kinds[kind].state === "pending") setKind(kind, { state: "error" });
      } catch {
        setKind(kind, { state: "error" });
      }
      if (CATALOG_KINDS.every((k) => kinds[k].state === "done")) hideLater();
      changed();
    },
    dismiss() {
      clearHide();
      visible = false;
      changed();
    },
    stop() {
      for (const [name, fn] of listeners) target.removeEventListener(name, fn);
      if (showTimer !== null) clock.clearTimeout(showTimer);
      clearHide();
      runs.clear();
    },
  };
}
