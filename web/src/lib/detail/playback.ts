// Playing a film or an episode in place on a detail page: the address (a local copy, the portal's
// play session, or the built address across mirrors), the player mounted once per page, progress,
// failures and their messages, token renewal, and the takeover of audio this engine cannot decode.
import { logger } from "../core/logger";
import { t } from "../i18n";
import { getProgress, markCompleted, saveProgress, addRecent, getItemVideoScale, setItemVideoScale } from "../settings/prefs";
import { getVideoScale } from "../settings/settings";
import { toast } from "../ui/toast";
import { recordUsageEvent } from "../portal-services/usage";
import { notePlaybackStart } from "../portal-services/qoe";
import { forgetPlaySession, refreshPlaybackToken, requestPlaySession, type PlayGrant } from "../portal-services/play";
import { pushProgressSoon } from "../profiles/sync";
import { clearRichPresence, setRichPresence, type PresenceRequest } from "../desktop/presence";
import {
  armStartWatchdog,
  CONNECTION_LIMIT_EVENT,
  loadShaka,
  mountPlayer,
  PLAY_TOKEN_EXPIRED_EVENT,
  type PlayerHandle,
  type PlayerSource,
} from "../player/engine";
import { CONNECTION_LIMIT_REASON } from "../player/failures";
import { audioCodecLabel, audioCodecOfTrack, classifyStartFailure, isAudioDecodable, isHevcSupported, vodAudioFixTitles } from "../player/codec-rules";
import { isVodAudioRemuxAvailable, prepareVodProxy, type MkvSession } from "../player/proxy-clients";
import { createAudioTrackSwitcher, listAudioTracks, type AudioSwitcher, type AudioTrack } from "../player/audio-switch";
import { attachVideoScale, scaleModeLabelKey } from "../../components/player/video-scale";
import { createSleepTimer, sleepTimerLabel, type SleepTimer } from "../../components/player/sleep-timer";
import { createSubtitleDelayControl } from "../../components/player/subtitle-delay";
import { focusPlayerControls } from "../../components/player/remote-focus";
import { pictureInPictureAvailable, togglePictureInPicture } from "../../components/player/pip";
import { showScaleChip } from "../../components/player/chip";
import { detailDownloads } from "./downloads-slot";
import { mimeTypeForUrl } from "./format";
import { dismissConnectionLimitToast, showConnectionLimitToast, showPlaybackError } from "./messages";

export const RESUME_THRESHOLD_S = 10;
export const COMPLETION_SHARE = 0.95;
export const SAVE_EVERY_MS = 5_000;
const SCALE_CYCLE = ["fit", "zoom", "fill"] as const;

export interface PlayItem {
  kind: "movie" | "episode";
  /** The film id or the episode id. */
  id: string;
  /** Kind of the preference lists ("vod" or "series") and the title id they use. */
  listKind: "vod" | "series";
  titleId: string;
  progressKind: "vod" | "episode";
  name: string;
  logo: string | null;
  extras: Record<string, unknown>;
  /** Start in seconds given in the address (the reels, a deep link), or null. */
  addressStart: number | null;
  source: "detail" | "quick" | "episode";
  knownDurationSeconds: number;
  buildUrl: (() => Promise<string>) | null;
  presence: PresenceRequest;
}

export interface PlaybackHost {
  tag: string;
  playlistId(): string;
  playerSlot(): HTMLElement | null;
  showPlayer(on: boolean): void;
  /** The address had nothing to play. */
  noStream(item: PlayItem): void;
  /** A title ended (or errored within its last 30 s for episodes). */
  ended(item: PlayItem, suspended: boolean): void;
  onNextEpisode?: () => string | void | null;
  subtitleDialogId: string;
  /** Extra work after a failure (the series page treats late errors as an end). */
  beforeFailure?(item: PlayItem, position: number, duration: number): boolean;
}

function startPosition(playlistId: string, item: PlayItem): { start: number; suspend: boolean } {
  const p = getProgress(playlistId, item.progressKind, item.id);
  const pos = Number(p?.position) || 0;
  const dur = Number(p?.duration) || 0;
  const resume = p && !p.completed && pos > RESUME_THRESHOLD_S && (!dur || pos / dur < COMPLETION_SHARE) ? pos : 0;
  if (item.addressStart !== null && item.addressStart >= 0) return { start: item.addressStart, suspend: resume > 0 };
  return { start: resume, suspend: false };
}

