// Device-wide settings and the two per-profile playback choices, kept in local storage. Getters
// never throw and always give a valid value; setters store, then announce the change.
import { invoke, isShellApp } from "../shell/bridge";
import { logger } from "../core/logger";
import { profileScopedKey } from "../core/profile";
import { toastError } from "../ui/toast";
import { t } from "../i18n";

export { getUserAgent, getNetworkTimeoutSeconds } from "../core/net-settings";

export const SETTINGS_CHANGED_EVENT = "qz:settings-changed";
export const PROFILE_SETTINGS_CHANGED_EVENT = "qz:profile-settings-changed";
export const VIDEO_SCALE_CHANGED_EVENT = "qz:video-scale-changed";
export const MONO_AUDIO_CHANGED_EVENT = "qz:mono-audio-changed";
export const CLOSE_TO_TRAY_CHANGED_EVENT = "qz:close-to-tray-changed";
export const ANDROID_NATIVE_PLAYER_CHANGED_EVENT = "qz:android-native-player-changed";
export const PERF_MODE_CHANGED_EVENT = "qz:perf-mode-changed";
export const PROGRESS_RETENTION_CHANGED_EVENT = "qz:progress-retention-changed";
export const TV_OVERSCAN_CHANGED_EVENT = "qz:tv-overscan-changed";
export const UI_SOUNDS_CHANGED_EVENT = "qz:ui-sounds-changed";
export const HAPTICS_CHANGED_EVENT = "qz:haptics-changed";
export const AUDIO_TRANSCODE_AUTO_CHANGED_EVENT = "qz:audio-transcode-auto-changed";
export const VIDEO_QUALITY_AUTO = "auto";

export const VIDEO_SCALE_MODES = ["fit", "fill", "zoom", "16:9", "4:3"] as const;
export type VideoScaleMode = (typeof VIDEO_SCALE_MODES)[number];

export function normalizeVideoScale(mode: unknown): VideoScaleMode {
  return (VIDEO_SCALE_MODES as readonly unknown[]).includes(mode) ? (mode as VideoScaleMode) : "fit";
}

