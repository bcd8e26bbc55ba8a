// The reels portal calls: feed and liked pages, likes, not-interested marks, watch reports with
// their outbox, caption files, and the hub's prefetch of the first page.
import { safeHttpUrl } from "../accounts/urls";
import { logger } from "../core/logger";
import { isKidsProfileActive } from "../core/profile";
import { panelApi, panelSend, panelText, type PanelError } from "../portal/api";
import { panelProfileId } from "../portal-services/play";
import { parseReelCues, reelCaptionPath, type ReelCue, type ReelSubtitle } from "./cues";
import { readOutbox, readReelsStrip, saveReelsStrip, writeOutbox, type OutboxEntry } from "./store";
import type { FeedPage, ReelClip, ReelTitle, WatchStats } from "./types";

export const REELS_PAGE_SIZE = 10;

const JSON_HEADERS = { "Content-Type": "application/json" };

/** Adds the active portal profile ("profileId=…") with "?" or "&". */
export function withProfileParam(path: string): string {
  const id = panelProfileId();
  return id ? `${path}${path.includes("?") ? "&" : "?"}profileId=${encodeURIComponent(id)}` : path;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const idOf = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v.trim() ? v.trim() : null);

function toTitle(v: unknown): ReelTitle | undefined {
  if (!v || typeof v !== "object") return undefined;
  const o = v as Record<string, unknown>;
  const id = idOf(o.id);
  if (id === null) return undefined;
  return { id, kind: o.kind === "series" ? "series" : "vod", name: text(o.name), episodeId: idOf(o.episodeId), startSeconds: num(o.startSeconds) };
}

function toSubtitles(v: unknown): ReelSubtitle[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((s) => s && typeof s === "object" && typeof s.lang === "string" && s.lang && typeof s.url === "string")
    .map((s) => ({ lang: s.lang as string, label: text(s.label) || (s.lang as string), url: s.url as string }));
}

/** A clip of the portal's answer, or null without an id or a playable http(s) address. */
export function toClip(v: unknown): ReelClip | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const id = idOf(o.id);
  const url = safeHttpUrl(o.url);
  if (id === null || !url) return null;
  return {
    id,
    url,
    poster: safeHttpUrl(o.poster) || null,
    width: num(o.width),
    height: num(o.height),
    caption: text(o.caption),
    likes: num(o.likes),
    liked: o.liked === true,
    subtitles: toSubtitles(o.subtitles),
    title: toTitle(o.title),
  };
}

function toPage(answer: unknown, cursorKey: "nextCursor" | "nextBefore"): FeedPage {
  const o = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const items = (Array.isArray(o.items) ? o.items : []).map(toClip).filter((c): c is ReelClip => !!c);
  const next = o[cursorKey];
  return { items, nextCursor: typeof next === "string" && next ? next : typeof next === "number" ? String(next) : null };
}

const EMPTY: FeedPage = { items: [], nextCursor: null };

export async function fetchReelsFeed(cursor: string | null = null): Promise<FeedPage> {
  if (isKidsProfileActive()) return EMPTY;
  const q = `/reels/feed?limit=${REELS_PAGE_SIZE}${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ""}`;
  const page = toPage(await panelApi(withProfileParam(q)), "nextCursor");
  void flushReelWatchOutbox();
  return page;
}

export async function fetchLikedReels(before: string | null = null): Promise<FeedPage> {
  if (isKidsProfileActive()) return EMPTY;
  const q = `/reels/liked?limit=${REELS_PAGE_SIZE}${before ? `&before=${encodeURIComponent(before)}` : ""}`;
  return toPage(await panelApi(withProfileParam(q)), "nextBefore");
}

export async function setReelLike(id: ReelClip["id"], like: boolean): Promise<{ liked: boolean; likes: number | null }> {
  const answer = await panelSend<Record<string, unknown>>(withProfileParam(`/reels/${encodeURIComponent(String(id))}/like`), { method: like ? "PUT" : "DELETE" });
  return { liked: answer?.liked === undefined ? like : answer.liked === true, likes: num(answer?.likes) };
}

