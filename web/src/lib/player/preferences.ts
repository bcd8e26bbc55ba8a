// How the viewer's preferences shape playback: the picture-size ceiling (screen and profile
// quality), the profile's subtitle language, tracking the viewer's own choices back into the
// profile, and the checks while a source plays (statistics, a title without sound).
import { logger } from "../core/logger";
import { t } from "../i18n";
import {
  getSubtitleLanguage,
  getVideoQuality,
  setSubtitleLanguage,
  setVideoQuality,
  VIDEO_QUALITY_AUTO,
} from "../settings/settings";
import { toastWarn } from "../ui/toast";
import { normalizeLanguageCode } from "./languages";
import { isLoopback, type EngineCore } from "./engine-state";

export const STATS_EVERY_MS = 10_000;
export const NO_AUDIO_CHECK_MS = 8_000;
export const BANDWIDTH_HEADROOM = 0.85;
export const UPSWITCH_BUFFER_S = 15;
export const UPSWITCH_SAFE_MARGIN_S = 10;
export const PHONE_QUALITY_CAP = 720;
export const SMALL_TOUCH_SIDE = 600;
export const BANDWIDTH_KEY_PREFIX = "qz_abr_bandwidth:";

// ---- the applying-preferences mark: the engine's own track changes are not the viewer's choice --

let applying = false;
export function whileApplyingPreferences(fn: () => void): void {
  applying = true;
  try {
    fn();
  } finally {
    setTimeout(() => (applying = false), 0);
  }
}
export const isApplyingPreferences = () => applying;

// ---- bandwidth memory -------------------------------------------------------------------------

function connectionType(): string {
  const c = (navigator as Navigator & { connection?: { type?: string } }).connection;
  return c?.type || "any";
}

export function rememberedBandwidth(): number {
  try {
    const n = Number(localStorage.getItem(BANDWIDTH_KEY_PREFIX + connectionType()));
    return Number.isFinite(n) && n > 0 ? n : 0;
  } catch {
    return 0;
  }
}

function rememberBandwidth(bps: number): void {
  if (!(bps > 0)) return;
  try {
    localStorage.setItem(BANDWIDTH_KEY_PREFIX + connectionType(), String(Math.round(bps)));
  } catch {
    /* ignored */
  }
}

// ---- quality ceiling --------------------------------------------------------------------------

type Variant = { id: number; active: boolean; height?: number | null; width?: number | null; bandwidth: number; language?: string };

function variants(E: EngineCore): Variant[] {
  try {
    return E.player.getVariantTracks() as Variant[];
  } catch {
    return [];
  }
}

export function qualityRestrictions(o: {
  screenW: number;
  screenH: number;
  ratio: number;
  coarse: boolean;
  windowMinSide: number;
  fullscreen: boolean;
  cap: number | null;
}): { maxWidth: number; maxHeight: number } {
  const long = Math.max(o.screenW, o.screenH) * o.ratio;
  const short = Math.min(o.screenW, o.screenH) * o.ratio;
  const cap = o.cap ?? Infinity;
  const smallTouch = o.coarse && o.windowMinSide < SMALL_TOUCH_SIDE && !o.fullscreen;
  if (smallTouch) return { maxWidth: Infinity, maxHeight: Math.min(PHONE_QUALITY_CAP, cap) };
  return { maxWidth: long, maxHeight: Math.min(short, cap) };
}

export function applyQualityCeiling(E: EngineCore): void {
  const s = E.s;
  if (s.ceilingLifted || E.disposed) return;
  const q = getVideoQuality();
  const capLines = q !== VIDEO_QUALITY_AUTO && Number(q) > 0 ? Number(q) : null;
  const r = qualityRestrictions({
    screenW: screen.width || window.innerWidth,
    screenH: screen.height || window.innerHeight,
    ratio: window.devicePixelRatio || 1,
    coarse: matchMedia?.("(pointer: coarse)").matches ?? false,
    windowMinSide: Math.min(window.innerWidth, window.innerHeight),
    fullscreen: !!document.fullscreenElement,
    cap: capLines,
  });
  const before = s.maxHeight;
  s.maxHeight = r.maxHeight;
  try {
    E.player.configure({ restrictions: { maxWidth: r.maxWidth, maxHeight: r.maxHeight } });
  } catch {
    return;
  }
  if (r.maxHeight > before) upSwitch(E);
}

function selectClearing(E: EngineCore, v: Variant): void {
  const ahead = bufferAhead(E);
  try {
    E.player.selectVariantTrack(v, ahead > UPSWITCH_BUFFER_S, UPSWITCH_SAFE_MARGIN_S);
  } catch (e) {
    logger.warn("[qz:player] variant switch failed:", e);
  }
}

function upSwitch(E: EngineCore): void {
  let abrOn = false;
  try {
    abrOn = !!E.player.getConfiguration().abr.enabled;
  } catch {
    return;
  }
  if (!abrOn) return;
  const list = variants(E);
  const active = list.find((v) => v.active);
  if (!active) return;
  const budget = BANDWIDTH_HEADROOM * (Number(E.player.getBandwidthEstimate?.()) || 0);
  const { maxWidth, maxHeight } = E.player.getConfiguration().restrictions;
  const fit = list
    .filter((v) => v.language === active.language && (v.height ?? 0) <= maxHeight && (v.width ?? 0) <= maxWidth && v.bandwidth <= budget)
    .sort((a, b) => (b.height ?? 0) - (a.height ?? 0))[0];
  if (!fit || (fit.height ?? 0) <= (active.height ?? 0)) return;
  logger.info(`[qz:player] ceiling raised - up to ${fit.height}p now`);
  whileApplyingPreferences(() => selectClearing(E, fit));
}

