// What this engine decodes and what to do when a start fails: HEVC and suspect-audio tests, the
// start-failure classes, the dropped-frame rule, the recovery choice, and the per-playlist list of
// titles and channels whose audio must go through a converting proxy. Pure rules and cached probes.

export const HEVC_PROBE_TYPES = ['video/mp4; codecs="hvc1.1.6.L123.B0"', 'video/mp4; codecs="hev1.1.6.L123.B0"'];

const SUSPECT_AUDIO: [RegExp, string, string][] = [
  [/^(?:ec-3|eac3|mp4a\.a6)$/, "eac3", "Dolby Digital Plus (E-AC-3)"],
  [/^(?:ac-3|ac3|mp4a\.a5)$/, "ac3", "Dolby Digital (AC-3)"],
  [/^(?:mp2|mp2a)$/, "mp2", "MPEG audio (MP2)"],
  [/^dts$/, "dts", "DTS"],
];

const CODEC_LIKE = /codec|decode|format.?unsupported|incompatible|drm|decrypt|eme|clearkey|license/i;
const SOURCE_BUFFER = /addsourcebuffer|limit of sourcebuffer/i;
const SOURCE_BUFFER_LIMIT = /limit of sourcebuffer/i;

export type StartFailureKind = "audio" | "hevc" | "codec" | "unknown";

export interface StartFailureRecord {
  videoCodec?: string | null;
  audioCodec?: string | null;
  errorDetail?: string | null;
  deviceHevc?: boolean;
  nameHint?: boolean;
}

export interface StartFailure {
  kind: StartFailureKind;
  codec: string | null;
}

const norm = (codec: unknown) => (typeof codec === "string" ? codec.trim().toLowerCase() : "");

function suspectFamily(codec: unknown): [RegExp, string, string] | null {
  const c = norm(codec);
  return SUSPECT_AUDIO.find(([re]) => re.test(c)) ?? null;
}

export function isSuspectAudioCodec(codec: unknown): boolean {
  return suspectFamily(codec) !== null;
}

export function audioCodecLabel(codec: unknown): string {
  const fam = suspectFamily(codec);
  if (fam) return fam[2];
  return (typeof codec === "string" ? codec.trim() : "") || "?";
}

export function looksHevcByName(name: unknown): boolean {
  return typeof name === "string" && /(?:\bhevc\b|\bhvec\b|\bh\.?\s?265\b|\bx\.?265\b)/i.test(name);
}

export function isHevcCodec(codec: unknown): boolean {
  return typeof codec === "string" && /^(?:hev1|hvc1|hevc|h265)\b|^(?:hev1|hvc1)\./i.test(codec.trim());
}

export function findHevcCodec(codecs: unknown): string | null {
  if (typeof codecs !== "string") return null;
  return codecs.split(",").map((c) => c.trim()).find(isHevcCodec) ?? null;
}

type MediaSourceLike = { isTypeSupported?: (type: string) => boolean };

function mediaSourceApis(): MediaSourceLike[] {
  const g = globalThis as unknown as { MediaSource?: MediaSourceLike; ManagedMediaSource?: MediaSourceLike };
  return [g.MediaSource, g.ManagedMediaSource].filter((m): m is MediaSourceLike => !!m?.isTypeSupported);
}

function mseSupports(type: string): boolean {
  try {
    return mediaSourceApis().some((m) => m.isTypeSupported!(type));
  } catch {
    return false;
  }
}

let hevcAnswer: boolean | null = null;

/** Whether the engine decodes HEVC; asked once per page run. */
export function isHevcSupported(): boolean {
  if (hevcAnswer !== null) return hevcAnswer;
  let answer = false;
  try {
    if (HEVC_PROBE_TYPES.some(mseSupports)) answer = true;
    else if (typeof document !== "undefined") {
      const v = document.createElement("video");
      answer = HEVC_PROBE_TYPES.some((t) => v.canPlayType(t) !== "");
    }
  } catch {
    answer = false;
  }
  hevcAnswer = answer;
  return answer;
}

let clearKeyAnswer: Promise<boolean> | null = null;

/** Whether the engine grants the ClearKey key system; asked once per page run. */
export function isClearKeySupported(): Promise<boolean> {
  if (clearKeyAnswer) return clearKeyAnswer;
  clearKeyAnswer = (async () => {
    const nav = typeof navigator !== "undefined" ? (navigator as Navigator & { requestMediaKeySystemAccess?: unknown }) : null;
    if (!nav || typeof nav.requestMediaKeySystemAccess !== "function") return false;
    try {
      await nav.requestMediaKeySystemAccess("org.w3.clearkey", [
        { initDataTypes: ["cenc"], videoCapabilities: [{ contentType: 'video/mp4; codecs="avc1.42E01E"' }] },
      ]);
      return true;
    } catch {
      return false;
    }
  })();
  return clearKeyAnswer;
}

const MATROSKA_AUDIO: [RegExp, string][] = [
  [/^a_eac3$/, "ec-3"],
  [/^a_ac3/, "ac-3"],
  [/^a_dts/, "dts"],
  [/^a_mpeg\/l2$/, "mp2"],
  [/^a_mpeg\/l3$/, "mp3"],
  [/^a_aac/, "mp4a.40.2"],
  [/^a_opus$/, "opus"],
  [/^a_vorbis$/, "vorbis"],
  [/^a_flac$/, "flac"],
];

/**
 * The audio codec mpegts.js reports, as the start-failure rules should see it. mpegts.js calls
 * every MPEG-1/2 audio layer "mp3"; broadcasts carry layer II, which this engine may not decode
 * through its media source, so "mp3" is taken as the suspect "mp2" (a real MP3 only costs an
 * unneeded audio fix when its start has failed anyway).
 */
