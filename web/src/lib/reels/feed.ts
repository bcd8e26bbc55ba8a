// The feed's list as plain state: clips shown (up to the render limit) and the overflow behind
// them, the cursor, the caught-up flag and the active index; pages merged in, a title removed, the
// limit raised. The page component holds one of these and renders it.
import type { FeedPage, ReelClip } from "./types";

export const REELS_SHOW_STEP = 20;
export const LOAD_AHEAD = 5;

export interface FeedState {
  clips: ReelClip[];
  overflow: ReelClip[];
  cursor: string | null;
  limit: number;
  caughtUp: boolean;
  active: number;
}

export const emptyFeed = (): FeedState => ({ clips: [], overflow: [], cursor: null, limit: REELS_SHOW_STEP, caughtUp: false, active: 0 });

const titleKey = (c: ReelClip) => (c.title ? String(c.title.id) : null);

/** Whether a next page may be asked for now (the caller also skips while a load runs). */
export function wantsNextPage(s: FeedState): boolean {
  if (s.clips.length >= s.limit && (s.overflow.length > 0 || s.cursor !== null)) return false;
  if (s.cursor === null && s.clips.length > 0) return false;
  return true;
}

/** The state after a page: fresh replaces the list (limit back to one step, first clip active). */
export function mergePage(s: FeedState, page: FeedPage, options: { fresh: boolean; notInterested: ReadonlySet<string> }): FeedState {
  const base = options.fresh ? emptyFeed() : s;
  const seen = new Set([...base.clips, ...base.overflow].map((c) => String(c.id)));
  const added: ReelClip[] = [];
  for (const c of page.items) {
    const key = String(c.id);
    const title = titleKey(c);
    if (seen.has(key) || (title !== null && options.notInterested.has(title))) continue;
    seen.add(key);
    added.push(c);
  }
  const all = [...base.clips, ...base.overflow, ...added];
  const next: FeedState = {
    ...base,
    clips: all.slice(0, base.limit),
    overflow: all.slice(base.limit),
    cursor: page.nextCursor,
    caughtUp: false,
  };
  if (next.clips.length && (page.nextCursor === null || (page.items.length > 0 && added.length === 0))) {
    next.caughtUp = true;
    next.cursor = null;
  }
  next.active = Math.min(next.active, Math.max(0, next.clips.length - 1));
  return next;
}

/** Drops every clip of a title after `from` and from the overflow; earlier clips stay. */
export function removeTitle(s: FeedState, titleId: unknown, from: number): FeedState {
  const key = String(titleId);
  const keep = (c: ReelClip, i: number) => i <= from || titleKey(c) !== key;
  const clips = s.clips.filter(keep);
  return { ...s, clips, overflow: s.overflow.filter((c) => titleKey(c) !== key), active: Math.min(s.active, Math.max(0, clips.length - 1)) };
}

/** "Keep watching": the limit one step higher and up to a step of clips taken from the overflow. */
export function showMore(s: FeedState): FeedState {
  const moved = s.overflow.slice(0, REELS_SHOW_STEP);
  return { ...s, limit: s.limit + REELS_SHOW_STEP, clips: [...s.clips, ...moved], overflow: s.overflow.slice(moved.length) };
}

/** The end of the list: the stop card, caught up, or more to come. */
export function feedEnd(s: FeedState): "stop" | "caught-up" | "more" {
  if (s.clips.length >= s.limit && (s.overflow.length > 0 || s.cursor !== null)) return "stop";
  if (s.caughtUp) return "caught-up";
  return "more";
}
