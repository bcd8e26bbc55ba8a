// Timed-text (tx3g) subtitles and the audio-track list of MP4 and QuickTime files, read with HTTP
// range requests: the head, the top-level box headers up to the movie box, the movie box, then
// only the byte ranges that hold the chosen track's samples.
import { logger } from "../../core/logger";
import { providerFetch } from "../../core/net";
import { getActiveLocale } from "../../i18n";
import { trackLabel, uniqueLabels } from "../languages";

export const FIRST_READ_BYTES = 65_536;
export const MOOV_LIMIT_BYTES = 64 * 1024 * 1024;
export const SAMPLE_LIMIT_BYTES = 524_288;
export const MERGE_GAP_BYTES = 262_144;
export const RANGE_WORKERS = 3;
export const EXTRACT_BUDGET_BYTES = 8 * 1024 * 1024;

const TAG = "[qz:mp4-subtitles]";

export interface SubtitleCue {
  startSeconds: number;
  endSeconds: number;
  text: string;
}

export interface Mp4TextTrack {
  trackId: number;
  language: string;
  label: string;
  sampleCount: number;
}

export interface Mp4SubtitleSession {
  tracks: Mp4TextTrack[];
  extract(trackId: number, o: { startAtSeconds?: number; signal?: AbortSignal; onCues: (cues: SubtitleCue[]) => void }): Promise<void>;
}

interface SampleInfo {
  offset: number;
  size: number;
  cts: number;
  duration: number;
  timescale: number;
}

interface TrackInfo {
  id: number;
  type: string;
  codec: string;
  language: string;
}

interface ParsedMovie {
  url: string;
  tracks: TrackInfo[];
  samples: Map<number, SampleInfo[]>;
}

