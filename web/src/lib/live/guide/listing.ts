// The programme list beside the player: Xtream listings read into entries (Base64 titles
// decoded), kept within the archive window, split into past and upcoming, and the entry that is
// playing or airing.
import { DAY_MS } from "../channel";

export interface ListingEntry {
  start: number;
  stop: number;
  title: string;
  desc: string;
  /** The listing's archive flag: true, false, or null when it did not say. */
  hasArchive: boolean | null;
  catchupId?: string;
}

export const FULL_LISTING_AHEAD_MS = 129_600_000;
export const UPCOMING_SHOWN = 10;
export const PAST_FIRST_PAGE = 8;
export const MAX_PAGES = 7;

const BASE64 = /^[A-Za-z0-9+/=\s]+$/;

/** A Base64 text decoded as UTF-8 when it plainly is one and says something; else as it stands. */
export function decodeMaybeBase64(text: string): string {
  const compact = text.replace(/\s+/g, "");
  if (!compact || !BASE64.test(text) || compact.length % 4 !== 0) return text;
  try {
    const bin = atob(compact);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const decoded = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return decoded.trim() ? decoded : text;
  } catch {
    return text;
  }
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

function seconds(...values: unknown[]): number {
  for (const v of values) {
    if (v === undefined || v === null || v === "") continue;
    const n = Number(v);
    if (Number.isFinite(n)) return n * 1000;
  }
  return NaN;
}

/** The listings of an answer: its `epg_listings`, or the answer itself when it is a list. */
export function listingsOf(answer: unknown): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (isObj(answer) && Array.isArray(answer.epg_listings)) return answer.epg_listings;
  return [];
}

/** Entries with valid times, sorted by start. */
export function readListings(answer: unknown, untitled: string): ListingEntry[] {
  const out: ListingEntry[] = [];
  for (const item of listingsOf(answer)) {
    if (!isObj(item)) continue;
    const start = seconds(item.start_timestamp, item.start);
    const stop = seconds(item.stop_timestamp, item.end, item.stop);
    if (!Number.isFinite(start) || !Number.isFinite(stop) || stop <= start) continue;
    const title = decodeMaybeBase64(str(item.title) || str(item.title_raw)).trim();
    const desc = decodeMaybeBase64(str(item.description) || str(item.description_raw));
    const flag = item.has_archive;
    const entry: ListingEntry = {
      start,
      stop,
      title: title || untitled,
      desc,
      hasArchive: flag === undefined || flag === null ? null : Number(flag) === 1,
    };
    const id = str(item.id);
    if (id) entry.catchupId = id;
    out.push(entry);
  }
  return out.sort((a, b) => a.start - b.start);
}

/** The full listing of an archive channel: the archive window and a day and a half ahead. */
export function keepFullListing(entries: ListingEntry[], now: number, archiveDays: number): ListingEntry[] {
  const from = now - archiveDays * DAY_MS;
  const to = now + FULL_LISTING_AHEAD_MS;
  return entries.filter((e) => e.start >= from && e.start <= to);
}

export interface SplitListing<P> {
  past: P[];
  upcoming: P[];
}

/** Upcoming (the first 10 still running or to come) and, with archive, the recent past by pages. */
export function splitListing<P extends { start: number; stop: number }>(entries: readonly P[], now: number, archive: boolean, pages: number): SplitListing<P> {
  const upcoming = entries.filter((e) => e.stop >= now).slice(0, UPCOMING_SHOWN);
  if (!archive) return { past: [], upcoming };
  const ended = entries.filter((e) => e.stop < now && e.stop >= now - pages * DAY_MS);
  return { past: pages > 1 ? ended : ended.slice(-PAST_FIRST_PAGE), upcoming };
}

/** How many "load earlier" pages the channel's archive allows. */
export function maxPages(archiveDays: number): number {
  return Math.max(1, Math.min(Math.floor(archiveDays), MAX_PAGES));
}

/** The entry marked as playing: in replay the one holding its start, live the airing one. */
export function playingIndex<P extends { start: number; stop: number }>(
  entries: readonly P[],
  now: number,
  replayStart: number | null,
  listIsTunedChannel: boolean,
): number {
  if (replayStart != null) return entries.findIndex((e) => e.start <= replayStart && replayStart < e.stop);
  if (!listIsTunedChannel) return -1;
  return entries.findIndex((e) => e.start <= now && now < e.stop);
}

/** Where a new channel's list scrolls to: the playing entry, else the airing one, else the first to come. */
export function anchorIndex<P extends { start: number; stop: number }>(entries: readonly P[], now: number, playing: number): number {
  if (playing >= 0) return playing;
  const airing = entries.findIndex((e) => e.start <= now && now < e.stop);
  if (airing >= 0) return airing;
  return entries.findIndex((e) => e.start >= now);
}

export type DayWord = "today" | "yesterday" | "tomorrow" | null;

/** The local calendar day of a time, as a number that only changes at local midnight. */
export function localDayNumber(ms: number): number {
  const d = new Date(ms);
  return Math.round(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / DAY_MS);
}

export function dayWord(ms: number, now: number): DayWord {
  const diff = localDayNumber(ms) - localDayNumber(now);
  return diff === 0 ? "today" : diff === -1 ? "yesterday" : diff === 1 ? "tomorrow" : null;
}