/** Whether a stored position is offered as "continue": beyond the threshold and not completed. */
export function resumeOffered(playlistId: string, kind: string, id: string): number {
  const p = getProgress(playlistId, kind, id);
  const pos = Number(p?.position) || 0;
  return p && !p.completed && pos > RESUME_THRESHOLD_S ? pos : 0;
}

export function createDetailPlayback(host: PlaybackHost) {
  let handle: PlayerHandle | null = null;
  let mounting: Promise<PlayerHandle | null> | null = null;
  let generation = 0;
  let item: PlayItem | null = null;
  let grant: PlayGrant | null = null;
  let address: string | null = null;
  let mime = "video/mp4";
  let mkv: MkvSession | null = null;
  let switcher: AudioSwitcher | null = null;
  let makeSwitcher: ((list: AudioTrack[]) => AudioSwitcher) | null = null;
  let audioFixTried = false;
  let suspended = false;
  let lastSave = 0;
  let cancelWatchdog: (() => void) | null = null;
  let dismissSlow: (() => void) | null = null;
  let limitShownForPlay = false;
  let endedFor: string | null = null;
  const avoidEdge = new Map<string, string>();
  const scale = attachVideoScale(() => handle?.el() ?? null);
  const sleep: SleepTimer = createSleepTimer(() => {
    handle?.pause();
    showScaleChip(handle?.el() ?? null, t("player.sleep.paused"), 4_000);
  });
  const delay = createSubtitleDelayControl({ dialogId: host.subtitleDialogId, nudge: (s) => handle?.subtitleDelay(s) ?? null });
  const onKey = (e: KeyboardEvent) => handle && item && delay.handleKeydown(e);
  document.addEventListener("keydown", onKey);
  const onHidden = () => {
    if (document.visibilityState !== "hidden") return;
    saveNow();
    pushProgressSoon();
  };
  document.addEventListener("visibilitychange", onHidden);

  const key = (it: PlayItem) => `${it.kind}:${it.id}`;
  const current = (gen: number) => gen === generation && !!handle;

  const saveNow = () => {
    if (!item || !handle || suspended) return;
    const pos = handle.currentTime();
    if (pos < 1) return;
    saveProgress(host.playlistId(), item.progressKind, item.id, pos, handle.duration() || item.knownDurationSeconds, item.extras);
    lastSave = Date.now();
  };

  function applyScale(): void {
    if (!item) return;
    scale.apply(getItemVideoScale(host.playlistId(), item.listKind, item.titleId) ?? getVideoScale());
  }

  function cycleScale(): string {
    if (!item) return "";
    const now = getItemVideoScale(host.playlistId(), item.listKind, item.titleId) ?? getVideoScale();
    const i = SCALE_CYCLE.indexOf(now as (typeof SCALE_CYCLE)[number]);
    const next = SCALE_CYCLE[(i + 1) % SCALE_CYCLE.length];
    setItemVideoScale(host.playlistId(), item.listKind, item.titleId, next);
    applyScale();
    return t(scaleModeLabelKey(next));
  }

  async function ensureMounted(poster: string | null): Promise<PlayerHandle | null> {
    if (handle) return handle;
    mounting ??= (async () => {
      const slot = host.playerSlot();
      if (!slot) return null;
      const m = await mountPlayer(slot, {
        autoplay: false,
        poster: poster ?? undefined,
        fullscreenOnRotate: true,
        onCycleVideoScale: cycleScale,
        onNextEpisode: host.onNextEpisode,
        pictureInPicture: { run: () => void (handle && togglePictureInPicture(handle)), available: () => pictureInPictureAvailable(handle?.getMediaElement() ?? null) },
        subtitleDelay: { run: () => delay.open(), available: () => delay.available() },
        sleepTimer: { run: () => sleepTimerLabel(sleep.cycle()), available: () => true },
      });
      handle = m.handle;
      wire(m.handle);
      if (navigator.webdriver) (window as unknown as { __qzPlayer?: PlayerHandle }).__qzPlayer = m.handle;
      return m.handle;
    })().finally(() => (mounting = null));
    return mounting;
  }

  function wire(h: PlayerHandle): void {
    h.on(PLAY_TOKEN_EXPIRED_EVENT, ((e: CustomEvent<{ signed: boolean }>) => void renewToken(!!e.detail?.signed)) as EventListener);
    h.on(CONNECTION_LIMIT_EVENT, () => {
      if (item) forgetPlaySession(item.kind, item.id);
      if (limitShownForPlay) return;
      limitShownForPlay = true;
      showConnectionLimitToast(host.playlistId(), () => item && void play({ ...item }));
    });
    h.on("timeupdate", () => {
      detailDownloads()?.holdForPlayback();
      if (Date.now() - lastSave >= SAVE_EVERY_MS) saveNow();
    });
    const saveAndPush = () => {
      saveNow();
      pushProgressSoon();
    };
    h.on("pause", saveAndPush);
    h.on("seeked", saveAndPush);
    h.on("playing", () => {
      dismissSlow?.();
      dismissSlow = null;
    });
    h.on("ended", () => item && finish(item));
    h.on("error", () => void failed(generation, false));
  }

  function finish(it: PlayItem): void {
    if (endedFor === key(it)) return;
    endedFor = key(it);
    dismissSlow?.();
    recordUsageEvent("play_complete", { source: it.source, title: it.titleId });
    detailDownloads()?.releaseHold();
    if (!suspended) markCompleted(host.playlistId(), it.progressKind, it.id, { duration: handle?.duration() || it.knownDurationSeconds, ...it.extras });
    host.ended(it, suspended);
  }

  /** Film page: stop at the end when the sleep timer says so. */
  const stopsAtEnd = () => sleep.stopsAtEnd();

  async function resolveAddress(it: PlayItem, startSeconds: number): Promise<{ url: string; grant: PlayGrant | null } | null> {
    const pid = host.playlistId();
    const local = await detailDownloads()?.localPlaybackUrl(pid, it.progressKind, it.id);
    if (local) return { url: local, grant: null };
    const minValidMs = Math.max(0, it.knownDurationSeconds - startSeconds) * 1000;
    // The built address is made alongside the play session, so a title without one loses no time.
    const built = it.buildUrl ? it.buildUrl().catch(() => "") : Promise.resolve("");
    const g = await requestPlaySession(it.kind, it.id, { avoid: avoidEdge.get(key(it)) ?? null, minValidMs });
    if (g) return { url: g.url, grant: g };
    const url = await built;
    return url ? { url, grant: null } : null;
  }

  async function play(it: PlayItem): Promise<void> {
    performance.mark("qz:play:start");
    // The video library loads while the address is found.
    if (!handle) void loadShaka().catch(() => undefined);
    notePlaybackStart({ kind: it.kind, titleId: Number(it.titleId) || null, episodeId: it.kind === "episode" ? Number(it.id) || null : null });
    cancelWatchdog?.();
    cancelWatchdog = null;
    dismissSlow?.();
    dismissSlow = null;
    const gen = ++generation;
    const pid = host.playlistId();
    const { start, suspend } = startPosition(pid, it);
    // The player mounts while the address is found.
    const mounted = ensureMounted(it.logo).catch((e) => {
      logger.error(`${host.tag} player mount failed:`, e);
      return null;
    });
    const resolved = await resolveAddress(it, start);
    if (gen !== generation) return;
    performance.mark("qz:play:address");
    if (!resolved) {
      logger.warn(`${host.tag} no stream url`);
      host.noStream(it);
      return;
    }
    item = it;
    suspended = suspend;
    endedFor = null;
    limitShownForPlay = false;
    audioFixTried = false;
    grant = resolved.grant;
    detailDownloads()?.holdForPlayback();
    recordUsageEvent("play_start", { source: it.source, title: it.titleId });
    addRecent(pid, it.listKind, it.titleId, it.name, it.logo);
    host.showPlayer(true);
    const h = await mounted;
    if (gen !== generation) return;
    if (!h) {
      detailDownloads()?.releaseHold();
      toast({ title: t("detail.error.playbackFailed"), variant: "error", action: { label: t("common.retry"), onClick: () => void play(it) } });
      if (document.fullscreenElement) void document.exitFullscreen().catch(() => undefined);
      host.showPlayer(false);
      return;
    }
    performance.mark("qz:play:mounted");
    applyScale();
    focusPlayerControls(h.el());
    if (!document.documentElement.hasAttribute("data-tv") && !h.el().contains(document.activeElement)) h.el().focus({ preventScroll: true });
    address = resolved.url;
    mime = mimeTypeForUrl(address);
    const prepared = await prepareVodProxy(address);
    if (gen !== generation) {
      prepared.mkvSession?.stop();
      return;
    }
    mkv = prepared.mkvSession;
    switcher?.dispose();
    switcher = null;
    cancelWatchdog = armStartWatchdog(h, {
      slow: () => {
        if (gen === generation) dismissSlow = toast({ title: t("detail.slowStart"), duration: 60_000 });
      },
      giveUp: () => void failed(gen, true),
    });
    const source: PlayerSource = {
      src: prepared.playbackUrl,
      type: mime,
      subtitles: { sourceUrl: address, mkvSession: mkv },
      isLive: false,
      startTimeSeconds: start > 0 ? start : undefined,
      fallbackSrc: grant?.fallback ?? null,
    };
    // Only an episode (its audio source goes with it) and a title remembered for the remux wait
    // for the remux proxy's answer before the source is set; a film starts at once.
    const rememberedFix = vodAudioFixTitles.has(pid, key(it));
    const remuxCheck = isVodAudioRemuxAvailable();
    const remuxable = it.kind === "episode" || rememberedFix ? await remuxCheck : false;
    if (gen !== generation) return;
    let trackList: Promise<AudioTrack[]> | null = null;
    const tracks = () => (trackList ??= listAudioTracks(mkv, address!));
    makeSwitcher = (list: AudioTrack[]) =>
      createAudioTrackSwitcher({
        handle: h!,
        tracks: list,
        originalSrc: prepared.playbackUrl,
        originalMime: mime,
        originalSubtitles: source.subtitles,
        sourceUrl: address!,
        remuxInputUrl: mkv ? prepared.playbackUrl : null,
        getKnownDurationSeconds: () => h!.duration() || it.knownDurationSeconds,
      });
    const remembered = remuxable && rememberedFix;
    if (it.kind === "episode" && remuxable) {
      const list = await tracks();
      if (gen !== generation) return;
      if (list.length >= 2) {
        switcher = makeSwitcher!(list);
        source.audio = switcher.source;
      }
    }
    if (remembered) {
      // This title's audio did not decode here before: start it through the remux right away.
      const list = await tracks();
      if (gen !== generation) return;
      switcher ??= list.length ? makeSwitcher!(list) : null;
      h.currentTime(start);
      if (switcher && (await switcher.remuxTrack(list[0].id))) {
        logger.info(`${host.tag} starting through the remux proxy (its audio does not decode here)`);
        startPresence(it);
        return;
      }
    }
    performance.mark("qz:play:src");
    h.src(source);
    void h.play().catch(() => undefined);
    startPresence(it);
    void remuxCheck.then(async (ok) => {
      if (!ok || gen !== generation) return;
      const list = await tracks();
      if (gen !== generation || !list.length) return;
      if (it.kind === "movie" && list.length >= 2) switcher ??= makeSwitcher!(list);
      void checkAudio(gen, list);
    });
  }

  /**
   * The file's first audio track is the one this engine plays when it can decode it; when it
   * cannot, the engine drops it without a word and plays another track, or none. The remux
   * proxy then plays that track instead, its audio made AAC.
   */
  async function checkAudio(gen: number, list: AudioTrack[]): Promise<boolean> {
    const main = list[0];
    if (!main || isAudioDecodable(main.codec) || !handle) return false;
    return takeOver(gen, main, list);
  }

  async function takeOver(gen: number, main: AudioTrack, list: AudioTrack[]): Promise<boolean> {
    const audioCodec = audioCodecOfTrack(main.codec);
    if (!handle || !item || audioFixTried || gen !== generation) return false;
    const info = handle.codecInfo();
    const verdict = classifyStartFailure({ videoCodec: info.videoCodec, audioCodec, errorDetail: info.errorDetail, deviceHevc: isHevcSupported() });
    if (verdict.kind !== "audio") return false;
    audioFixTried = true;
    const at = handle.currentTime();
    logger.info(`${host.tag} start failure: ${verdict.kind} (${audioCodecLabel(audioCodec)}) - the remux proxy takes over at t=${Math.round(at)}s`);
    cancelWatchdog?.();
    switcher ??= makeSwitcher?.(list) ?? null;
    const ok = !!switcher && (await switcher.remuxTrack(main.id));
    if (ok && gen === generation) vodAudioFixTitles.add(host.playlistId(), key(item));
    if (ok) {
      cancelWatchdog = armStartWatchdog(handle, { slow: () => undefined, giveUp: () => void failed(gen, true) });
    }
    return ok;
  }

  async function failed(gen: number, gaveUp: boolean): Promise<void> {
    const h = handle;
    const it = item;
    if (!h || !it || gen !== generation) return;
    const detail = h.codecInfo().errorDetail;
    const pos = h.currentTime();
    const dur = h.duration() || it.knownDurationSeconds;
    // Audio the engine cannot decode: the remux proxy gets one chance before the failure shows.
    if (!audioFixTried && (await isVodAudioRemuxAvailable()) && address) {
      const list = await listAudioTracks(mkv, address);
      if (gen !== generation) return;
      if (list[0] && (await takeOver(gen, list[0], list))) return;
    }
    if (host.beforeFailure?.(it, pos, dur)) return;
    logger.warn(`${host.tag} playback failed`, { id: it.id, gaveUp, detail });
    cancelWatchdog?.();
    cancelWatchdog = null;
    dismissSlow?.();
    saveNow();
    h.reset(detail ?? (gaveUp ? "start_timeout" : undefined));
    detailDownloads()?.releaseHold();
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => undefined);
    host.showPlayer(false);
    if (grant) {
      forgetPlaySession(it.kind, it.id);
      if (detail !== CONNECTION_LIMIT_REASON && grant.edge) avoidEdge.set(key(it), grant.edge);
    }
    showPlaybackError(detail, { playlistId: host.playlistId(), gaveUp, busyShown: limitShownForPlay, retry: () => void play(it) });
  }

  async function renewToken(signed: boolean): Promise<void> {
    const it = item;
    const gen = generation;
    if (!it || !handle) return;
    let url: string | null = null;
    let fallback: string | null = null;
    if (signed) {
      const g = await requestPlaySession(it.kind, it.id, { refresh: true });
      if (g) {
        grant = g;
        url = g.url;
        fallback = g.fallback;
      }
    } else if ((await refreshPlaybackToken()) && it.buildUrl) url = (await it.buildUrl()) || null;
    if (gen !== generation || !handle) return;
    if (!url) {
      logger.warn(`${host.tag} the refused token could not be renewed`);
      void failed(gen, false);
      return;
    }
    address = url;
    handle.src({ src: url, type: mimeTypeForUrl(url), fallbackSrc: fallback, isLive: false, continuePlay: true });
  }

  function startPresence(it: PlayItem): void {
    void setRichPresence({ ...it.presence, playlistId: host.playlistId(), startTimestamp: Date.now() });
  }

  return {
    play,
    get handle() {
      return handle;
    },
    get item() {
      return item;
    },
    stopsAtEnd,
    saveNow,
    /** Stops everything the page started; the player goes with it. */
    async teardown(): Promise<void> {
      sleep.clear();
      generation++;
      cancelWatchdog?.();
      cancelWatchdog = null;
      dismissSlow?.();
      dismissConnectionLimitToast();
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("visibilitychange", onHidden);
      saveNow();
      const h = handle;
      handle = null;
      item = null;
      h?.pause();
      switcher?.dispose();
      switcher = null;
      scale.dispose();
      if (h) {
        detailDownloads()?.releaseHold();
        await h.dispose().catch(() => undefined);
      }
      void clearRichPresence();
    },
  };
}

export type DetailPlayback = ReturnType<typeof createDetailPlayback>;
