// What the reels page keeps between visits: the feed snapshot and the hub's prefetched strip (session
// storage, per profile, with lifetimes), the mute choice, the swipe hint, the titles marked not
// interesting, the captions language and the outbox of unsent watch reports. Storage failures are
// ignored everywhere: the page then simply starts afresh.
import { getActiveProfileId } from "../core/profile";
import type { ReelClip, WatchStats } from "./types";

export const SNAPSHOT_KEY = "qz_reels_snapshot";
export const STRIP_KEY = "qz_reels_strip";
export const MUTED_KEY = "qz_reels_muted";
export const HINT_KEY = "qz_reels_hint_done";
export const NOT_INTERESTED_PREFIX = "qz_reels_not_interested:";
export const CAPTIONS_PREFIX = "qz_reels_captions:";
export const OUTBOX_KEY = "qz_reels_watch_outbox";

export const REELS_SNAPSHOT_TTL_MS = 1_800_000;
export const REELS_FEED_TTL_MS = 1_500_000;
export const REELS_STRIP_TTL_MS = 600_000;
export const NOT_INTERESTED_MAX = 500;
export const OUTBOX_MAX = 50;

export const reelsClock = { now: (): number => Date.now() };

export interface ReelsSnapshot {
  reels: ReelClip[];
  cursor: string | null;
  active: number;
  caughtUp: boolean;
  loadedAt: number;
  savedAt: number;
  profileId: string;
}

export interface ReelsStrip {
  reels: ReelClip[];
  cursor: string | null;
  loadedAt: number;
  profileId: string;
}

function read<T>(store: Storage | undefined, key: string): T | null {
  try {
    const raw = store?.getItem(key);
    return raw ? (JSON.parse(raw) as T) : null;
  } catch {
    return null;
  }
}

function write(store: Storage | undefined, key: string, value: unknown): void {
  try {
    store?.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
  } catch {
    /* storage full or unavailable */
  }
}

function remove(store: Storage | undefined, key: string): void {
  try {
    store?.removeItem(key);
  } catch {
    /* unavailable */
  }
}

const session = () => (typeof sessionStorage === "undefined" ? undefined : sessionStorage);
const local = () => (typeof localStorage === "undefined" ? undefined : localStorage);
const fresh = (at: unknown, ttl: number) => typeof at === "number" && reelsClock.now() - at >= 0 && reelsClock.now() - at < ttl;

export function saveReelsSnapshot(s: Omit<ReelsSnapshot, "savedAt" | "profileId">): void {
  write(session(), SNAPSHOT_KEY, { ...s, savedAt: reelsClock.now(), profileId: getActiveProfileId() });
}

export function readReelsSnapshot(): ReelsSnapshot | null {
  const s = read<ReelsSnapshot>(session(), SNAPSHOT_KEY);
  if (!s || !Array.isArray(s.reels) || !s.reels.length || s.profileId !== getActiveProfileId()) return null;
  if (!fresh(s.savedAt, REELS_SNAPSHOT_TTL_MS) || !fresh(s.loadedAt, REELS_FEED_TTL_MS)) return null;
  const active = Number.isInteger(s.active) ? Math.min(Math.max(0, s.active), s.reels.length - 1) : 0;
  return { ...s, active, cursor: typeof s.cursor === "string" ? s.cursor : null, caughtUp: !!s.caughtUp };
}

export function saveReelsStrip(reels: ReelClip[], cursor: string | null): void {
  write(session(), STRIP_KEY, { reels, cursor, loadedAt: reelsClock.now(), profileId: getActiveProfileId() });
}

export function readReelsStrip(): ReelsStrip | null {
  const s = read<ReelsStrip>(session(), STRIP_KEY);
  if (!s || !Array.isArray(s.reels) || !s.reels.length || s.profileId !== getActiveProfileId() || !fresh(s.loadedAt, REELS_STRIP_TTL_MS)) return null;
  return { ...s, cursor: typeof s.cursor === "string" ? s.cursor : null };
}

export function clearReelsSession(): void {
  remove(session(), SNAPSHOT_KEY);
  remove(session(), STRIP_KEY);
}

export function getReelsMuted(): boolean {
  try {
    return session()?.getItem(MUTED_KEY) === "1";
  } catch {
    return false;
  }
}

export function setReelsMuted(muted: boolean): void {
  write(session(), MUTED_KEY, muted ? "1" : "0");
}

export function reelsHintDone(): boolean {
  try {
    return !!local()?.getItem(HINT_KEY);
  } catch {
    return true;
  }
}

export function markReelsHintDone(): void {
  write(local(), HINT_KEY, "1");
}

const notInterestedKey = () => NOT_INTERESTED_PREFIX + getActiveProfileId();

export function getNotInterestedTitles(): Set<string> {
  const list = read<unknown[]>(local(), notInterestedKey());
  return new Set(Array.isArray(list) ? list.map(String) : []);
}

export function addNotInterestedTitle(titleId: unknown): void {
  const key = String(titleId);
  const list = [...getNotInterestedTitles()].filter((id) => id !== key);
  list.push(key);
  write(local(), notInterestedKey(), list.slice(-NOT_INTERESTED_MAX));
}

export function getReelCaptionsLang(): string | null {
  try {
    return local()?.getItem(CAPTIONS_PREFIX + getActiveProfileId()) || null;
  } catch {
    return null;
  }
}

export function setReelCaptionsLang(lang: string): void {
  write(local(), CAPTIONS_PREFIX + getActiveProfileId(), lang);
}

export interface OutboxEntry {
  id: number | string;
  stats: WatchStats;
}

export function readOutbox(): OutboxEntry[] {
  const list = read<unknown[]>(local(), OUTBOX_KEY);
  return Array.isArray(list) ? (list.filter((e) => e && typeof e === "object" && "id" in e && "stats" in e) as OutboxEntry[]) : [];
}

export function writeOutbox(list: OutboxEntry[]): void {
  if (list.length) write(local(), OUTBOX_KEY, list.slice(-OUTBOX_MAX));
  else remove(local(), OUTBOX_KEY);
}
