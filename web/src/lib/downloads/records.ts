// The downloads list: records in local storage under "qz_downloads", with the two addresses that
// carry access rights (the title's stream address and the portal's grant address) kept apart in
// the credential store under the record's id and joined back on every read. Pure helpers on
// records live here too: ids, extensions, grouping, lookups.
import { logger } from "../core/logger";
import { isKidsProfileActive, isKidsSafe } from "../core/profile";
import { deleteSecret, getSecret, isSecretStoreLoaded, secretNames, setSecret } from "../accounts/secret-store";

export const DOWNLOADS_KEY = "qz_downloads";
export const DOWNLOADS_CHANGED_EVENT = "qz:downloads-changed";
export const PLAYLIST_NOT_A_FILE = "PLAYLIST_NOT_A_FILE";

export type DownloadKind = "vod" | "episode";
export type DownloadState = "running" | "done" | "error";
export type DownloadReason = "disk" | "network" | "unavailable" | "other" | "stopped";
export type DownloadPhase = "queued" | "busy" | "paused" | "downloading" | "retrying" | "offline";

export interface DownloadRecord {
  id: string;
  playlistId: string;
  kind: DownloadKind;
  contentId: string;
  seriesId: string | null;
  name: string;
  subtitle: string | null;
  logo: string | null;
  extension: string;
  bytes: number;
  total: number;
  state: DownloadState;
  error: string | null;
  reason?: DownloadReason;
  phase?: DownloadPhase;
  speed: number;
  addedAt: number;
  /** The title's own stream address; kept in the credential store, "" when unknown. */
  url: string;
  userAgent: string;
  profileId: string;
  categoryName: string | null;
  ageRating: string | null;
  season: string | null;
  episodeNum: string | null;
  grant: boolean;
  /** The portal's signed address in use; kept in the credential store. */
  grantUrl: string | null;
  launched: boolean;
}

// -- the credential-store half ------------------------------------------------------------------

const SECRET_PREFIX = "qz_download:";
const urlSecret = (id: string) => `${SECRET_PREFIX}${id}:url`;
const grantSecret = (id: string) => `${SECRET_PREFIX}${id}:grant`;
const secretOwner = (name: string) => name.slice(SECRET_PREFIX.length, name.lastIndexOf(":"));

/**
 * Brings the credential store in line with a list about to be stored: new addresses written,
 * released grants deleted, and the entries of records no longer listed removed. A stream address
 * is never deleted while its record is listed (an empty one only means it is not known here).
 */
function syncSecrets(list: DownloadRecord[]): void {
  for (const r of list) {
    if (r.url && getSecret(urlSecret(r.id)) !== r.url) void setSecret(urlSecret(r.id), r.url);
    const grant = getSecret(grantSecret(r.id));
    if (r.grantUrl && grant !== r.grantUrl) void setSecret(grantSecret(r.id), r.grantUrl);
    else if (!r.grantUrl && grant !== null) void deleteSecret(grantSecret(r.id));
  }
  if (!isSecretStoreLoaded()) return;
  const ids = new Set(list.map((r) => r.id));
  for (const name of secretNames()) {
    if (name.startsWith(SECRET_PREFIX) && !ids.has(secretOwner(name))) void deleteSecret(name);
  }
}

// -- reading and writing ------------------------------------------------------------------------

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : typeof v === "number" ? String(v) : null);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function rawList(): Record<string, unknown>[] {
  try {
    const v = JSON.parse(localStorage.getItem(DOWNLOADS_KEY) ?? "[]");
    return Array.isArray(v) ? v.filter((x) => !!x && typeof x === "object" && !Array.isArray(x) && typeof x.id === "string") : [];
  } catch {
    return [];
  }
}

function fromRaw(o: Record<string, unknown>): DownloadRecord {
  const id = o.id as string;
  return {
    ...(o as object),
    id,
    playlistId: text(o.playlistId) ?? "",
    kind: o.kind === "episode" ? "episode" : "vod",
    contentId: text(o.contentId) ?? "",
    seriesId: text(o.seriesId),
    name: text(o.name) ?? "",
    subtitle: text(o.subtitle),
    logo: text(o.logo),
    extension: text(o.extension) ?? "mp4",
    bytes: num(o.bytes),
    total: num(o.total),
    state: o.state === "done" || o.state === "error" ? o.state : "running",
    error: text(o.error),
    speed: num(o.speed),
    addedAt: num(o.addedAt),
    url: getSecret(urlSecret(id)) ?? text(o.url) ?? "",
    userAgent: text(o.userAgent) ?? "",
    profileId: text(o.profileId) ?? "",
    categoryName: text(o.categoryName),
    ageRating: text(o.ageRating),
    season: text(o.season),
    episodeNum: text(o.episodeNum),
    grant: o.grant !== false,
    grantUrl: getSecret(grantSecret(id)) ?? text(o.grantUrl),
    launched: o.launched === true,
  } as DownloadRecord;
}

let migrating = false;