export function mpegtsAudioCodec(reported: unknown): string | null {
  if (reported === null || reported === undefined || reported === "") return null;
  const c = String(reported);
  return c.toLowerCase() === "mp3" ? "mp2" : c;
}

/** A track's codec as the media-type parameter names it: Matroska ids mapped, others as given. */
export function audioCodecOfTrack(codec: unknown): string {
  const c = norm(codec);
  return MATROSKA_AUDIO.find(([re]) => re.test(c))?.[1] ?? c;
}

/**
 * Whether this engine decodes an audio codec: its media-source support, else the answer of a media
 * element. The only check that runs here: the engine exposes no decoded-byte counters.
 */
export function isAudioDecodable(codec: unknown): boolean {
  const c = audioCodecOfTrack(codec);
  if (!c) return true;
  const types = [`audio/mp4; codecs="${c}"`, `audio/webm; codecs="${c}"`];
  if (types.some(mseSupports)) return true;
  try {
    const a = typeof document !== "undefined" ? document.createElement("audio") : null;
    return !!a && types.some((t) => a.canPlayType(t) !== "");
  } catch {
    return false;
  }
}

function videoDecodable(v: string | null): boolean {
  return !!v && mseSupports(`video/mp4; codecs="${v}"`);
}

/** Classifies a start that did not happen: audio, HEVC, another codec, or unknown. */
export function classifyStartFailure(r: StartFailureRecord): StartFailure {
  const v = typeof r.videoCodec === "string" && r.videoCodec.trim() ? r.videoCodec.trim() : null;
  const audio = r.audioCodec ?? null;
  const detail = r.errorDetail ?? "";
  const codecLike = CODEC_LIKE.test(detail);
  const buffer = SOURCE_BUFFER.test(detail);
  const suspect = isSuspectAudioCodec(audio);
  const hevc = isHevcCodec(v);
  const deviceHevc = !!r.deviceHevc;
  const decodable = videoDecodable(v);

  if ((hevc ? deviceHevc : decodable) && (suspect || buffer)) return { kind: "audio", codec: audio };
  if (hevc) return !deviceHevc || codecLike ? { kind: "hevc", codec: v } : { kind: "unknown", codec: v };
  const nameOnly = !!r.nameHint && !deviceHevc && !v;
  if (codecLike || buffer) {
    if (SOURCE_BUFFER_LIMIT.test(detail)) return { kind: "audio", codec: audio };
    if (nameOnly) return { kind: "hevc", codec: null };
    if (suspect) return { kind: "audio", codec: audio };
    return decodable ? { kind: "unknown", codec: v } : { kind: "codec", codec: v };
  }
  if (nameOnly) return { kind: "hevc", codec: null };
  if (suspect) return { kind: "audio", codec: audio };
  return { kind: "unknown", codec: v };
}

export function isDroppedFrameFailure(total: unknown, dropped: unknown): boolean {
  if (typeof total !== "number" || typeof dropped !== "number" || !Number.isFinite(total) || !Number.isFinite(dropped)) return false;
  if (total < 50 || dropped < 0) return false;
  return dropped / total >= 0.9;
}

export type Recovery = "native-retune" | "proxy" | "panel";

export function chooseRecovery(o: { isMacOSNativeHls?: boolean; relatchAttempts?: number; proxyUsable?: boolean }): Recovery {
  if (o.isMacOSNativeHls) return (o.relatchAttempts ?? 0) < 2 ? "native-retune" : "panel";
  return o.proxyUsable ? "proxy" : "panel";
}

// Lists of ids kept per playlist in local storage (JSON arrays of ids as text).
function readIdList(key: string): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(key) ?? "[]");
    return Array.isArray(v) ? v.map(String) : [];
  } catch {
    return [];
  }
}

function writeIdList(key: string, list: string[]): void {
  try {
    localStorage.setItem(key, JSON.stringify(list));
  } catch {
    /* ignored */
  }
}

function idList(prefix: string) {
  const key = (playlistId: unknown) => `${prefix}${playlistId}`;
  const valid = (playlistId: unknown, id: unknown) => playlistId !== "" && playlistId != null && id !== "" && id != null;
  return {
    add(playlistId: unknown, id: unknown): void {
      if (!valid(playlistId, id)) return;
      const list = readIdList(key(playlistId));
      if (!list.includes(String(id))) writeIdList(key(playlistId), [...list, String(id)]);
    },
    remove(playlistId: unknown, id: unknown): void {
      if (!valid(playlistId, id)) return;
      const list = readIdList(key(playlistId));
      if (list.includes(String(id))) writeIdList(key(playlistId), list.filter((x) => x !== String(id)));
    },
    has(playlistId: unknown, id: unknown): boolean {
      return valid(playlistId, id) && readIdList(key(playlistId)).includes(String(id));
    },
  };
}

export const AUDIO_FIX_PREFIX = "qz_audio_transcode:";
const audioFixChannels = idList(AUDIO_FIX_PREFIX);
export const addAudioFixChannel = audioFixChannels.add;
export const removeAudioFixChannel = audioFixChannels.remove;
export const isAudioFixChannel = audioFixChannels.has;

/** Films and episodes whose audio this engine could not decode: they start through the remux proxy. */
export const VOD_AUDIO_FIX_PREFIX = "qz_vod_audio_remux:";
export const vodAudioFixTitles = idList(VOD_AUDIO_FIX_PREFIX);

/** Test hook. */
export function __resetCodecProbesForTests(): void {
  hevcAnswer = null;
  clearKeyAnswer = null;
}
