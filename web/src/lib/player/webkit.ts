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

/** Runs `fn` when the page is idle (2 s at most), or 200 ms later where idle callbacks do not exist. */
export function whenIdle(fn: () => void): void {
  const w = window as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number };
  if (typeof w.requestIdleCallback === "function") w.requestIdleCallback(fn, { timeout: 2_000 });
  else setTimeout(fn, 200);
}
