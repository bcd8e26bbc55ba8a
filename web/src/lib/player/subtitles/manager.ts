// The subtitle manager of a player: text tracks for files the engine plays whole (Matroska/WebM
// through the pass-through proxy, MP4 with tx3g), the profile's language, the viewer's choice and a
// delay. A video element cannot drop text tracks, so removed tracks are kept and reused.
import { logger } from "../../core/logger";
import { getActiveLocale, t } from "../../i18n";
import { getSubtitleLanguage, setSubtitleLanguage } from "../../settings/settings";
import { toastError } from "../../ui/toast";
import { subtitleShortForm, trackLabel, uniqueLabels } from "../languages";
import type { MkvCue, MkvSession } from "../proxy-clients";
import { clearMp4Cache, isMp4LikeSource, openMp4Subtitles, type Mp4SubtitleSession, type SubtitleCue } from "./mp4-reader";

export interface TrackRegistrar {
  addTrack(label: string, language: string): TextTrack | null;
  removeAllTracks(): void;
  trackListTarget(): TextTrackList | null;
}

/** Text tracks of one video, reused under "language|label" once removed. */
export function createTrackRegistrar(getVideo: () => HTMLVideoElement | null): TrackRegistrar {
  const mine: TextTrack[] = [];
  const spare = new Map<string, TextTrack[]>();
  const clear = (track: TextTrack) => {
    if (track.mode === "disabled") track.mode = "hidden";
    for (const cue of Array.from(track.cues ?? [])) {
      try {
        track.removeCue(cue);
      } catch {
        /* already gone */
      }
    }
    track.mode = "disabled";
  };
  return {
    addTrack(label, language) {
      const key = `${language}|${label}`;
      const reused = spare.get(key)?.shift();
      if (reused) {
        clear(reused);
        mine.push(reused);
        return reused;
      }
      const video = getVideo();
      if (!video) return null;
      const track = video.addTextTrack("subtitles", label, language);
      track.mode = "disabled";
      mine.push(track);
      return track;
    },
    removeAllTracks() {
      for (const track of mine.splice(0)) {
        clear(track);
        const key = `${track.language}|${track.label}`;
        spare.set(key, [...(spare.get(key) ?? []), track]);
      }
    },
    trackListTarget: () => getVideo()?.textTracks ?? null,
  };
}

interface PushState {
  trackNumber: number;
  pending: SubtitleCue[];
  flushedCount: number;
  seen: Set<string>;
}

interface Entry {
  kind: "push" | "mp4";
  trackId: number;
  textTrack: TextTrack;
  language: string;
  loaded: boolean;
  loading: boolean;
  push?: PushState;
}

export interface SubtitleManager {
  setSource(url: string | null, type?: string | null, mkvSession?: MkvSession | null): void;
  select(index: number): void;
  nudgeDelay(seconds: number): number | null;
  detach(): void;
}

export interface TrackReady {
  index: number;
  label: string;
  language: string;
}

const keyOf = (e: Pick<Entry, "kind" | "trackId">) => `${e.kind}:${e.trackId}`;

export function cueLine(): number {
  return typeof document !== "undefined" && document.documentElement.getAttribute("data-sub-pos") === "high" ? 85 : 93;
}

