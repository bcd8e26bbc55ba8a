// Everything one visit of a page installs (listeners, timers, frames, observers), taken down
// together when the visit ends, so nothing of it outlives the page across router swaps.

type Cleanup = () => void;

export class Visit {
  private cleanups = new Set<Cleanup>();
  private done = false;

  get ended(): boolean {
    return this.done;
  }

  /** Runs `fn` when the visit ends (at once when it already has). */
  add(fn: Cleanup): void {
    if (this.done) fn();
    else this.cleanups.add(fn);
  }

  on(target: EventTarget, type: string, fn: EventListener, options?: AddEventListenerOptions | boolean): void {
    target.addEventListener(type, fn, options);
    this.add(() => target.removeEventListener(type, fn, options));
  }

  timeout(fn: () => void, ms: number): () => void {
    const cancel = () => {
      clearTimeout(handle);
      this.cleanups.delete(cancel);
    };
    const handle = setTimeout(() => {
      this.cleanups.delete(cancel);
      fn();
    }, ms);
    this.add(cancel);
    return cancel;
  }

  frame(fn: () => void): () => void {
    const cancel = () => {
      cancelAnimationFrame(handle);
      this.cleanups.delete(cancel);
    };
    const handle = requestAnimationFrame(() => {
      this.cleanups.delete(cancel);
      fn();
    });
    this.add(cancel);
    return cancel;
  }

  observe<T extends { disconnect(): void }>(observer: T): T {
    this.add(() => observer.disconnect());
    return observer;
  }

  end(): void {
    if (this.done) return;
    this.done = true;
    const all = [...this.cleanups];
    this.cleanups.clear();
    for (const fn of all) {
      try {
        fn();
      } catch {
        /* one failing cleanup must not keep the others */
      }
    }
  }
}