export function isMp4LikeSource(url: string, type?: string | null): boolean {
  const t = String(type ?? "").toLowerCase();
  if (t === "video/mp4" || t === "video/quicktime") return true;
  return /\.(?:mp4|m4v|mov)$/i.test(String(url ?? "").split(/[?#]/, 1)[0]);
}

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
}

/** One range read through the outside fetch (the browser's own for other schemes). */
function rangeFetch(url: string, start: number, end: number, signal?: AbortSignal): Promise<Response> {
  // Ranges of one address must never be answered from a cached whole or another range.
  const init: RequestInit = { headers: { Range: `bytes=${start}-${end}` }, signal, cache: "no-store" };
  return /^https?:/i.test(url) ? providerFetch(url, init) : fetch(url, init);
}

async function bytesOf(res: Response): Promise<Uint8Array> {
  return new Uint8Array(await res.arrayBuffer());
}

class Stop extends Error {}
const stop = (message: string): never => {
  throw new Stop(message);
};

function readHeader(bytes: Uint8Array, at: number): { size: number; type: string; header: number } | null {
  if (bytes.length - at < 8) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset + at);
  let size = view.getUint32(0);
  const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
  let header = 8;
  if (size === 1) {
    if (bytes.length - at < 16) return null;
    size = Number(view.getBigUint64(8));
    header = 16;
  }
  return { size, type, header };
}

async function readMovieUncached(url: string, signal?: AbortSignal): Promise<ParsedMovie | null> {
  const first = await rangeFetch(url, 0, FIRST_READ_BYTES - 1, signal);
  if (first.status !== 206) {
    void first.body?.cancel().catch(() => undefined);
    logger.info(`${TAG} server did not honor range request, skipping subtitle probe`, url);
    return null;
  }
  const total = Number(/\/(\d+)\s*$/.exec(first.headers.get("content-range") ?? "")?.[1]);
  const fileSize = Number.isFinite(total) && total > 0 ? total : null;
  const head = await bytesOf(first);

  let ftyp: Uint8Array | null = null;
  let moov: { bytes: Uint8Array; offset: number } | null = null;
  let pos = 0;
  while (!moov) {
    if (signal?.aborted) throw abortError();
    if (fileSize !== null && pos >= fileSize) stop(`${TAG} no moov box found in file`);
    let h = readHeader(head, pos);
    if (!h) {
      const end = fileSize !== null ? Math.min(pos + 15, fileSize - 1) : pos + 15;
      const res = await rangeFetch(url, pos, end, signal);
      if (res.status === 416) stop(`${TAG} reached end of file while walking boxes`);
      if (res.status !== 206) {
        void res.body?.cancel().catch(() => undefined);
        stop(`${TAG} server did not honor range request while walking boxes`);
      }
      const bytes = await bytesOf(res);
      if (bytes.length < 8) stop(`${TAG} reached end of file while walking boxes`);
      h = readHeader(bytes, 0);
      if (!h) stop(`${TAG} failed to parse a top-level box header`);
    }
    const box = h!;
    let size = box.size;
    if (size === 0) {
      if (fileSize !== null) size = fileSize - pos;
      else stop(box.type === "moov" ? `${TAG} moov box extends to EOF but the file size is unknown` : `${TAG} non-moov box extends to EOF with an unknown file size, no moov can follow`);
    }
    if (!Number.isFinite(size) || size < box.header || size < 8) stop(`${TAG} encountered an invalid box size while walking`);
    if (box.type === "ftyp" && pos + size <= head.length) ftyp = head.slice(pos, pos + size);
    if (box.type === "moov") {
      if (size > MOOV_LIMIT_BYTES) stop(`${TAG} moov box exceeds the size cap, skipping subtitle extraction`);
      let bytes: Uint8Array;
      if (pos + size <= head.length) bytes = head.slice(pos, pos + size);
      else {
        const res = await rangeFetch(url, pos, pos + size - 1, signal);
        if (res.status !== 206) {
          void res.body?.cancel().catch(() => undefined);
          stop(`${TAG} server did not honor range request while fetching moov`);
        }
        bytes = await bytesOf(res);
      }
      moov = { bytes, offset: pos };
    }
    pos += size;
  }
  return parseMovie(url, ftyp, head, moov);
}

/** The MP4 parser, loaded with the first file that needs it. */
let parser: Promise<typeof import("mp4box")> | null = null;

async function parseMovie(url: string, ftyp: Uint8Array | null, head: Uint8Array, moov: { bytes: Uint8Array; offset: number }): Promise<ParsedMovie | null> {
  parser ??= import("mp4box");
  const { createFile, MP4BoxBuffer } = await parser;
  const file = createFile();
  let info: { tracks?: { id: number; type?: string; codec?: string; language?: string }[] } | null = null;
  file.onReady = (i: unknown) => (info = i as typeof info);
  const append = (bytes: Uint8Array, at: number) => {
    const ab = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    file.appendBuffer(MP4BoxBuffer.fromArrayBuffer(ab, at));
  };
  if (ftyp) {
    append(ftyp, 0);
    append(moov.bytes, ftyp.length);
  } else {
    append(head, 0);
    if (moov.offset >= head.length) append(moov.bytes, moov.offset);
  }
  file.flush();
  const movie = info as { tracks?: { id: number; type?: string; codec?: string; language?: string }[] } | null;
  if (!movie?.tracks) return null;
  const tracks: TrackInfo[] = movie.tracks.map((t) => ({ id: t.id, type: String(t.type ?? ""), codec: String(t.codec ?? ""), language: String(t.language ?? "") }));
  const samples = new Map<number, SampleInfo[]>();
  for (const t of tracks) {
    const trak = file.getTrackById(t.id) as unknown as { samples?: SampleInfo[] } | null;
    if (!trak) continue;
    if (isTextTrack(t)) samples.set(t.id, (trak.samples ?? []).map((s) => ({ offset: s.offset, size: s.size, cts: s.cts, duration: s.duration, timescale: s.timescale })));
    trak.samples = [];
  }
  return { url, tracks, samples };
}

function isTextTrack(t: TrackInfo): boolean {
  return t.type === "subtitles" || t.type === "text" || /^tx3g/i.test(t.codec);
}

let cached: { url: string; movie: Promise<ParsedMovie | null> } | null = null;

async function readMovie(url: string, signal?: AbortSignal): Promise<ParsedMovie | null> {
  if (cached?.url === url) return cached.movie;
  const movie = readMovieUncached(url, signal).catch((e) => {
    if (e instanceof Stop) {
      logger.info(e.message, url);
      return null;
    }
    throw e;
  });
  cached = { url, movie };
  const forget = () => {
    if (cached?.movie === movie) cached = null;
  };
  movie.then((m) => !m && forget(), forget);
  return movie;
}

/** Decodes one tx3g sample: a big-endian length, then UTF-8 or UTF-16 text; null when empty. */
export function decodeTx3g(sample: Uint8Array): string | null {
  if (sample.length < 2) return null;
  const len = Math.min((sample[0] << 8) | sample[1], sample.length - 2);
  if (len <= 0) return null;
  let text = sample.subarray(2, 2 + len);
  let encoding = "utf-8";
  if (text.length >= 2 && text[0] === 0xfe && text[1] === 0xff) {
    encoding = "utf-16be";
    text = text.subarray(2);
  } else if (text.length >= 2 && text[0] === 0xff && text[1] === 0xfe) {
    encoding = "utf-16le";
    text = text.subarray(2);
  }
  const out = new TextDecoder(encoding).decode(text).replace(/\r\n?/g, "\n");
  return out || null;
}

type Range = { start: number; end: number; samples: SampleInfo[] };

/** Samples sorted by offset and merged into ranges across gaps of at most 256 KiB. */
export function mergeSampleRanges(samples: SampleInfo[]): Range[] {
  const sorted = [...samples].sort((a, b) => a.offset - b.offset);
  const ranges: Range[] = [];
  for (const s of sorted) {
    const last = ranges[ranges.length - 1];
    if (last && s.offset <= last.end + MERGE_GAP_BYTES) {
      last.end = Math.max(last.end, s.offset + s.size);
      last.samples.push(s);
    } else ranges.push({ start: s.offset, end: s.offset + s.size, samples: [s] });
  }
  return ranges;
}

/** The ranges in fetch order: the one holding the first sample that ends at or after the start first. */
export function rangesFrom(ranges: Range[], startAtSeconds: number): Range[] {
  let first = -1;
  let firstTime = Infinity;
  ranges.forEach((r, i) => {
    for (const s of r.samples) {
      const start = s.cts / s.timescale;
      if ((s.cts + s.duration) / s.timescale >= startAtSeconds && start < firstTime) {
        firstTime = start;
        first = i;
      }
    }
  });
  return first <= 0 ? ranges : [...ranges.slice(first), ...ranges.slice(0, first)];
}

async function extract(
  url: string,
  samples: SampleInfo[],
  o: { startAtSeconds?: number; signal?: AbortSignal; onCues: (cues: SubtitleCue[]) => void },
): Promise<void> {
  const oversized = samples.filter((s) => s.size > SAMPLE_LIMIT_BYTES).length;
  if (oversized) logger.info(`${TAG} skipping oversized subtitle samples`, oversized);
  const queue = rangesFrom(mergeSampleRanges(samples.filter((s) => s.size <= SAMPLE_LIMIT_BYTES && s.size > 0)), o.startAtSeconds ?? 0);
  let fetched = 0;
  let budgetLogged = false;
  const worker = async () => {
    for (;;) {
      if (o.signal?.aborted) throw abortError();
      if (fetched >= EXTRACT_BUDGET_BYTES) {
        if (!budgetLogged) logger.info(`${TAG} extraction byte budget exceeded, stopping early`);
        budgetLogged = true;
        return;
      }
      const range = queue.shift();
      if (!range) return;
      fetched += range.end - range.start;
      let bytes: Uint8Array;
      try {
        const res = await rangeFetch(url, range.start, range.end - 1, o.signal);
        if (res.status !== 206) {
          void res.body?.cancel().catch(() => undefined);
          logger.info(`${TAG} server did not honor range request during extraction, stopping`);
          return;
        }
        bytes = await bytesOf(res);
      } catch (e) {
        if (o.signal?.aborted) throw abortError();
        logger.warn(`${TAG} range fetch failed during extraction:`, e);
        return;
      }
      const cues: SubtitleCue[] = [];
      for (const s of range.samples) {
        const at = s.offset - range.start;
        if (at + s.size > bytes.length) continue;
        const text = decodeTx3g(bytes.subarray(at, at + s.size));
        if (text) cues.push({ startSeconds: s.cts / s.timescale, endSeconds: (s.cts + s.duration) / s.timescale, text });
      }
      cues.sort((a, b) => a.startSeconds - b.startSeconds);
      if (cues.length && !o.signal?.aborted) o.onCues(cues);
    }
  };
  await Promise.all(Array.from({ length: RANGE_WORKERS }, worker));
}

export async function openMp4Subtitles(url: string, o: { signal?: AbortSignal } = {}): Promise<Mp4SubtitleSession | null> {
  let movie: ParsedMovie | null;
  try {
    movie = await readMovie(url, o.signal);
  } catch (e) {
    if (o.signal?.aborted) throw abortError();
    logger.warn(`${TAG} failed to open subtitle session:`, e);
    return null;
  }
  if (o.signal?.aborted) throw abortError();
  if (!movie) return null;
  const text = movie.tracks.filter(isTextTrack);
  if (!text.length) {
    logger.info(`${TAG} no tx3g text tracks found`);
    return null;
  }
  const locale = getActiveLocale();
  const labels = uniqueLabels(text.map((t) => trackLabel(t.language, null, locale)), () => "Unknown");
  const m = movie;
  return {
    tracks: text.map((t, i) => ({ trackId: t.id, language: t.language, label: labels[i], sampleCount: m.samples.get(t.id)?.length ?? 0 })),
    extract: (trackId, opts) => extract(url, m.samples.get(trackId) ?? [], opts),
  };
}

export async function listMp4AudioTracks(url: string, o: { signal?: AbortSignal } = {}): Promise<{ trackId: number; index: number; language: string; codec: string }[]> {
  if (!isMp4LikeSource(url)) return [];
  try {
    const movie = await readMovie(url, o.signal);
    if (!movie) return [];
    return movie.tracks.filter((t) => t.type === "audio").map((t, index) => ({ trackId: t.id, index, language: t.language, codec: t.codec }));
  } catch (e) {
    if (o.signal?.aborted) throw abortError();
    logger.warn(`${TAG} failed to list audio tracks:`, e);
    return [];
  }
}

/** Forgets the parsed file (the manager detaching). */
export function clearMp4Cache(): void {
  cached = null;
}
