// Audio tracks of on-demand files and the switcher that plays another track through the native
// remux proxy: the file is remuxed (or its audio transcoded) from the current position and played
// as MPEG-TS on the title's timeline; a failed remux returns to the original audio.
import { logger } from "../core/logger";
import { splitUrlCredentials } from "../core/url-credentials";
import { t } from "../i18n";
import { getUserAgent } from "../settings/settings";
import { toastError } from "../ui/toast";
import { labelAudioTracks } from "./languages";
import { onVodAudioError, registerVodAudioRemux, unregisterVodAudioRemux, type MkvSession } from "./proxy-clients";
import { listMp4AudioTracks } from "./subtitles/mp4-reader";
import type { PlayerSource } from "./engine-state";

export interface AudioTrack {
  id: string;
  audioStreamIndex: number;
  codec: string;
  language: string | null;
  name: string | null;
  isDefault: boolean;
}

export const IGNORE_FIRST_SEEK_MS = 1_500;

/** The file's audio tracks: from the pass-through session, else from the MP4 file itself. */
export async function listAudioTracks(mkvSession: MkvSession | null, sourceUrl: string, signal?: AbortSignal): Promise<AudioTrack[]> {
  try {
    if (mkvSession) {
      const list = await mkvSession.audioTracks();
      const flagged = list.findIndex((a) => a.default);
      return list.map((a, i) => ({
        id: `mkv:${a.number}`,
        audioStreamIndex: i,
        codec: a.codec ?? "",
        language: a.language ?? null,
        name: a.name ?? null,
        isDefault: flagged >= 0 ? i === flagged : i === 0,
      }));
    }
    const list = await listMp4AudioTracks(sourceUrl, { signal });
    return list.map((a, i) => ({ id: `mp4:${a.trackId}`, audioStreamIndex: a.index, codec: a.codec, language: a.language || null, name: null, isDefault: i === 0 }));
  } catch (e) {
    if (!signal?.aborted) logger.warn("[qz:vod-audio-switch] listing audio tracks failed:", e);
    return [];
  }
}

/** Whether a track's audio can be copied into the remux (AAC, MP3); every other codec is transcoded. */
export function copiesAudio(codec: string): boolean {
  const c = codec.trim().toLowerCase();
  return c === "aac" || c === "mp3" || c.startsWith("a_aac") || c.startsWith("mp4a") || c === "a_mpeg/l3";
}

interface Handle {
  src(source: PlayerSource): void;
  play(): Promise<void>;
  currentTime(value?: number): number;
  on(name: string, fn: EventListener): void;
  off(name: string, fn: EventListener): void;
  one(name: string, fn: EventListener): void;
  getMediaElement(): HTMLVideoElement;
}

export interface AudioSwitcherOptions {
  handle: Handle;
  tracks: AudioTrack[];
  originalSrc: string;
  originalMime?: string;
  originalSubtitles?: PlayerSource["subtitles"];
  sourceUrl: string;
  remuxInputUrl?: string | null;
  userAgent?: string | null;
  getKnownDurationSeconds: () => number;
}

export interface AudioSource {
  list(): { id: string; label: string; language: string | null; active: boolean }[];
  select(id: string): Promise<boolean>;
  subscribe(fn: () => void): () => void;
  dispose(): void;
}

export interface AudioSwitcher {
  source: AudioSource;
  /** Plays the current track through the remux from the current position (audio this engine cannot decode). */
  remuxCurrent(): Promise<boolean>;
  /** Whether a remux session plays now. */
  remuxing(): boolean;
  dispose(): void;
}

/** Whether a seek target lies in the buffer (1 s before a range, 2 s after it). */
export function withinBuffer(buffered: TimeRanges, target: number): boolean {
  for (let i = 0; i < buffered.length; i++) if (target >= buffered.start(i) - 1 && target <= buffered.end(i) + 2) return true;
  return false;
}

