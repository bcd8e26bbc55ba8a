// Usage counting: a local queue of small events, sent to the portal in batches of 50 when the
// page is visible and nothing plays, at most once every five minutes.
import { isKidsProfileActive } from "../core/profile";
import { panelApi, type PanelError } from "../portal/api";
import { getDeviceId } from "../portal/device";

export const EVENTS_KEY = "qz_events";
export const EVENTS_OFF_KEY = "qz_events_off";
export const EVENTS_SENT_KEY = "qz_events_sent";
export const MAX_QUEUED = 300;
export const BATCH = 50;
export const MIN_DELAY_MS = 10_000;
export const SEND_GAP_MS = 300_000;

export interface UsageEvent {
  name: string;
  at: number;
  props?: Record<string, string | number>;
}

export const usageTiming = {
  now: (): number => Date.now(),
  setTimeout: (fn: () => void, ms: number): unknown => setTimeout(fn, ms),
};

const PROP_TEXT = /^[A-Za-z0-9_:.-]{1,40}$/;

function queue(): UsageEvent[] {
  try {
    const v = JSON.parse(localStorage.getItem(EVENTS_KEY) ?? "[]");
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

function storeQueue(list: UsageEvent[]): void {
  try {
    if (list.length) localStorage.setItem(EVENTS_KEY, JSON.stringify(list.slice(-MAX_QUEUED)));
    else localStorage.removeItem(EVENTS_KEY);
  } catch {
    /* ignored */
  }
}

export function usageEventsEnabled(): boolean {
  try {
    return localStorage.getItem(EVENTS_OFF_KEY) !== "1";
  } catch {
    return false;
  }
}

export function setUsageEventsEnabled(on: boolean): void {
  try {
    if (on) localStorage.removeItem(EVENTS_OFF_KEY);
    else {
      localStorage.setItem(EVENTS_OFF_KEY, "1");
      localStorage.removeItem(EVENTS_KEY);
    }
  } catch {
    /* ignored */
  }
}

export function filterProps(props: unknown): Record<string, string | number> | undefined {
  if (!props || typeof props !== "object") return undefined;
  const out: Record<string, string | number> = {};
  for (const [k, v] of Object.entries(props)) {
    if ((typeof v === "number" && Number.isFinite(v)) || (typeof v === "string" && PROP_TEXT.test(v))) out[k] = v;
  }
  return Object.keys(out).length ? out : undefined;
}

let timer: unknown = null;
let sending = false;

function lastAttempt(): number {
  try {
    return Number(localStorage.getItem(EVENTS_SENT_KEY)) || 0;
  } catch {
    return 0;
  }
}

function schedule(): void {
  if (timer !== null) return;
  const now = usageTiming.now();
  const delay = Math.max(MIN_DELAY_MS, lastAttempt() + SEND_GAP_MS - now);
  timer = usageTiming.setTimeout(() => {
    timer = null;
    void sendUsageEvents();
  }, delay);
}

function somethingPlays(): boolean {
  try {
    return [...document.querySelectorAll("video")].some((v) => !v.paused && !v.ended);
  } catch {
    return false;
  }
}

export function recordUsageEvent(name: string, props?: Record<string, unknown>): void {
  if (!usageEventsEnabled() || isKidsProfileActive()) return;
  const event: UsageEvent = { name, at: Math.floor(usageTiming.now() / 1000) };
  const p = filterProps(props);
  if (p) event.props = p;
  storeQueue([...queue(), event]);
  schedule();
}

/** One send: the first 50 queued events (kept on failure, dropped on success or a 400). */
export async function sendUsageEvents(): Promise<void> {
  if (sending || !usageEventsEnabled()) return;
  const q = queue();
  if (!q.length) return;
  if ((typeof document !== "undefined" && document.visibilityState === "hidden") || somethingPlays()) {
    schedule();
    return;
  }
  sending = true;
  const batch = q.slice(0, BATCH);
  try {
    await panelApi("/events", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ deviceId: getDeviceId(), events: batch }) });
    storeQueue(queue().slice(batch.length));
  } catch (e) {
    if ((e as PanelError)?.status === 400) storeQueue(queue().slice(batch.length));
  } finally {
    sending = false;
    try {
      localStorage.setItem(EVENTS_SENT_KEY, String(usageTiming.now()));
    } catch {
      /* ignored */
    }
  }
  if (queue().length) schedule();
}

/** Test hook. */
export function __resetUsageForTests(): void {
  timer = null;
  sending = false;
}
