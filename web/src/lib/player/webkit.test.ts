import { afterEach, describe, expect, it, vi } from "vitest";
import { installSourceBufferAbortGuard, isLinuxWebKit, whenIdle } from "./webkit";

const GTK = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";

describe("WebKit on Linux", () => {
  it.each([
    [GTK, true],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36", false],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15", false],
    ["Mozilla/5.0 (Linux; Android 13) AppleWebKit/537.36", false],
  ])("%s → %s", (ua, yes) => expect(isLinuxWebKit(ua)).toBe(yes));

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
