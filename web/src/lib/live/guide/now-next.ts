// Now and next of channels without guide data, from the operator portal's "/epg/now" route: asked
// in batches of at most 300 ids, cached per channel until its next programme boundary.
import { logger } from "../../core/logger";

export interface Slot {
  title: string;
  start: number;
  stop: number;
}

export interface NowNext<P> {
  current: P | null;
  next: P | null;
}

interface Entry {
  slots: Slot[];
  until: number;
}

export const NOW_NEXT_BATCH = 300;
export const NOW_NEXT_TTL_MS = 300_000;
export const NOW_NEXT_RETRY_MS = 60_000;

export interface NowNextDeps {
  now: () => number;
  /** One call of the route for these ids: its items, or a rejection. */
  ask: (ids: number[]) => Promise<unknown>;
  /** After each answered batch (the page repaints and dispatches "qz:epg-now"). */
  onBatch: () => void;
  /** Runs the flush once the current task has finished queueing. */
  defer: (fn: () => void) => void;
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function slotOf(v: unknown): Slot | null {
  if (!isObj(v) || typeof v.title !== "string" || !v.title) return null;
  const start = Date.parse(String(v.start ?? ""));
  const stop = Date.parse(String(v.end ?? ""));
  if (!Number.isFinite(start) || !Number.isFinite(stop)) return null;
  return { title: v.title, start, stop };
}

/** The earliest boundary ahead among the slots (a start still to come, else a stop). */
export function slotsUntil(slots: Slot[], now: number): number {
  let until = Infinity;
  for (const s of slots) {
    const boundary = s.start > now ? s.start : s.stop;
    if (boundary > now && boundary < until) until = boundary;
  }
  return Number.isFinite(until) ? until : now + NOW_NEXT_TTL_MS;
}

/** Current and next among programme-like slots at a moment. */
export function nowNextOf<P extends { start: number; stop: number }>(slots: readonly P[], now: number): NowNext<P> {
  const current = slots.find((s) => s.start <= now && now < s.stop) ?? null;
  const from = current ? current.stop : now;
  const next = slots.filter((s) => s.start >= from).sort((a, b) => a.start - b.start)[0] ?? null;
  return { current, next };
}

export class PortalNowNext {
  private entries = new Map<number, Entry>();
  private queued = new Set<number>();
  private asking = new Set<number>();
  private scheduled = false;
  private running = false;

  constructor(private deps: NowNextDeps) {}

  lookup(id: number): NowNext<Slot> {
    const now = this.deps.now();
    const entry = this.entries.get(id);
    if ((!entry || entry.until <= now) && !this.asking.has(id)) this.queue(id);
    return entry ? nowNextOf(entry.slots, now) : { current: null, next: null };
  }

  /** Forgets everything (another playlist). */
  clear(): void {
    this.entries.clear();
    this.queued.clear();
  }

  private queue(id: number): void {
    this.queued.add(id);
    if (this.scheduled || this.running) return;
    this.scheduled = true;
    this.deps.defer(() => {
      this.scheduled = false;
      void this.flush();
    });
  }

  private async flush(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      while (this.queued.size) {
        const ids = [...this.queued].slice(0, NOW_NEXT_BATCH);
        for (const id of ids) {
          this.queued.delete(id);
          this.asking.add(id);
        }
        await this.batch(ids);
        for (const id of ids) this.asking.delete(id);
        this.deps.onBatch();
      }
    } finally {
      this.running = false;
    }
  }

  private async batch(ids: number[]): Promise<void> {
    let items: unknown;
    try {
      items = await this.deps.ask(ids);
    } catch (e) {
      const retry = this.deps.now() + NOW_NEXT_RETRY_MS;
      for (const id of ids) this.entries.set(id, { slots: this.entries.get(id)?.slots ?? [], until: retry });
      logger.debug("[qz:livetv] now/next batch failed:", e instanceof Error ? e.message : String(e));
      return;
    }
    const now = this.deps.now();
    for (const id of ids) this.entries.set(id, { slots: [], until: now + NOW_NEXT_TTL_MS });
    for (const item of Array.isArray(items) ? items : []) {
      if (!isObj(item)) continue;
      const id = Number(item.id);
      if (!Number.isFinite(id)) continue;
      const slots = [slotOf(item.now), slotOf(item.next)].filter((s): s is Slot => !!s);
      this.entries.set(id, { slots, until: slotsUntil(slots, now) });
    }
  }
}
