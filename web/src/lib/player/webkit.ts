// Facts of the WebKit engine on Linux that the player works around, and small platform fallbacks.

/** WebKit on Linux (the desktop shell's engine): an AppleWebKit agent on X11/Linux, not Chrome or Android. */
export function isLinuxWebKit(ua: string = typeof navigator !== "undefined" ? navigator.userAgent : ""): boolean {
  return /AppleWebKit/.test(ua) && /Linux|X11/.test(ua) && !/Chrome|Chromium|Android/.test(ua);
}

let abortGuard = false;

/**
 * On this engine SourceBuffer.abort() on an idle buffer after the init segment makes later appends
 * buffer nothing (HLS stops after a few seconds). The guard lets abort run only while the buffer is
 * updating, which is the one case where it has work to do. Installed before the video library loads.
 */
export function installSourceBufferAbortGuard(ua?: string): boolean {
  if (abortGuard || !isLinuxWebKit(ua) || typeof SourceBuffer === "undefined") return abortGuard;
  const proto = SourceBuffer.prototype;
  const abort = proto.abort;
  proto.abort = function guardedAbort(this: SourceBuffer) {
    if (this.updating) abort.call(this);
  };
  abortGuard = true;
  return true;
}

/**
 * On this engine, reading a media element's `seekable` before it has metadata ends a progressive
 * file at once (its duration collapses to the current position and playback stops). The video
 * library's controls read it several times a second, so the element answers empty ranges until
 * it has metadata, as the standard says it would.
 */
export function guardEarlySeekable(video: HTMLMediaElement, ua?: string): boolean {
  if (!isLinuxWebKit(ua)) return false;
  const native = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "seekable");
  if (!native?.get) return false;
  const empty = document.createElement("video").buffered;
  Object.defineProperty(video, "seekable", {
    configurable: true,
    get: () => (video.readyState === 0 ? empty : native.get!.call(video)),
  });
  return true;
}

/**
 * The video library's stall breaker seeks 0.1 s forward when the clock has not moved for a second
 * although the position is buffered, up to three times. Under load this engine can take longer than
 * that to show a film's first picture, and a seek issued while the previous one is still pending
 * never completes here: the element stays seeking, with metadata only, for good (films sat at 0.3 s
 * with all of their data buffered). The engine plays through buffered data by itself, so the
 * breaker is left off on it.
 */
export function stallBreakerSafe(ua?: string): boolean {
  return !isLinuxWebKit(ua);
}

/** Runs `fn` when the page is idle (2 s at most), or 200 ms later where idle callbacks do not exist. */
export function whenIdle(fn: () => void): void {
  const w = window as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number };
  if (typeof w.requestIdleCallback === "function") w.requestIdleCallback(fn, { timeout: 2_000 });
  else setTimeout(fn, 200);
}