export function createAudioTrackSwitcher(o: AudioSwitcherOptions): AudioSwitcher {
  const { handle } = o;
  let current = o.tracks.find((tr) => tr.isDefault) ?? o.tracks[0];
  const original = current;
  let generation = 0;
  let session: string | null = null;
  let ignoreSeekUntil = 0;
  let disposed = false;
  const subscribers = new Set<() => void>();
  const notify = () => subscribers.forEach((fn) => fn());

  const remuxInput = () => {
    if (o.remuxInputUrl) return { url: o.remuxInputUrl, userAgent: null, authorization: null };
    const split = splitUrlCredentials(o.sourceUrl);
    return { url: split.url, userAgent: o.userAgent ?? (getUserAgent() || null), authorization: split.authorization };
  };

  const onSeeking = () => {
    if (!session || Date.now() < ignoreSeekUntil) return;
    const v = handle.getMediaElement();
    if (withinBuffer(v.buffered, v.currentTime)) return;
    void remux(current, v.currentTime);
  };
  let watching = false;
  const watchSeeks = (on: boolean) => {
    if (on === watching) return;
    watching = on;
    if (on) handle.on("seeking", onSeeking);
    else handle.off("seeking", onSeeking);
  };

  async function remux(track: AudioTrack, at: number): Promise<boolean> {
    const gen = ++generation;
    const start = Math.max(0, at);
    const reply = await registerVodAudioRemux({ ...remuxInput(), audioStreamIndex: track.audioStreamIndex, startSeconds: start, transcodeAudio: !copiesAudio(track.codec) });
    if (gen !== generation || disposed) {
      if (reply) void unregisterVodAudioRemux(reply.sessionId);
      return false;
    }
    if (!reply) return false;
    const old = session;
    session = reply.sessionId;
    if (old && old !== session) void unregisterVodAudioRemux(old);
    ignoreSeekUntil = Date.now() + IGNORE_FIRST_SEEK_MS;
    handle.src({
      src: reply.playbackUrl,
      type: "video/mp2t",
      isLive: false,
      durationSeconds: o.getKnownDurationSeconds(),
      timelineOffsetSeconds: start,
      subtitles: o.originalSubtitles ?? null,
      continuePlay: true,
    });
    watchSeeks(true);
    void handle.play().catch(() => undefined);
    return true;
  }

  function backToOriginal(at: number): void {
    generation++;
    const old = session;
    session = null;
    watchSeeks(false);
    try {
      handle.src({
        src: o.originalSrc,
        type: o.originalMime,
        isLive: false,
        durationSeconds: o.getKnownDurationSeconds(),
        subtitles: o.originalSubtitles ?? null,
        startTimeSeconds: at > 0.5 ? at : undefined,
      });
      void handle.play().catch(() => undefined);
    } catch (e) {
      logger.warn("[qz:vod-audio-switch] fallback remount to the original audio also failed, giving up", e);
    }
    if (old) void unregisterVodAudioRemux(old);
  }

  const unlistenError = onVodAudioError((p) => {
    if (!session || p.sessionId !== session) return;
    logger.warn("[qz:vod-audio-switch] remux session failed mid-play, falling back to the original audio:", p.detail);
    current = original;
    backToOriginal(handle.currentTime());
    notify();
    toastError(t("player.audio.switchFailed"));
  });

  const source: AudioSource = {
    list: () => labelAudioTracks(o.tracks.map((tr) => ({ id: tr.id, name: tr.name, language: tr.language, active: tr === current }))),
    async select(id) {
      const next = o.tracks.find((tr) => tr.id === id);
      if (!next || disposed) return false;
      const previous = current;
      current = next;
      notify();
      if (next === original) {
        backToOriginal(handle.currentTime());
        return true;
      }
      if (await remux(next, handle.currentTime())) return true;
      logger.warn("[qz:vod-audio-switch] register_vod_audio_remux failed, staying on the current mount");
      current = previous;
      notify();
      return false;
    },
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    dispose: () => dispose(),
  };

  function dispose(): void {
    if (disposed) return;
    disposed = true;
    generation++;
    watchSeeks(false);
    unlistenError();
    if (session) void unregisterVodAudioRemux(session);
    session = null;
    subscribers.clear();
  }

  return {
    source,
    remuxCurrent: () => remux(current, handle.currentTime()),
    remuxing: () => session !== null,
    dispose,
  };
}
