// User-timing measures around the costly steps of loading the catalogue ("qz:…" names), read by
// the benchmark and visible in the inspector's timeline.

export function measureSince(name: string, start: number): void {
  try {
    performance.measure(name, { start, end: performance.now() });
  } catch {
    /* no user timing here */
  }
}

/**
 * Steps that another thread timed (a worker's {step: ms}, in the order they ran, the last ending
 * now) as measures "<prefix><step><suffix>" on this page's timeline.
 */
export function measureSteps(prefix: string, steps: Record<string, number> | undefined, suffix = ""): void {
  if (!steps) return;
  let end = now();
  for (const [step, ms] of Object.entries(steps).reverse()) {
    try {
      performance.measure(`${prefix}${step}${suffix}`, { start: end - ms, end });
    } catch {
      /* no user timing here */
    }
    end -= ms;
  }
}

export function now(): number {
  try {
    return performance.now();
  } catch {
    return Date.now();
  }
}

export async function timed<T>(name: string, fn: () => Promise<T> | T): Promise<T> {
  const start = now();
  try {
    return await fn();
  } finally {
    measureSince(name, start);
  }
}

export function timedSync<T>(name: string, fn: () => T): T {
  const start = now();
  try {
    return fn();
  } finally {
    measureSince(name, start);
  }
}