export function markReelNotInterested(id: ReelClip["id"]): void {
  panelApi(withProfileParam(`/reels/${encodeURIComponent(String(id))}/not-interested`), { method: "POST" }).catch(() => {});
}

/** Whether a failed report may succeed later: no answer at all, 429, or a server error. */
function retryable(e: unknown): boolean {
  const status = (e as PanelError)?.status;
  return typeof status !== "number" || status === 429 || status >= 500;
}

function post(entry: OutboxEntry): Promise<unknown> {
  return panelSend(`/reels/${encodeURIComponent(String(entry.id))}/watch`, { method: "POST", headers: JSON_HEADERS, body: JSON.stringify(entry.stats) });
}

export function queueReelWatch(entry: OutboxEntry): void {
  writeOutbox([...readOutbox(), entry]);
}

export async function sendReelWatch(id: ReelClip["id"], stats: WatchStats): Promise<void> {
  const profileId = panelProfileId();
  const entry = { id, stats: profileId ? { ...stats, profileId } : stats };
  try {
    await post(entry);
  } catch (e) {
    if (retryable(e)) queueReelWatch(entry);
    else logger.info("[qz:reels] watch report dropped:", (e as PanelError)?.status);
  }
}

let flushing: Promise<void> | null = null;

async function drainOutbox(): Promise<void> {
  for (;;) {
    const [first] = readOutbox();
    if (!first) return;
    try {
      await post(first);
    } catch (e) {
      if (retryable(e)) return;
    }
    // Reports queued meanwhile stay behind the one just settled.
    const now = readOutbox();
    const at = now.findIndex((x) => x.id === first.id && JSON.stringify(x.stats) === JSON.stringify(first.stats));
    writeOutbox(at >= 0 ? [...now.slice(0, at), ...now.slice(at + 1)] : now);
  }
}

/** Resends the queued reports in order; stops at the first that may succeed later. One at a time. */
export function flushReelWatchOutbox(): Promise<void> {
  if (!flushing) {
    const run = drainOutbox();
    flushing = run;
    void run.finally(() => {
      if (flushing === run) flushing = null;
    });
  }
  return flushing;
}

/** The cues of a caption file, [] when its address is not a reels address, null when loading failed. */
export async function loadReelCues(url: string): Promise<ReelCue[] | null> {
  const path = reelCaptionPath(url);
  if (!path) return [];
  const body = await panelText(path);
  return body === null ? null : parseReelCues(body);
}

/** The first clips of each id, in order. */
export function uniqueClips(list: readonly ReelClip[]): ReelClip[] {
  const seen = new Set<string>();
  return list.filter((c) => {
    const k = String(c.id);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

/** The hub's prefetch: the first feed page kept for this session unless a fresh one exists. */
let prefetching: Promise<void> | null = null;

export function prefetchReelsStrip(): Promise<void> {
  if (readReelsStrip()) return Promise.resolve();
  // A hub mounted again while the first page is on its way waits for that one.
  prefetching ??= (async () => {
    try {
      const page = await fetchReelsFeed(null);
      const reels = uniqueClips(page.items);
      if (reels.length) saveReelsStrip(reels, page.nextCursor);
    } catch {
      /* errors ignored */
    } finally {
      prefetching = null;
    }
  })();
  return prefetching;
}

export const PREFETCH_IDLE_MAX_MS = 4_000;
export const PREFETCH_FALLBACK_MS = 2_000;

/** The hub's schedule: an idle moment (at most 4 s away), else 2 s. Answers a cancel. */
export function scheduleReelsPrefetch(): () => void {
  const w = globalThis as unknown as {
    requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number;
    cancelIdleCallback?: (h: number) => void;
  };
  if (typeof w.requestIdleCallback === "function") {
    const h = w.requestIdleCallback(() => void prefetchReelsStrip(), { timeout: PREFETCH_IDLE_MAX_MS });
    return () => w.cancelIdleCallback?.(h);
  }
  const h = setTimeout(() => void prefetchReelsStrip(), PREFETCH_FALLBACK_MS);
  return () => clearTimeout(h);
}
