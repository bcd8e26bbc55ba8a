// Touch feedback through a host bridge or the vibration API.
import { isHapticsEnabled } from "../settings/settings";

type HapticKind = "confirm" | "tick";
interface HostHaptics {
  perform(kind: HapticKind): void;
}

function hostBridge(): HostHaptics | null {
  const h = (window as unknown as { QzHaptics?: HostHaptics }).QzHaptics;
  return h && typeof h.perform === "function" ? h : null;
}

/** A host haptics bridge, or the vibration API on a touch device. */
export function hapticsSupported(): boolean {
  if (hostBridge()) return true;
  const touch = "ontouchstart" in window || matchMedia("(pointer: coarse)").matches;
  return typeof navigator.vibrate === "function" && touch;
}

export function haptic(kind: HapticKind): void {
  if (!isHapticsEnabled() || !hapticsSupported()) return;
  const host = hostBridge();
  if (host) host.perform(kind);
  else navigator.vibrate(kind === "confirm" ? 20 : 10);
}

let installed = false;

export function initHaptics(): void {
  if (installed) return;
  installed = true;
  let lastTouch = -Infinity;
  const mark = (e: PointerEvent) => {
    if (e.pointerType === "touch") lastTouch = performance.now();
  };
  document.addEventListener("pointerdown", mark, true);
  document.addEventListener("pointerup", mark, true);
  const recent = () => performance.now() - lastTouch < 200;
  document.addEventListener("qz:favorites-changed", (e) => {
    if ((e as CustomEvent).detail?.isFav === true && recent()) haptic("confirm");
  });
  document.addEventListener("qz:watchlist-changed", (e) => {
    if ((e as CustomEvent).detail?.onWatchlist === true && recent()) haptic("tick");
  });
}
