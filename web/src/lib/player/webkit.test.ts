import { afterEach, describe, expect, it, vi } from "vitest";
import { guardEarlySeekable, installSourceBufferAbortGuard, isLinuxWebKit, stallBreakerSafe, whenIdle } from "./webkit";

const GTK = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";

describe("WebKit on Linux", () => {
  it.each([
    [GTK, true],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36", false],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15", false],
    ["Mozilla/5.0 (Linux; Android 13) AppleWebKit/537.36", false],
  ])("%s → %s", (ua, yes) => {
    expect(isLinuxWebKit(ua)).toBe(yes);
    // The library's stall breaker wedges a slow start here (seek while seeking): off on this engine only.
    expect(stallBreakerSafe(ua)).toBe(!yes);
  });

  it("lets SourceBuffer.abort run only while the buffer is updating", () => {
    const calls: boolean[] = [];
    class FakeSourceBuffer {
      updating = false;
      abort() {
        calls.push(this.updating);
      }
    }
    vi.stubGlobal("SourceBuffer", FakeSourceBuffer);
    expect(installSourceBufferAbortGuard(GTK)).toBe(true);
    const sb = new FakeSourceBuffer();
    sb.abort();
    sb.updating = true;
    sb.abort();
    expect(calls).toEqual([true]);
    vi.unstubAllGlobals();
  });
});

describe("guardEarlySeekable", () => {
  it("answers empty ranges until the element has metadata", () => {
    const v = document.createElement("video");
    const native = vi.fn(() => ({ length: 1 }));
    const proto = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "seekable");
    Object.defineProperty(HTMLMediaElement.prototype, "seekable", { configurable: true, get: native });
    try {
      expect(guardEarlySeekable(v, GTK)).toBe(true);
      expect(v.seekable.length).toBe(0);
      expect(native).not.toHaveBeenCalled();
      Object.defineProperty(v, "readyState", { value: 1 });
      expect(v.seekable.length).toBe(1);
      expect(guardEarlySeekable(document.createElement("video"), "Mozilla/5.0 (Windows NT 10.0) Chrome/120")).toBe(false);
    } finally {
      if (proto) Object.defineProperty(HTMLMediaElement.prototype, "seekable", proto);
    }
  });
});

describe("whenIdle", () => {
  afterEach(() => vi.useRealTimers());
  it("falls back to a 200 ms timer without idle callbacks", () => {
    vi.useFakeTimers();
    const w = window as unknown as { requestIdleCallback?: unknown };
    const saved = w.requestIdleCallback;
    delete w.requestIdleCallback;
    const fn = vi.fn();
    whenIdle(fn);
    vi.advanceTimersByTime(199);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledOnce();
    if (saved) w.requestIdleCallback = saved;
  });
});
