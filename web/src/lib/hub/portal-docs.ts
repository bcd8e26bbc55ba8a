// Documents the hub keeps from the operator's portal in local storage, with their back-off: a
// failed fetch stores the cached content with a time that makes the next attempt due after
// retry-after (else 60 s) plus up to 30 s.
export const hubTiming = {
  now: (): number => Date.now(),
  random: (): number => Math.random(),
};

export function readDoc<T extends object>(key: string): T | null {
  try {
    const raw = localStorage.getItem(key);
    if (!raw) return null;
    const v = JSON.parse(raw);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as T) : null;
  } catch {
    return null;
  }
}

export function writeDoc(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    /* a full or missing store only costs a fetch next time */
  }
}

/** Whether a document stored at `at` is younger than `ttl`. */
export function isFresh(doc: { at?: unknown } | null, ttl: number): boolean {
  const at = Number(doc?.at);
  return Number.isFinite(at) && hubTiming.now() - at < ttl;
}

/** The `at` to store after a failure so that the next attempt falls due after the back-off. */
export function backoffAt(error: unknown, ttl: number): number {
  const retryAfter = Number((error as { retryAfter?: unknown } | null)?.retryAfter);
  const wait = (Number.isFinite(retryAfter) && retryAfter > 0 ? retryAfter * 1000 : 60_000) + Math.floor(hubTiming.random() * 30_000);
  return hubTiming.now() - ttl + wait;
}

const running = new Map<string, Promise<unknown>>();

/** One run of `fn` per key at a time: concurrent callers share it. */
export function single<T>(key: string, fn: () => Promise<T>): Promise<T> {
  const r = running.get(key) as Promise<T> | undefined;
  if (r) return r;
  const p = fn().finally(() => running.delete(key));
  running.set(key, p);
  return p;
}
