// Settings the page writes itself (no module owns them): subtitle comfort, text size, the
// channel column width and the live page's guide default. Each is set on the root element at
// once, so the change shows without a reload, and stored; the default value removes the key.
import { readSetting as read, writeSetting as write } from "../settings/settings";

export const SUB_SETTINGS = {
  qz_sub_size: { attr: "data-sub-size", values: ["s", "m", "l", "xl"], fallback: "m" },
  qz_sub_bg: { attr: "data-sub-bg", values: ["none", "box"], fallback: "none" },
  qz_sub_pos: { attr: "data-sub-pos", values: ["low", "high"], fallback: "low" },
} as const;
export type SubKey = keyof typeof SUB_SETTINGS;

const FONT_SCALE_ANIMATION_MS = 420;
export const CHANNELS_W_DEFAULT = 28;

const root = () => document.documentElement;

export function readSub(key: SubKey): string {
  const s = SUB_SETTINGS[key];
  const v = read(key);
  return v !== null && (s.values as readonly string[]).includes(v) ? v : s.fallback;
}

export function writeSub(key: SubKey, value: string): void {
  const s = SUB_SETTINGS[key];
  const v = (s.values as readonly string[]).includes(value) ? value : s.fallback;
  if (v === s.fallback) {
    root().removeAttribute(s.attr);
    write(key, null);
  } else {
    root().setAttribute(s.attr, v);
    write(key, v);
  }
}

/** The stored text size when it lies within 0.75 to 2, else 1. */
export function readFontScale(): number {
  const n = Number(read("qz_font_scale"));
  return read("qz_font_scale") !== null && Number.isFinite(n) && n >= 0.75 && n <= 2 ? n : 1;
}

/** Sets the root's scale (animated unless reduced motion is asked) and stores it; 1 removes the key. */
export function writeFontScale(value: number | string, schedule: (fn: () => void, ms: number) => void = (fn, ms) => setTimeout(fn, ms)): void {
  const n = Number(value);
  if (!Number.isFinite(n) || String(value).trim() === "") return;
  const r = root();
  if (!matchMedia("(prefers-reduced-motion: reduce)").matches) {
    r.classList.add("qz-fontscale-animating");
    schedule(() => r.classList.remove("qz-fontscale-animating"), FONT_SCALE_ANIMATION_MS);
  }
  r.style.setProperty("--qz-font-scale", String(n));
  write("qz_font_scale", n === 1 ? null : String(n));
}

/** The stored channel column width when it lies within 18 to 60 rem, else 28. */
export function readChannelsWidth(): number {
  const v = read("qz_channels_w");
  const n = Number(v);
  return v !== null && Number.isFinite(n) && n >= 18 && n <= 60 ? n : CHANNELS_W_DEFAULT;
}

export function writeChannelsWidth(value: number | string): void {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return;
  root().style.setProperty("--qz-channels-w", `${n}rem`);
  write("qz_channels_w", n === CHANNELS_W_DEFAULT ? null : String(n));
}

/** Whether the live page opens with its guide shown (on unless "false"). */
export function readGuideDefault(): boolean {
  return read("qz_epg_open_default") !== "false";
}

/** Stores the default and drops the live page's own last choice, so the default applies. */
export function writeGuideDefault(on: boolean): void {
  write("qz_epg_open_default", on ? "true" : "false");
  write("qz_epg_visible", null);
}
