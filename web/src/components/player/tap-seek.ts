// Double-tap seeking on touch screens: the left third goes back, the right third forward, 10 s a tap.
import { t } from "../../lib/i18n";
import { showScaleChip } from "./chip";

export const TAP_SEEK_SECONDS = 10;
export const DOUBLE_TAP_MS = 350;
export const TAP_BADGE_MS = 700;
export const TAP_HINT_KEY = "qz_hint_tap_seek";

const IGNORED = ".shaka-bottom-controls, .shaka-settings-menu, .shaka-overflow-menu, button, input";

export function bindTapSeek(container: HTMLElement, video: HTMLVideoElement, now: () => number = Date.now): () => void {
  let last: { side: "back" | "forward" | null; at: number } | null = null;
  let total = 0;
  let badge: HTMLElement | null = null;
  let badgeTimer: ReturnType<typeof setTimeout> | null = null;

  const onTouchEnd = (e: TouchEvent) => {
    if (e.touches.length) return;
    const target = e.target as Element | null;
    if (target?.closest?.(IGNORED)) {
      last = null;
      return;
    }
    const touch = e.changedTouches[0];
    const box = container.getBoundingClientRect();
    const x = (touch?.clientX ?? 0) - box.left;
    const side = x < box.width / 3 ? "back" : x > (box.width * 2) / 3 ? "forward" : null;
    const at = now();
    const double = side !== null && last?.side === side && at - last.at < DOUBLE_TAP_MS;
    last = { side, at };
    if (!double) {
      total = 0;
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    const seekable = video.seekable;
    if (seekable.length) {
      const lo = seekable.start(0);
      const hi = seekable.end(seekable.length - 1) - 1;
      const step = side === "back" ? -TAP_SEEK_SECONDS : TAP_SEEK_SECONDS;
      video.currentTime = Math.min(Math.max(video.currentTime + step, lo), Math.max(lo, hi));
    }
    total += TAP_SEEK_SECONDS;
    if (!badge) {
      badge = document.createElement("div");
      badge.className = "qz-tap-seek";
    }
    badge.dataset.side = side!;
    badge.textContent = `${side === "back" ? "\u2212" : "+"}${total}`;
    if (!badge.isConnected) container.appendChild(badge);
    if (badgeTimer) clearTimeout(badgeTimer);
    badgeTimer = setTimeout(() => badge?.remove(), TAP_BADGE_MS);
  };

  const onPlaying = () => {
    if (!Number.isFinite(video.duration)) return;
    try {
      if (localStorage.getItem(TAP_HINT_KEY)) return;
      localStorage.setItem(TAP_HINT_KEY, "1");
    } catch {
      return;
    }
    showScaleChip(container, t("player.hint.tapSeek", { n: TAP_SEEK_SECONDS }), 4_000);
  };

  container.addEventListener("touchend", onTouchEnd, { capture: true, passive: false });
  video.addEventListener("playing", onPlaying, { once: true });
  return () => {
    container.removeEventListener("touchend", onTouchEnd, { capture: true });
    video.removeEventListener("playing", onPlaying);
    if (badgeTimer) clearTimeout(badgeTimer);
    badge?.remove();
  };
}
