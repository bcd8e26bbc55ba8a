// The channel record of the live-TV page and the archive facts every part of the page asks of it.

export interface LiveChannel {
  /** Xtream stream id; for playlist files the 1-based position in the file. */
  id: number;
  name: string;
  category: string;
  logo: string | null;
  tvgId?: string | null;
  chno?: number | null;
  /** Normalised search text of name, category (and tvg-id for playlist files). */
  norm: string;
  tvArchive?: number;
  tvArchiveDuration?: number;
  /** Playlist files only: the stream address and its request headers. */
  url?: string | null;
  userAgent?: string | null;
  referer?: string | null;
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
  catchup?: string | null;
  catchupDays?: number | null;
  catchupSource?: string | null;
  catchupCorrection?: number | null;
  isRadio?: boolean;
  /** A row of a custom list whose source is gone: shown dimmed, never played. */
  unresolved?: boolean;
}

export const DAY_MS = 86_400_000;

/** The channel has an archive: the Xtream flag, or a playlist catch-up mode or template. */
export function hasCatchup(channel: Partial<LiveChannel> | null | undefined): boolean {
  if (!channel) return false;
  return Number(channel.tvArchive) === 1 || !!channel.catchup || !!channel.catchupSource;
}

/** Days of archive: the Xtream duration, else the playlist's catch-up days, else 7. */
export function catchupDays(channel: Partial<LiveChannel> | null | undefined): number {
  const xtream = Number(channel?.tvArchiveDuration);
  if (xtream > 0) return xtream;
  const playlist = Number(channel?.catchupDays);
  if (playlist > 0) return playlist;
  return 7;
}

export function isInCatchupWindow(channel: Partial<LiveChannel> | null | undefined, start: number, now: number): boolean {
  return hasCatchup(channel) && start >= now - catchupDays(channel) * DAY_MS && start < now;
}

/** A channel played from its own address (a playlist file's) rather than through the account. */
export function hasOwnAddress(channel: Partial<LiveChannel> | null | undefined): boolean {
  return typeof channel?.url === "string" && /^https?:\/\//i.test(channel.url);
}