/** The stored text of a setting, or null when absent or unreadable. */
function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores a non-empty text, removes the key for an empty one; failures are logged, not thrown. */
function write(key: string, value: string | null): void {
  try {
    if (value === null || value === "") localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch (e) {
    logger.error("[qz:settings] localStorage write failed for", key, e);
  }
}

/** For the settings the settings page stores itself (no reader here): the same read and write. */
export { read as readSetting, write as writeSetting };

function fire(name: string, detail?: unknown): void {
  if (typeof document === "undefined") return;
  document.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

function root(): HTMLElement | null {
  return typeof document !== "undefined" ? document.documentElement : null;
}

// Performance mode
export function isPerfMode(): boolean {
  return read("qz_perf_mode") === "1";
}
export function setPerfMode(on: boolean): void {
  // Off is stored too: an absent key would let the next start switch it on again on a TV.
  write("qz_perf_mode", on ? "1" : "0");
  if (on) root()?.setAttribute("data-perf-mode", "on");
  else root()?.removeAttribute("data-perf-mode");
  fire(PERF_MODE_CHANGED_EVENT, { value: !!on });
}

// Progress retention
const RETENTIONS = [30, 90, 180, 0];
export function getProgressRetentionDays(): number {
  const v = read("qz_progress_retention_days");
  return v !== null && ["30", "180", "0"].includes(v) ? Number(v) : 90;
}
export function setProgressRetentionDays(days: number): void {
  const d = RETENTIONS.includes(Number(days)) ? Number(days) : 90;
  write("qz_progress_retention_days", d === 90 ? null : String(d));
  fire(PROGRESS_RETENTION_CHANGED_EVENT, { value: d });
}

// Converter path
export function getFfmpegPath(): string {
  return (read("qz_ffmpeg_path") ?? "").trim();
}
export function setFfmpegPath(path: string): void {
  write("qz_ffmpeg_path", String(path ?? "").trim());
  fire(SETTINGS_CHANGED_EVENT, { key: "ffmpegPath" });
}

// Close to tray
export function isCloseToTrayEnabled(): boolean {
  return read("qz_close_to_tray") !== "0";
}

/** Tells the native core; true when it accepted (or there is nothing to tell). */
export async function pushCloseToTray(on: boolean): Promise<boolean> {
  if (!isShellApp() || /android/i.test(navigator.userAgent)) return true;
  try {
    await invoke("set_close_to_tray", { enabled: !!on });
    return true;
  } catch (e) {
    logger.error("[qz:settings] set_close_to_tray failed:", e);
    return false;
  }
}

export async function setCloseToTrayEnabled(on: boolean): Promise<void> {
  write("qz_close_to_tray", on ? null : "0");
  fire(CLOSE_TO_TRAY_CHANGED_EVENT, { value: !!on });
  const ok = await pushCloseToTray(!!on);
  if (!ok) {
    write("qz_close_to_tray", on ? "0" : null);
    fire(CLOSE_TO_TRAY_CHANGED_EVENT, { value: !on });
    toastError(t("settings.trayToggleFailed"));
  }
}

export function syncCloseToTray(): Promise<boolean> {
  return pushCloseToTray(isCloseToTrayEnabled());
}

// TV overscan
function overscanValue(v: unknown): number {
  const n = typeof v === "number" ? v : Number(v);
  if (!Number.isFinite(n) || n < 0 || (typeof v === "string" && v.trim() === "")) return 0;
  return Math.min(8, n);
}
export function getTvOverscan(): number {
  const v = read("qz_tv_overscan");
  if (v === null) return 0;
  const n = Number(v);
  return v.trim() !== "" && Number.isFinite(n) && n >= 0 && n <= 8 ? n : 0;
}
export function setTvOverscan(percent: number): void {
  const n = overscanValue(percent);
  write("qz_tv_overscan", String(n));
  const r = root();
  if (r) {
    if (n > 0) {
      r.style.setProperty("--qz-tv-overscan", String(n));
      r.setAttribute("data-tv-overscan", "");
    } else {
      r.style.removeProperty("--qz-tv-overscan");
      r.removeAttribute("data-tv-overscan");
    }
  }
  fire(TV_OVERSCAN_CHANGED_EVENT, { value: n });
}

// Android native player (kept for the stored value; no effect on this platform)
export function isAndroidNativePlayerEnabled(): boolean {
  return read("qz_android_native_player") === "1";
}
export function setAndroidNativePlayerEnabled(on: boolean): void {
  write("qz_android_native_player", on ? "1" : null);
  fire(ANDROID_NATIVE_PLAYER_CHANGED_EVENT, { value: !!on });
}

// Video scale
export function getVideoScale(): VideoScaleMode {
  return normalizeVideoScale(read("qz_video_scale"));
}
export function setVideoScale(mode: string): void {
  const m = normalizeVideoScale(mode);
  write("qz_video_scale", m);
  fire(VIDEO_SCALE_CHANGED_EVENT, { value: m });
}

// Interface sounds
function prefersReducedMotion(): boolean {
  try {
    return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}
export function isUiSoundsEnabled(): boolean {
  const v = read("qz_ui_sounds");
  if (v === "1") return true;
  if (v === "0") return false;
  return !prefersReducedMotion();
}
export function setUiSoundsEnabled(on: boolean): void {
  write("qz_ui_sounds", on ? "1" : "0");
  fire(UI_SOUNDS_CHANGED_EVENT, { value: !!on });
}

// Touch feedback
export function isHapticsEnabled(): boolean {
  return read("qz_haptics") !== "0";
}
export function setHapticsEnabled(on: boolean): void {
  write("qz_haptics", on ? null : "0");
  fire(HAPTICS_CHANGED_EVENT, { value: !!on });
}

// Mono audio
export function isMonoAudio(): boolean {
  return read("qz_mono_audio") === "1";
}
export function setMonoAudio(on: boolean): void {
  write("qz_mono_audio", on ? "1" : null);
  fire(MONO_AUDIO_CHANGED_EVENT, { value: !!on });
}

// Automatic audio transcoding
export function isAudioTranscodeAuto(): boolean {
  return read("qz_audio_transcode_auto") !== "0";
}
export function setAudioTranscodeAuto(on: boolean): void {
  write("qz_audio_transcode_auto", on ? "1" : "0");
  fire(AUDIO_TRANSCODE_AUTO_CHANGED_EVENT, { value: !!on });
}

// Presence
export function getPresenceMutedPlaylists(): Set<string> {
  try {
    const v = JSON.parse(read("qz_discord_muted") ?? "null");
    return Array.isArray(v) ? new Set(v.map((x) => String(x))) : new Set();
  } catch {
    return new Set();
  }
}
export function isPresenceAllowed(playlistId?: string | null): boolean {
  return !playlistId || !getPresenceMutedPlaylists().has(String(playlistId));
}
// The chat-client application of the program; empty while none is registered, which keeps
// presence off unless the user names an application id.
const BUILT_IN_PRESENCE_CLIENT_ID = "";
export function getPresenceClientId(): string {
  return (read("qz_discord_client_id") ?? "").trim() || BUILT_IN_PRESENCE_CLIENT_ID;
}

// Silent installation of updates: on unless "0".
export function isAutoUpdateEnabled(): boolean {
  return read("qz_auto_update") !== "0";
}

// Per-profile playback choices
export function getVideoQuality(): string {
  const v = (read(profileScopedKey("qz_video_quality")) ?? "").trim();
  if (!v || v === VIDEO_QUALITY_AUTO) return VIDEO_QUALITY_AUTO;
  const n = parseInt(v, 10);
  return Number.isFinite(n) && n > 0 ? String(n) : VIDEO_QUALITY_AUTO;
}
export function setVideoQuality(value: string | number): void {
  write(profileScopedKey("qz_video_quality"), value === VIDEO_QUALITY_AUTO ? VIDEO_QUALITY_AUTO : String(value));
  fire(PROFILE_SETTINGS_CHANGED_EVENT);
}

export function getSubtitleLanguage(): string {
  return read(profileScopedKey("qz_subtitle_lang_v2")) || "ar";
}
export function setSubtitleLanguage(code: string): void {
  write(profileScopedKey("qz_subtitle_lang_v2"), String(code ?? "").toLowerCase() || "ar");
  fire(PROFILE_SETTINGS_CHANGED_EVENT);
}

// The obsolete global subtitle key goes when the module loads.
try {
  localStorage.removeItem("qz_subtitle_lang");
} catch {
  /* storage unavailable */
}