/** Moves addresses that an older list still holds into the credential store, then stores the list without them. */
async function migrateLegacy(): Promise<void> {
  if (migrating) return;
  migrating = true;
  try {
    const legacy = rawList().filter((o) => typeof o.url === "string" || typeof o.grantUrl === "string");
    let kept = true;
    for (const o of legacy) {
      if (typeof o.url === "string" && o.url && !(await setSecret(urlSecret(o.id as string), o.url))) kept = false;
      if (typeof o.grantUrl === "string" && o.grantUrl && !(await setSecret(grantSecret(o.id as string), o.grantUrl))) kept = false;
    }
    // Without the credential store the addresses stay where they are rather than being lost.
    if (kept && legacy.length) writeDownloads(readDownloads());
  } finally {
    migrating = false;
  }
}

/** All records as stored, with their addresses joined back. */
export function readDownloads(): DownloadRecord[] {
  const raw = rawList();
  if (raw.some((o) => "url" in o || "grantUrl" in o)) void migrateLegacy();
  return raw.map(fromRaw);
}

/** Stores the whole list (addresses apart) and announces the change, also when storing failed. */
export function writeDownloads(list: DownloadRecord[]): void {
  syncSecrets(list);
  try {
    const stored = list.map(({ url: _url, grantUrl: _grant, ...rest }) => rest);
    localStorage.setItem(DOWNLOADS_KEY, JSON.stringify(stored));
  } catch (e) {
    logger.warn("[qz:downloads] cannot store the list:", e);
  }
  if (typeof document !== "undefined") document.dispatchEvent(new CustomEvent(DOWNLOADS_CHANGED_EVENT));
}

/** Changes one record in place; answers the changed record, or null when it is not listed. */
export function updateDownload(id: string, patch: Partial<DownloadRecord>): DownloadRecord | null {
  const list = readDownloads();
  const i = list.findIndex((r) => r.id === id);
  if (i < 0) return null;
  const next = { ...list[i], ...patch };
  for (const [k, v] of Object.entries(patch)) if (v === undefined) delete (next as Record<string, unknown>)[k];
  list[i] = next;
  writeDownloads(list);
  return next;
}

// -- helpers on records -------------------------------------------------------------------------

/** The vault id of a title: "vod-" or "ep-" and the content id reduced to letters, digits, "_" and "-". */
export function vaultId(kind: string, contentId: string | number): string {
  const prefix = kind === "episode" ? "ep" : "vod";
  return `${prefix}-${String(contentId).replace(/[^A-Za-z0-9_-]/g, "")}`.slice(0, 64);
}

/** The lower-cased extension at the end of an address's path, "mp4" when there is none. */
export function urlExtension(url: string): string {
  try {
    const m = /\.([A-Za-z0-9]{2,4})$/.exec(new URL(url, "http://x.invalid/").pathname);
    return m ? m[1].toLowerCase() : "mp4";
  } catch {
    return "mp4";
  }
}

/** False for a DASH manifest (its path ends in ".mpd"), which the vault cannot store. */
export function isDownloadableSource(url: string): boolean {
  try {
    return !/\.mpd$/i.test(new URL(url, "http://x.invalid/").pathname);
  } catch {
    return true;
  }
}

/** The record of a title (the playlist is not compared): the finished one, else the first. */
export function getDownload(
  _playlistId: string,
  kind: string,
  contentId: string | number,
  list: DownloadRecord[] = readDownloads(),
): DownloadRecord | null {
  const mine = list.filter((r) => r.kind === kind && r.contentId === String(contentId));
  return mine.find((r) => r.state === "done") ?? mine[0] ?? null;
}

/** All records, newest first; on a kids profile only the kids-safe ones. */
export function listDownloads(): DownloadRecord[] {
  let list = readDownloads().sort((a, b) => b.addedAt - a.addedAt);
  if (isKidsProfileActive()) list = list.filter((r) => isKidsSafe({ category: r.categoryName, ageRating: r.ageRating }));
  return list;
}

export interface SeriesGroup {
  seriesId: string;
  name: string;
  logo: string | null;
  bytes: number;
  episodes: DownloadRecord[];
}

const numeric = (v: string | null) => (v !== null && /^\s*\d+(\.\d+)?\s*$/.test(v) ? Number(v) : 0);

/** Unfinished records, finished films, and finished episodes per series in season and episode order. */
export function groupDownloads(list: DownloadRecord[]): { active: DownloadRecord[]; movies: DownloadRecord[]; series: SeriesGroup[] } {
  const active = list.filter((r) => r.state !== "done");
  const done = list.filter((r) => r.state === "done");
  const movies = done.filter((r) => r.kind === "vod" || !r.seriesId);
  const groups = new Map<string, SeriesGroup>();
  for (const r of done) {
    if (r.kind === "vod" || !r.seriesId) continue;
    let g = groups.get(r.seriesId);
    if (!g) groups.set(r.seriesId, (g = { seriesId: r.seriesId, name: r.name, logo: r.logo, bytes: 0, episodes: [] }));
    g.bytes += r.bytes;
    g.episodes.push(r);
  }
  for (const g of groups.values()) {
    g.episodes.sort((a, b) => numeric(a.season) - numeric(b.season) || numeric(a.episodeNum) - numeric(b.episodeNum));
  }
  return { active, movies, series: [...groups.values()] };
}