export function bufferAhead(E: EngineCore): number {
  const b = E.video.buffered;
  const t0 = E.video.currentTime;
  for (let i = 0; i < b.length; i++) if (b.start(i) <= t0 + 0.1 && b.end(i) > t0) return b.end(i) - t0;
  return 0;
}

// ---- subtitle preference and the viewer's choices ---------------------------------------------

type TextTrack = { id: number; active: boolean; language: string };

/** Applies the profile's subtitle language to the library's text tracks; true once done. */
export function applySubtitlePreference(E: EngineCore): boolean {
  const pref = getSubtitleLanguage();
  let tracks: TextTrack[] = [];
  try {
    tracks = E.player.getTextTracks();
  } catch {
    return false;
  }
  if (typeof E.player.selectTextTrack !== "function") {
    logger.warn("[qz:player] no usable API to select a subtitle track on this Shaka build");
    return true;
  }
  if (pref === "off") {
    if (tracks.some((t0) => t0.active)) whileApplyingPreferences(() => E.player.selectTextTrack(null));
    return true;
  }
  const want = normalizeLanguageCode(pref);
  const track = tracks.find((t0) => normalizeLanguageCode(t0.language) === want);
  if (!track) return false;
  whileApplyingPreferences(() => E.player.selectTextTrack(track));
  logger.info(`[qz:player] subtitles on by preference: ${track.language}`);
  return true;
}

/** Installs the choice tracking once at mount; it acts only for the loaded library source. */
export function trackViewerChoices(E: EngineCore): void {
  const p = E.player;
  p.addEventListener("abrstatuschanged", (e: Event & { newStatus?: boolean }) => {
    if (applying || !E.s.loadedUrl) return;
    if (e.newStatus) setVideoQuality(VIDEO_QUALITY_AUTO);
    else {
      const h = variants(E).find((v) => v.active)?.height ?? 0;
      if (h > 0) setVideoQuality(h);
    }
  });
  p.addEventListener("textchanged", () => {
    if (applying || !E.s.loadedUrl) return;
    let tracks: TextTrack[] = [];
    try {
      tracks = p.getTextTracks();
    } catch {
      return;
    }
    const active = tracks.find((t0) => t0.active);
    if (active?.language) setSubtitleLanguage(normalizeLanguageCode(active.language));
    else if (!active && E.s.textWasActive && tracks.length) setSubtitleLanguage("off");
    E.s.textWasActive = !!active;
  });
  p.addEventListener("trackschanged", () => {
    if (E.s.loadedUrl && !E.s.subtitlePrefApplied) E.s.subtitlePrefApplied = applySubtitlePreference(E);
  });
  const noteBitrate = () => {
    const v = variants(E).find((x) => x.active);
    if (v?.bandwidth) E.report?.noteBitrate(Math.round(v.bandwidth / 1000));
  };
  let lastHeight = 0;
  p.addEventListener("adaptation", () => {
    noteBitrate();
    const active = variants(E).find((v) => v.active);
    const height = active?.height ?? 0;
    const before = lastHeight;
    lastHeight = height;
    // The library went up on its own with old, lower pictures buffered ahead: replace them now.
    if (!active || applying || !before || height <= before || bufferAhead(E) <= UPSWITCH_BUFFER_S) return;
    logger.info(`[qz:player] up to ${height}p - replacing the buffered ${before}p`);
    whileApplyingPreferences(() => selectClearing(E, active));
  });
  p.addEventListener("variantchanged", noteBitrate);
  p.addEventListener("loaded", noteBitrate);
}

// ---- checks while playing ---------------------------------------------------------------------

export function stopChecks(E: EngineCore): void {
  if (E.timers.stats) clearInterval(E.timers.stats);
  if (E.timers.noAudio) clearTimeout(E.timers.noAudio);
  E.timers.stats = null;
  E.timers.noAudio = null;
}

const num = (v: unknown, digits = 0) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(digits) : "?");

export function startChecks(E: EngineCore, url: string): void {
  stopChecks(E);
  E.timers.stats = setInterval(() => {
    if (!E.isCurrent(url)) return;
    let st: Record<string, number> = {};
    try {
      st = E.player.getStats();
    } catch {
      /* none */
    }
    if (!isLoopback(url)) rememberBandwidth(st.estimatedBandwidth);
    const q = (E.video as HTMLVideoElement & { getVideoPlaybackQuality?: () => { droppedVideoFrames: number } }).getVideoPlaybackQuality?.();
    logger.info(
      `[qz:player] stats t=${Math.floor(E.video.currentTime)}s buf=${bufferAhead(E).toFixed(1)}s bw=${num(st.estimatedBandwidth / 1000)}kbps stream=${num(st.streamBandwidth / 1000)}kbps stalls=${num(st.stallsDetected)} rebufs=${num(st.bufferingTime, 1)}s dropped=${num(q?.droppedVideoFrames)} paused=${E.video.paused}`,
    );
  }, STATS_EVERY_MS);

  // The decoded-byte counters do not exist on every engine (not on WebKitGTK): then no check runs.
  const v = E.video as HTMLVideoElement & { webkitAudioDecodedByteCount?: number; webkitVideoDecodedByteCount?: number };
  if (typeof v.webkitAudioDecodedByteCount !== "number") return;
  const startAt = v.currentTime;
  E.timers.noAudio = setTimeout(() => {
    if (!E.isCurrent(url) || v.paused || v.muted || v.currentTime - startAt < 3) return;
    if (v.webkitAudioDecodedByteCount === 0 && (v.webkitVideoDecodedByteCount ?? 0) > 0) {
      logger.warn("[qz:player] the picture plays but no audio has decoded - the title has no sound track");
      toastWarn(t("player.noAudio"), { duration: 8_000 });
    }
  }, NO_AUDIO_CHECK_MS);
}