export function createSubtitleManager(o: {
  registrar: TrackRegistrar;
  getCurrentTime: () => number;
  onTracksReady?: (tracks: TrackReady[], selected: number) => void;
}): SubtitleManager {
  let entries: Entry[] = [];
  let mp4: Mp4SubtitleSession | null = null;
  let mkv: MkvSession | null = null;
  let identity: unknown = null;
  let chosenKey: string | null = null;
  let delay = 0;
  let errorShown = false;
  let opening: AbortController | null = null;
  let extraction: { ctrl: AbortController; entry: Entry } | null = null;
  let listening: TextTrackList | null = null;
  let generation = 0;

  const makeCue = (c: SubtitleCue): VTTCue | null => {
    if (typeof VTTCue === "undefined") return null;
    const cue = new VTTCue(c.startSeconds + delay, c.endSeconds + delay, c.text);
    cue.snapToLines = false;
    cue.line = cueLine();
    cue.lineAlign = "end";
    return cue;
  };
  const addCues = (entry: Entry, cues: SubtitleCue[]) => {
    for (const c of cues) {
      const cue = makeCue(c);
      if (!cue) return;
      try {
        entry.textTrack.addCue(cue);
      } catch (e) {
        logger.warn("[qz:subtitles] failed to add cue:", e);
      }
    }
  };
  const flush = (entry: Entry) => {
    const p = entry.push;
    if (!p) return;
    addCues(entry, p.pending.slice(p.flushedCount));
    p.flushedCount = p.pending.length;
    entry.loaded = true;
  };

  const abortExtraction = () => {
    if (!extraction) return;
    extraction.ctrl.abort();
    extraction.entry.loading = false;
    extraction = null;
  };

  const extract = (entry: Entry) => {
    if (!mp4 || entry.loaded || entry.loading || entry.textTrack.mode === "disabled") return;
    if (typeof VTTCue === "undefined") {
      logger.info("[qz:subtitles] VTTCue unsupported, skipping subtitle extraction");
      return;
    }
    abortExtraction();
    const track = entry.textTrack;
    for (const cue of Array.from(track.cues ?? [])) track.removeCue(cue);
    const ctrl = new AbortController();
    extraction = { ctrl, entry };
    entry.loading = true;
    const session = mp4;
    session
      .extract(entry.trackId, { startAtSeconds: Math.max(0, o.getCurrentTime() - 1), signal: ctrl.signal, onCues: (cues) => addCues(entry, cues) })
      .then(
        () => {
          if (ctrl.signal.aborted) return;
          entry.loaded = true;
        },
        (e) => {
          if (ctrl.signal.aborted || (e as Error)?.name === "AbortError") return;
          logger.warn("[qz:subtitles] extraction failed:", e);
          if (!errorShown) {
            errorShown = true;
            toastError(t("player.subtitles.error"));
          }
        },
      )
      .finally(() => {
        entry.loading = false;
        if (extraction?.ctrl === ctrl) extraction = null;
      });
  };

  const load = (entry: Entry) => (entry.kind === "push" ? flush(entry) : extract(entry));

  const onChange = () => {
    const active = entries.find((e) => e.textTrack.mode !== "disabled");
    if (active) chosenKey = keyOf(active);
    for (const e of entries) if (e.textTrack.mode !== "disabled") load(e);
  };
  const listen = () => {
    const list = o.registrar.trackListTarget();
    if (!list || listening === list) return;
    listening?.removeEventListener("change", onChange);
    list.addEventListener("change", onChange);
    listening = list;
  };

  const choose = (): number => {
    let index = chosenKey ? entries.findIndex((e) => keyOf(e) === chosenKey) : -1;
    if (index < 0) {
      const pref = getSubtitleLanguage();
      if (pref && pref !== "off") index = entries.findIndex((e) => subtitleShortForm(e.language) === subtitleShortForm(pref));
    }
    if (index >= 0) {
      const e = entries[index];
      e.textTrack.mode = "showing";
      chosenKey = keyOf(e);
      load(e);
    }
    return index;
  };

  const report = (selected: number) => {
    o.onTracksReady?.(entries.map((e, index) => ({ index, label: e.textTrack.label, language: e.language })), selected);
  };

  const addEntries = (list: { kind: "push" | "mp4"; trackId: number; language: string; label: string }[]) => {
    for (const t0 of list) {
      const track = o.registrar.addTrack(t0.label, t0.language);
      if (!track) continue;
      const entry: Entry = { kind: t0.kind, trackId: t0.trackId, textTrack: track, language: t0.language, loaded: false, loading: false };
      if (t0.kind === "push") entry.push = { trackNumber: t0.trackId, pending: [], flushedCount: 0, seen: new Set() };
      entries.push(entry);
    }
  };

  const onPushCues = (trackNumber: number, cues: MkvCue[]) => {
    const entry = entries.find((e) => e.kind === "push" && e.trackId === trackNumber);
    const p = entry?.push;
    if (!entry || !p) return;
    const fresh: SubtitleCue[] = [];
    for (const c of cues) {
      const key = `${c.startMs}:${c.text}`;
      if (p.seen.has(key)) continue;
      p.seen.add(key);
      fresh.push({ startSeconds: c.startMs / 1000, endSeconds: c.endMs / 1000, text: c.text });
    }
    p.pending.push(...fresh);
    if (entry.textTrack.mode !== "disabled") {
      addCues(entry, fresh);
      p.flushedCount = p.pending.length;
    }
  };

  const clearTracks = () => {
    o.registrar.removeAllTracks();
    entries = [];
  };

  const stopMkv = (session: MkvSession | null) => {
    if (!session) return;
    try {
      session.stop();
    } catch (e) {
      logger.warn("[qz:subtitles] mkv session stop() failed:", e);
    }
  };

  return {
    setSource(url, type, mkvSession) {
      const gen = ++generation;
      opening?.abort();
      opening = null;
      abortExtraction();
      mp4 = null;
      errorShown = false;
      delay = 0;
      clearTracks();
      if (mkv && mkv !== mkvSession) stopMkv(mkv);
      mkv = mkvSession ?? null;
      const id = mkvSession ?? url;
      if (id !== identity) chosenKey = null;
      identity = id;
      const current = () => gen === generation;

      if (mkvSession) {
        mkvSession.tracks().then(
          (tracks) => {
            if (!current() || !tracks.length) return;
            listen();
            const locale = getActiveLocale();
            const labels = uniqueLabels(tracks.map((tr) => trackLabel(tr.language, tr.name, locale)), () => "Unknown");
            addEntries(tracks.map((tr, i) => ({ kind: "push", trackId: tr.number, language: tr.language ?? "", label: labels[i] })));
            report(choose());
            mkvSession.onCues((n, cues) => current() && onPushCues(n, cues));
          },
          (e) => logger.warn("[qz:subtitles] mkv session tracks() failed:", e),
        );
        return;
      }
      if (!url || !isMp4LikeSource(url, type)) return;
      const ctrl = new AbortController();
      opening = ctrl;
      openMp4Subtitles(url, { signal: ctrl.signal }).then(
        (session) => {
          if (!current() || !session) return;
          mp4 = session;
          listen();
          addEntries(session.tracks.map((tr) => ({ kind: "mp4", trackId: tr.trackId, language: tr.language, label: tr.label })));
          report(choose());
        },
        () => undefined,
      );
    },

    select(index) {
      const target = entries[index] ?? null;
      for (const e of entries) if (e !== target) e.textTrack.mode = "disabled";
      setSubtitleLanguage(target ? subtitleShortForm(target.language) || "off" : "off");
      if (extraction && extraction.entry !== target) abortExtraction();
      if (!target) return;
      target.textTrack.mode = "showing";
      chosenKey = keyOf(target);
      load(target);
    },

    nudgeDelay(seconds) {
      if (!entries.some((e) => e.textTrack.mode === "showing")) return null;
      if (!seconds) return delay;
      const next = Math.round((delay + seconds) * 1000) / 1000;
      const shift = next - delay;
      delay = next;
      for (const e of entries) {
        const track = e.textTrack;
        const wasDisabled = track.mode === "disabled";
        if (wasDisabled) track.mode = "hidden";
        for (const cue of Array.from(track.cues ?? [])) {
          try {
            cue.startTime += shift;
            cue.endTime += shift;
          } catch (err) {
            logger.warn("[qz:subtitles] failed to shift cue:", err);
          }
        }
        if (wasDisabled) track.mode = "disabled";
      }
      return delay;
    },

    detach() {
      generation++;
      opening?.abort();
      opening = null;
      abortExtraction();
      stopMkv(mkv);
      mkv = null;
      mp4 = null;
      identity = null;
      chosenKey = null;
      clearTracks();
      listening?.removeEventListener("change", onChange);
      listening = null;
      clearMp4Cache();
    },
  };
}
