// "/reels": a full-screen vertical feed of short clips, one per screen, snapped, playing on its own,
// with like, save, not interested, captions, seeking and a link to the clip's scene in its title.
// "/reels?liked=1" lists the liked clips. Videos come from the player engine, only for the active
// clip and its two neighbours (lib/reels/media).
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { catalogCache, catalogIndexById } from "../lib/catalogue";
import { logger } from "../lib/core/logger";
import { fmtImdbRating } from "../lib/core/format";
import { isKidsProfileActive } from "../lib/core/profile";
import { localizeGenres } from "../lib/detail/format";
import { t } from "../lib/i18n";
import type { PanelError } from "../lib/portal/api";
import { recordUsageEvent } from "../lib/portal-services/usage";
import { isInWatchlist, toggleWatchlist } from "../lib/settings/prefs";
import { getSubtitleLanguage } from "../lib/settings/settings";
import { haptic } from "../lib/ui/haptics";
import { icon, ICON_BOOKMARK, ICON_CAPTIONS, ICON_CHECK, ICON_SPEAKER } from "../lib/ui/icons";
import { toast } from "../lib/ui/toast";
import { useCatalogueView, onRouterTeardown } from "../components/kit/lifecycle";
import { titleHref } from "../components/kit/links";
import { fetchLikedReels, fetchReelsFeed, flushReelWatchOutbox, loadReelCues, markReelNotInterested, sendReelWatch, setReelLike } from "../lib/reels/api";
import { cueTextAt, pickReelSubtitle, type ReelCue } from "../lib/reels/cues";
import { emptyFeed, feedEnd, LOAD_AHEAD, mergePage, removeTitle, REELS_SHOW_STEP, showMore, wantsNextPage, type FeedState } from "../lib/reels/feed";
import { fmtCompactCount, reelAspect, reelLayout, reelObjectFit, reelTitleHref, showLikeCount } from "../lib/reels/format";
import { createReelMedia, type ReelMedia } from "../lib/reels/media";
import {
  addNotInterestedTitle,
  clearReelsSession,
  getNotInterestedTitles,
  getReelCaptionsLang,
  getReelsMuted,
  markReelsHintDone,
  readReelsSnapshot,
  readReelsStrip,
  reelsClock,
  reelsHintDone,
  REELS_FEED_TTL_MS,
  saveReelsSnapshot,
  setReelCaptionsLang,
  setReelsMuted,
} from "../lib/reels/store";
import { createReelWatchTracker, type ReelWatchTracker } from "../lib/reels/tracker";
import type { ReelClip } from "../lib/reels/types";
import "./reels.css";

export const POSTER_WINDOW = 10;
export const BUFFERING_MS = 500;
export const HOLD_MS = 280;
export const DOUBLE_TAP_MS = 260;
export const AFTER_DOUBLE_MS = 300;
export const CLICK_GUARD_MS = 400;
export const FAILED_SKIP_MS = 3_000;
export const HINT_MS = 5_000;
export const HEART_MS = 1_000;
export const SETTLE_MS = 150;
export const VISIBLE_RATIO = 0.6;
/** Wheel travel, in pixels, that makes one step; a mouse notch is one, a touchpad gathers to one. */
export const WHEEL_STEP_PX = 40;
/** A wheel step is followed by no other until the wheel has been still this long. */
export const WHEEL_QUIET_MS = 200;
/** A feed older than this is reloaded on return or on a video error. */
const STALE_FEED_MS = REELS_FEED_TTL_MS;

type Status = "loading" | "feed" | "empty" | "refused" | "failed";

interface Heart {
  key: number;
  clip: string;
  x: number;
  y: number;
  tilt: number;
}

interface State {
  feed: FeedState;
  status: Status;
  messageKey: string | null;
  loading: boolean;
  nextFailed: boolean;
  loadedAt: number;
  muted: boolean;
  paused: boolean;
  holding: boolean;
  seeking: { fraction: number; at: number; duration: number } | null;
  buffering: boolean;
  soundChip: boolean;
  failed: Set<string>;
  retried: Set<string>;
  saved: { kind: string; id: string | number; name: string }[];
  captionsLang: string | null;
  captionsOpen: boolean;
  hearts: Heart[];
  hint: boolean;
}

const ICON_MUTED = icon('<path d="M6 15H4a1 1 0 0 1-1-1v-4a1 1 0 0 1 1-1h2l3.5-4.5A.8.8 0 0 1 11 5v14a.8.8 0 0 1-1.5.5L6 15"/><path d="M16 10l4 4m0-4l-4 4"/>');

const key = (c: ReelClip) => String(c.id);
const statusOf = (e: unknown) => (e as PanelError)?.status;
const kindOf = (c: ReelClip) => (c.title?.kind === "series" ? "series" : "vod");

function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

interface CatalogueTitle {
  name?: unknown;
  logo?: unknown;
  year?: unknown;
  rating?: unknown;
  genres?: unknown;
}

function catalogueTitle(playlistId: string, clip: ReelClip): CatalogueTitle | null {
  if (!clip.title || !playlistId) return null;
  const list = (catalogCache.getCached<CatalogueTitle[]>(playlistId, kindOf(clip))?.data ?? []) as { id?: unknown }[];
  return (catalogIndexById(list).get(Number(clip.title.id)) as CatalogueTitle | undefined) ?? null;
}

function metaLine(item: CatalogueTitle | null): string {
  if (!item) return "";
  const genres = Array.isArray(item.genres) ? item.genres.slice(0, 2) : typeof item.genres === "string" ? item.genres.split(",").slice(0, 2) : [];
  const rating = Number(item.rating);
  return [item.year ? String(item.year) : "", localizeGenres(genres), rating > 0 ? `★ ${fmtImdbRating(rating)}` : ""].filter(Boolean).join(" · ");
}

export default function ReelsView() {
  const liked = typeof location !== "undefined" && new URLSearchParams(location.search).get("liked") === "1";
  const [, setTick] = useState(0);
  const bump = () => setTick((n) => n + 1);
  const S = useRef<State>({
    feed: emptyFeed(),
    status: "loading",
    messageKey: null,
    loading: false,
    nextFailed: false,
    loadedAt: 0,
    muted: getReelsMuted(),
    paused: false,
    holding: false,
    seeking: null,
    buffering: false,
    soundChip: false,
    failed: new Set(),
    retried: new Set(),
    saved: [],
    captionsLang: getReelCaptionsLang(),
    captionsOpen: false,
    hearts: [],
    hint: false,
  }).current;
  const pager = useRef<HTMLDivElement>(null);
  const ctl = useRef<Controller | null>(null);
  const view = useCatalogueView<true>({
    kinds: ["vod", "series"],
    events: ["qz:watchlist-changed"],
    load: () => true,
  });
  const playlistId = view.ctx?.playlistId ?? "";

  if (!ctl.current && typeof window !== "undefined") ctl.current = new Controller(S, bump, pager, liked);
  const c = ctl.current!;
  c.playlistId = playlistId;

  useEffect(() => {
    if (isKidsProfileActive()) {
      location.replace("/");
      return;
    }
    return c.install();
  }, []);
  useEffect(() => {
    if (view.loaded && !c.started) c.start();
  }, [view.loaded]);
  // After every render: the videos of the clips around the active one, the observer on new clips.
  useEffect(() => c.afterRender());

  const { feed } = S;
  const heading = liked ? t("reels.liked") : t("nav.reels");
  const end = feedEnd(feed);

  return (
    <div class="reels" data-liked={liked ? "" : undefined}>
      <h1 class="reels__heading">{heading}</h1>
      {S.status === "loading" ? (
        <p class="reels__status" role="status" id="reels-status">
          {t("reels.loading")}
        </p>
      ) : S.status !== "feed" ? (
        <div class="reels__status" role="status" id="reels-status" data-state={S.status}>
          <p>{t(S.messageKey ?? "reels.loadFailed")}</p>
          {S.status === "failed" ? (
            <button type="button" class="btn" onClick={() => void c.load(true)}>
              {t("providerError.tryAgain")}
            </button>
          ) : null}
        </div>
      ) : null}
      <div
        class="reels__pager"
        id="reels-pager"
        ref={pager}
        tabIndex={0}
        hidden={S.status !== "feed"}
        aria-label={heading}
        onScroll={() => c.onScroll()}
        onWheel={(e) => c.onWheel(e)}
        onTouchStart={() => c.userScroll()}
        onKeyDown={(e) => c.onKey(e)}
      >
        {feed.clips.map((clip, i) => c.renderClip(clip, i))}
        {S.status === "feed" ? (
          <section class="reel reel--end" data-reel-end={end}>
            {end === "stop" ? (
              <div class="reels__card" id="reels-stop">
                {S.saved.length ? (
                  <>
                    <h2>{t("reels.stop.saved", { n: S.saved.length })}</h2>
                    <p>{t("reels.stop.startOne")}</p>
                    <ul class="reels__saved">
                      {S.saved.slice(-3).map((s) => (
                        <li key={`${s.kind}:${s.id}`}>
                          <a href={titleHref(s.kind, s.id)} dir="auto">
                            {s.name}
                          </a>
                        </li>
                      ))}
                    </ul>
                  </>
                ) : (
                  <>
                    <h2>{t("reels.stop.title")}</h2>
                    <p>{t("reels.stop.sub")}</p>
                  </>
                )}
                <div class="reels__card-actions">
                  <a class="btn" href="/">
                    {t("reels.stop.tonight")}
                  </a>
                  <button type="button" class="btn-primary" id="reels-more" onClick={() => c.keepWatching()}>
                    {t("reels.stop.more")}
                  </button>
                </div>
              </div>
            ) : end === "caught-up" ? (
              <div class="reels__card" id="reels-caught-up">
                <h2>{t("reels.caughtUp")}</h2>
                <p>{t("reels.caughtUpSub")}</p>
                <button type="button" class="btn-primary" onClick={() => c.goTo(0, true)}>
                  {t("reels.watchAgain")}
                </button>
              </div>
            ) : S.nextFailed ? (
              <div class="reels__card" id="reels-next-failed">
                <p>{t("reels.loadFailed")}</p>
                <button type="button" class="btn" onClick={() => void c.load(feed.cursor === null)}>
                  {t("providerError.tryAgain")}
                </button>
              </div>
            ) : (
              <div class="reels__card" aria-busy="true">
                <span class="reels__spinner" aria-hidden="true" />
                <p>{t("reels.loading")}</p>
              </div>
            )}
          </section>
        ) : null}
      </div>
      {S.hint ? (
        <p class="reels__hint" id="reels-hint" role="status">
          {t("reels.swipeHint")}
        </p>
      ) : null}
      {S.captionsOpen ? c.renderCaptionsDialog() : null}
    </div>
  );
}

class Controller {
  started = false;
  playlistId = "";
  media: ReelMedia;
  tracker: ReelWatchTracker;
  private alive = true;
  private observer: IntersectionObserver | null = null;
  private observed = new WeakSet<Element>();
  private frame = 0;
  private settleTimer: ReturnType<typeof setTimeout> | null = null;
  private bufferTimer: ReturnType<typeof setTimeout> | null = null;
  private skipTimer: ReturnType<typeof setTimeout> | null = null;
  private hintTimer: ReturnType<typeof setTimeout> | null = null;
  private hintShown = false;
  private freshPending = false;
  private jumpPending = false;
  private likeSeq = new Map<string, number>();
  private cues = new Map<string, ReelCue[]>();
  private cueLoads = new Set<string>();
  private tap: { timer: ReturnType<typeof setTimeout> | null; doubleUntil: number; guardUntil: number; holdTimer: ReturnType<typeof setTimeout> | null } = { timer: null, doubleUntil: 0, guardUntil: 0, holdTimer: null };
  private heartSeq = 0;
  private activeId: string | null = null;
  /** Where a key or button move is heading: a re-snap on a layout change during it goes on there. */
  private target: { index: number; until: number } | null = null;
  /** The wheel: travel gathered since the last step, whether this run of events stepped, its last event. */
  private wheel = { travel: 0, stepped: false, last: -Infinity };

  constructor(
    private S: State,
    private bump: () => void,
    private pager: { current: HTMLDivElement | null },
    private liked: boolean,
  ) {
    this.media = createReelMedia({
      onEvent: (id, name, v) => this.onMedia(id, name, v),
      onMounted: (id) => {
        if (id === this.activeId) this.applyPlayback();
        else this.media.handle(id)?.pause();
      },
    });
    this.tracker = createReelWatchTracker({ report: (id, stats) => void sendReelWatch(id, stats) });
  }

  // ---- life --------------------------------------------------------------------------------------

  install(): () => void {
    const onVisibility = () => {
      if (document.visibilityState === "hidden") this.persist();
      else this.returned();
    };
    const onPageHide = () => this.persist();
    const onOnline = () => this.online();
    const onNavClick = (e: MouseEvent) => {
      const a = (e.target as Element | null)?.closest?.("a[href]");
      if (!a || this.liked || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
      if (a.getAttribute("href") !== "/reels") return;
      e.preventDefault();
      e.stopPropagation();
      void this.load(true).then(() => this.focusPager());
    };
    const onWatchlist = () => this.bump();
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("pagehide", onPageHide);
    window.addEventListener("online", onOnline);
    document.addEventListener("click", onNavClick, true);
    document.addEventListener("qz:watchlist-changed", onWatchlist);
    const loop = () => {
      this.onFrame();
      this.frame = requestAnimationFrame(loop);
    };
    this.frame = requestAnimationFrame(loop);
    let done = false;
    const teardown = () => {
      if (done) return;
      done = true;
      this.persist();
      this.alive = false;
      cancelAnimationFrame(this.frame);
      this.observer?.disconnect();
      for (const tm of [this.settleTimer, this.bufferTimer, this.skipTimer, this.hintTimer, this.tap.timer, this.tap.holdTimer]) if (tm) clearTimeout(tm);
      this.media.unloadAll();
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pagehide", onPageHide);
      window.removeEventListener("online", onOnline);
      document.removeEventListener("click", onNavClick, true);
      document.removeEventListener("qz:watchlist-changed", onWatchlist);
    };
    const stop = onRouterTeardown(teardown);
    return () => {
      stop();
      teardown();
    };
  }

  start(): void {
    this.started = true;
    const S = this.S;
    const restored = this.liked ? null : readReelsSnapshot();
    const strip = this.liked || restored ? null : readReelsStrip();
    if (restored || strip) {
      const reels = (restored ?? strip)!.reels;
      const limit = Math.max(REELS_SHOW_STEP, Math.ceil(reels.length / REELS_SHOW_STEP) * REELS_SHOW_STEP);
      S.feed = { clips: reels, overflow: [], cursor: (restored ?? strip)!.cursor, limit, caughtUp: restored?.caughtUp ?? false, active: restored?.active ?? 0 };
      S.loadedAt = (restored ?? strip)!.loadedAt;
      S.status = "feed";
      this.jumpPending = true;
      this.maybeHint();
      this.bump();
      // Only to learn whether the account is refused.
      fetchReelsFeed(null).catch((e) => {
        const st = statusOf(e);
        if (st === 401 || st === 403) this.refuse();
      });
      this.focusPager();
      return;
    }
    void this.load(true).then(() => this.focusPager());
  }

  private focusPager(): void {
    if (matchMedia?.("(pointer: coarse)").matches) return;
    requestAnimationFrame(() => this.pager.current?.focus({ preventScroll: true }));
  }

  private persist(): void {
    this.tracker.flush();
    if (this.liked) return;
    const { feed } = this.S;
    if (!feed.clips.length || this.S.status !== "feed") return;
    saveReelsSnapshot({ reels: feed.clips, cursor: feed.cursor, active: feed.active, caughtUp: feed.caughtUp, loadedAt: this.S.loadedAt });
  }

  private returned(): void {
    if (this.S.status === "feed" && reelsClock.now() - this.S.loadedAt > STALE_FEED_MS) void this.load(true);
    else this.applyPlayback();
  }

  private online(): void {
    const S = this.S;
    const failed = [...S.failed];
    S.failed.clear();
    for (const id of failed) {
      S.retried.delete(id);
      if (this.media.handle(id)) this.media.reload(id, 0);
    }
    void flushReelWatchOutbox();
    if (S.status === "failed") void this.load(true);
    else if (S.nextFailed) void this.load(S.feed.cursor === null);
    this.bump();
  }

  private refuse(): void {
    const S = this.S;
    this.media.unloadAll();
    S.feed = emptyFeed();
    clearReelsSession();
    S.status = "refused";
    S.messageKey = "reels.accountRefused";
    this.activeId = null;
    this.bump();
  }

  // ---- loading -----------------------------------------------------------------------------------

  async load(fresh: boolean): Promise<void> {
    const S = this.S;
    if (S.loading) {
      // A fresh load asked for while a next page is on its way follows it.
      if (fresh) this.freshPending = true;
      return;
    }
    if (!fresh && !wantsNextPage(S.feed)) return;
    S.loading = true;
    if (fresh && !S.feed.clips.length) S.status = "loading";
    this.bump();
    try {
      const cursor = fresh ? null : S.feed.cursor;
      const page = this.liked ? await fetchLikedReels(cursor) : await fetchReelsFeed(cursor);
      if (!this.alive) return;
      if (fresh) {
        this.tracker.flush();
        S.loadedAt = reelsClock.now();
        S.paused = false;
      }
      S.feed = mergePage(S.feed, page, { fresh, notInterested: getNotInterestedTitles() });
      S.nextFailed = false;
      if (S.feed.clips.length) {
        S.status = "feed";
        S.messageKey = null;
      } else {
        S.status = "empty";
        S.messageKey = this.liked ? "reels.likedEmpty" : "reels.empty";
      }
      this.maybeHint();
      if (fresh && S.feed.clips.length) {
        // A key move under way belonged to the feed just replaced.
        this.target = null;
        this.activeId = null;
        if (this.pager.current) this.pager.current.scrollTop = 0;
        this.activate(0);
      }
    } catch (e) {
      if (!this.alive) return;
      logger.warn("[qz:reels] feed failed:", e);
      const st = statusOf(e);
      if (st === 401 || st === 403) this.refuse();
      else if (S.feed.clips.length) S.nextFailed = true;
      else {
        S.status = "failed";
        S.messageKey = "reels.loadFailed";
      }
    } finally {
      S.loading = false;
      this.bump();
    }
    if (this.freshPending && this.alive) {
      this.freshPending = false;
      await this.load(true);
    }
  }

  keepWatching(): void {
    const S = this.S;
    const first = S.feed.clips.length;
    S.feed = showMore(S.feed);
    this.bump();
    if (S.feed.clips.length < S.feed.limit) void this.load(false);
    requestAnimationFrame(() => this.goTo(first, true));
  }

  private maybeHint(): void {
    const S = this.S;
    if (this.hintShown || S.feed.clips.length < 2 || reelsHintDone()) return;
    this.hintShown = true;
    S.hint = true;
    this.hintTimer = setTimeout(() => this.dismissHint(), HINT_MS);
  }

  private dismissHint(): void {
    if (!this.S.hint) return;
    this.S.hint = false;
    markReelsHintDone();
    this.bump();
  }

  // ---- activation and playback -------------------------------------------------------------------

  private current(): ReelClip | null {
    return this.S.feed.clips[this.S.feed.active] ?? null;
  }

  activate(index: number): void {
    const S = this.S;
    const clips = S.feed.clips;
    if (index >= clips.length) {
      void this.load(false);
      return;
    }
    if (index < 0) return;
    const clip = clips[index];
    const id = key(clip);
    if (this.activeId === id && S.feed.active === index) return;
    this.tracker.flush();
    if (index > 0) this.dismissHint();
    S.feed = { ...S.feed, active: index };
    this.activeId = id;
    S.paused = false;
    S.holding = false;
    S.seeking = null;
    S.soundChip = false;
    this.setBuffering(false);
    this.tracker.begin(clip.id);
    this.ensureCues(clip);
    if (this.skipTimer) clearTimeout(this.skipTimer);
    if (S.failed.has(id)) this.scheduleSkip(id);
    if (index >= clips.length - LOAD_AHEAD) void this.load(false);
    this.bump();
    this.applyPlayback();
  }

  goTo(index: number, smooth: boolean): void {
    const el = this.pager.current;
    const S = this.S;
    const max = S.feed.clips.length; // the end card
    const target = Math.min(Math.max(0, index), max);
    this.target = { index: target, until: performance.now() + 1_500 };
    if (el) el.scrollTo({ top: target * el.clientHeight, behavior: smooth ? "smooth" : "auto" });
    if (target < S.feed.clips.length) this.activate(target);
  }

  applyPlayback(): void {
    const S = this.S;
    for (const clip of this.windowClips()) {
      const id = key(clip);
      const h = this.media.handle(id);
      if (!h) continue;
      const v = h.getMediaElement();
      if (id !== this.activeId) {
        if (!v.paused) h.pause();
        continue;
      }
      if (S.paused || S.holding || S.seeking || document.visibilityState === "hidden") {
        if (!v.paused) h.pause();
        continue;
      }
      v.muted = S.muted;
      if (!v.paused) continue;
      h.play().catch((e: unknown) => {
        if ((e as { name?: string })?.name !== "NotAllowedError" || v.muted) return;
        v.muted = true;
        S.muted = true;
        S.soundChip = true;
        this.bump();
        void h.play().catch(() => undefined);
      });
    }
  }

  private windowClips(): ReelClip[] {
    const { clips, active } = this.S.feed;
    return clips.slice(Math.max(0, active - 1), active + 2);
  }

  togglePause(): void {
    this.S.paused = !this.S.paused;
    this.bump();
    this.applyPlayback();
  }

  setMuted(muted: boolean): void {
    const S = this.S;
    S.muted = muted;
    S.soundChip = false;
    setReelsMuted(muted);
    const v = this.activeId ? this.media.video(this.activeId) : null;
    if (v) v.muted = muted;
    this.bump();
    this.applyPlayback();
  }

  private setBuffering(on: boolean): void {
    if (this.bufferTimer) clearTimeout(this.bufferTimer);
    this.bufferTimer = null;
    if (!on) {
      if (this.S.buffering) {
        this.S.buffering = false;
        this.bump();
      }
      return;
    }
    this.bufferTimer = setTimeout(() => {
      this.S.buffering = true;
      this.bump();
    }, BUFFERING_MS);
  }

  private onMedia(id: string, name: string, v: HTMLVideoElement): void {
    if (name === "error") return this.onError(id, v);
    if (id !== this.activeId) return;
    if (name === "ended") {
      // The clip loops (lib/reels/media), and plays again unless the user keeps it still.
      v.currentTime = 0;
      this.applyPlayback();
    } else if (name === "playing") {
      this.tracker.playing();
      this.setBuffering(false);
    } else if (name === "pause") {
      this.tracker.stopped();
      this.setBuffering(false);
    } else if (name === "waiting" || (name === "stalled" && v.readyState < 3)) {
      this.tracker.stopped();
      this.setBuffering(true);
    }
  }

  private onError(id: string, v: HTMLVideoElement): void {
    const S = this.S;
    if (reelsClock.now() - S.loadedAt > STALE_FEED_MS) {
      void this.load(true);
      return;
    }
    if (!S.retried.has(id)) {
      S.retried.add(id);
      this.media.reload(id, Number.isFinite(v.currentTime) ? v.currentTime : 0);
      return;
    }
    S.failed.add(id);
    if (id === this.activeId) {
      this.tracker.failed();
      this.setBuffering(false);
      this.scheduleSkip(id);
    }
    this.bump();
  }

  private scheduleSkip(id: string): void {
    if (this.skipTimer) clearTimeout(this.skipTimer);
    this.skipTimer = setTimeout(() => {
      if (this.activeId === id && this.S.failed.has(id)) this.goTo(this.S.feed.active + 1, true);
    }, FAILED_SKIP_MS);
  }

  retryClip(id: string): void {
    this.S.failed.delete(id);
    this.S.retried.delete(id);
    if (this.media.handle(id)) this.media.reload(id, 0);
    this.bump();
  }

  // ---- rendering helpers -------------------------------------------------------------------------

  afterRender(): void {
    const el = this.pager.current;
    if (!el || !this.alive) return;
    if (this.jumpPending && this.S.feed.clips.length && el.clientHeight) {
      this.jumpPending = false;
      el.scrollTop = this.S.feed.active * el.clientHeight;
      this.activeId = null;
      this.activate(this.S.feed.active);
    }
    if (!this.observer) {
      this.observer = new IntersectionObserver(
        (entries) => {
          for (const en of entries) {
            if (!en.isIntersecting || en.intersectionRatio < VISIBLE_RATIO) continue;
            const i = Number((en.target as HTMLElement).dataset.index);
            if (Number.isInteger(i) && !this.heading(i)) this.activate(i);
          }
        },
        { root: el, threshold: [VISIBLE_RATIO] },
      );
    }
    for (const r of el.querySelectorAll(".reel[data-index]")) {
      if (this.observed.has(r)) continue;
      this.observed.add(r);
      this.observer.observe(r);
    }
    const S = this.S;
    const { active, clips } = S.feed;
    const wanted = [];
    for (let i = Math.max(0, active - 1); i <= Math.min(clips.length - 1, active + 1); i++) {
      const clip = clips[i];
      const host = el.querySelector<HTMLElement>(`[data-reel-host="${CSS.escape(key(clip))}"]`);
      if (!host || S.failed.has(key(clip))) continue;
      wanted.push({ id: key(clip), host, url: clip.url, preload: i < active ? ("metadata" as const) : ("auto" as const), poster: clip.poster });
    }
    this.media.sync(wanted);
  }

  /** The user scrolls on their own: a key move under way is theirs to override. */
  userScroll(): void {
    this.target = null;
  }

  /**
   * The wheel moves one clip per step, like the keys. Left to the engine, the snapping takes a notch
   * (well under a clip's height) back to the clip it left, and a wheel turned while a move glides is
   * lost in it. A run of events with no pause of `WHEEL_QUIET_MS` (a touchpad swipe and its momentum)
   * makes one step; Ctrl with the wheel stays the page zoom.
   */
  onWheel(e: WheelEvent): void {
    const el = this.pager.current;
    if (!el || e.ctrlKey || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
    e.preventDefault();
    const w = this.wheel;
    const now = performance.now();
    if (now - w.last > WHEEL_QUIET_MS) {
      w.travel = 0;
      w.stepped = false;
    }
    w.last = now;
    if (w.stepped) return;
    w.travel += e.deltaMode === 1 ? e.deltaY * 40 : e.deltaMode === 2 ? e.deltaY * el.clientHeight : e.deltaY;
    if (Math.abs(w.travel) < WHEEL_STEP_PX) return;
    w.stepped = true;
    this.goTo(this.S.feed.active + Math.sign(w.travel), true);
  }

  /** The index a move is still heading to when `index` is another, else null. */
  private heading(index: number): number | null {
    const t = this.target;
    if (!t || performance.now() > t.until) return null;
    return t.index === index ? null : t.index;
  }

  onScroll(): void {
    if (this.settleTimer) clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => {
      const el = this.pager.current;
      if (!el || !el.clientHeight) return;
      const index = Math.round(el.scrollTop / el.clientHeight);
      const target = this.heading(index);
      if (target !== null) {
        el.scrollTo({ top: target * el.clientHeight, behavior: "auto" });
        return;
      }
      this.target = null;
      this.activate(index);
    }, SETTLE_MS);
  }

  onKey(e: KeyboardEvent): void {
    const target = e.target as HTMLElement;
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      // The page's spatial navigation would move the focus to a control of another clip.
      e.preventDefault();
      e.stopPropagation();
      this.goTo(this.S.feed.active + (e.key === "ArrowDown" ? 1 : -1), true);
      this.pager.current?.focus({ preventScroll: true });
      return;
    }
    if ((e.key === " " || e.key === "Enter") && (target === this.pager.current || target.hasAttribute("data-reel-tap"))) {
      e.preventDefault();
      e.stopPropagation();
      this.togglePause();
    }
  }

  private onFrame(): void {
    const id = this.activeId;
    if (!id) return;
    const v = this.media.video(id);
    const root = this.pager.current;
    if (!v || !root) return;
    const dur = Number.isFinite(v.duration) ? v.duration : 0;
    const now = v.currentTime || 0;
    this.tracker.position(now * 1000, dur ? dur * 1000 : null);
    const bar = root.querySelector<HTMLElement>(`[data-reel-progress="${CSS.escape(id)}"]`);
    if (bar && !this.S.seeking) bar.style.transform = `scaleX(${dur ? Math.min(1, now / dur) : 0})`;
    const cue = root.querySelector<HTMLElement>(`[data-reel-cue="${CSS.escape(id)}"]`);
    if (cue) {
      const clip = this.current();
      const track = clip ? pickReelSubtitle(clip.subtitles, this.S.captionsLang, getSubtitleLanguage()) : null;
      const cues = track ? this.cues.get(track.url) : undefined;
      const text = cues ? cueTextAt(cues, now) : "";
      if (cue.textContent !== text) cue.textContent = text;
      cue.hidden = !text;
    }
  }

  private ensureCues(clip: ReelClip): void {
    const track = pickReelSubtitle(clip.subtitles, this.S.captionsLang, getSubtitleLanguage());
    if (!track || this.cues.has(track.url) || this.cueLoads.has(track.url)) return;
    this.cueLoads.add(track.url);
    loadReelCues(track.url)
      .then((cues) => {
        if (cues?.length) this.cues.set(track.url, cues);
      })
      .catch(() => undefined)
      .finally(() => this.cueLoads.delete(track.url));
  }

  // ---- actions -----------------------------------------------------------------------------------

  async like(clip: ReelClip): Promise<void> {
    const id = key(clip);
    const before = { liked: !!clip.liked, likes: clip.likes ?? null };
    const want = !before.liked;
    clip.liked = want;
    if (typeof clip.likes === "number") clip.likes = Math.max(0, clip.likes + (want ? 1 : -1));
    const n = (this.likeSeq.get(id) ?? 0) + 1;
    this.likeSeq.set(id, n);
    if (want) haptic("confirm");
    this.bump();
    try {
      const answer = await setReelLike(clip.id, want);
      if (this.likeSeq.get(id) !== n) return;
      clip.liked = answer.liked;
      if (answer.likes !== null) clip.likes = answer.likes;
    } catch (e) {
      if (this.likeSeq.get(id) !== n) return;
      clip.liked = before.liked;
      clip.likes = before.likes;
      logger.warn("[qz:reels] like failed:", e);
    }
    this.bump();
  }

  private heart(clip: ReelClip, x: number, y: number): void {
    const S = this.S;
    const h: Heart = { key: ++this.heartSeq, clip: key(clip), x, y, tilt: Math.round(Math.random() * 30 - 15) };
    S.hearts = [...S.hearts, h];
    haptic("confirm");
    if (!clip.liked) void this.like(clip);
    setTimeout(() => {
      S.hearts = S.hearts.filter((o) => o !== h);
      this.bump();
    }, HEART_MS);
    this.bump();
  }

  save(clip: ReelClip): void {
    if (!clip.title || !this.playlistId) return;
    const kind = kindOf(clip);
    const item = catalogueTitle(this.playlistId, clip);
    const name = clip.title.name || (typeof item?.name === "string" ? item.name : "");
    const logo = typeof item?.logo === "string" ? item.logo : null;
    const on = toggleWatchlist(this.playlistId, kind, clip.title.id, { name, logo });
    if (on) {
      const S = this.S;
      S.saved = [...S.saved.filter((s) => !(s.kind === kind && String(s.id) === String(clip.title!.id))), { kind, id: clip.title.id, name }];
      haptic("confirm");
    }
    this.bump();
  }

  notInterested(clip: ReelClip): void {
    if (!clip.title) return;
    const S = this.S;
    addNotInterestedTitle(clip.title.id);
    markReelNotInterested(clip.id);
    haptic("confirm");
    this.tracker.flush();
    const at = S.feed.clips.indexOf(clip);
    S.feed = removeTitle(S.feed, clip.title.id, at < 0 ? S.feed.active : at);
    toast({ title: t("reels.notInterestedDone") });
    this.bump();
    this.applyPlayback();
  }

  chooseCaptions(lang: string): void {
    const S = this.S;
    S.captionsLang = lang;
    setReelCaptionsLang(lang);
    S.captionsOpen = false;
    const clip = this.current();
    if (clip) this.ensureCues(clip);
    this.bump();
  }

  // ---- gestures ----------------------------------------------------------------------------------

  private onTapDown(e: PointerEvent): void {
    if (e.button !== 0) return;
    if (this.tap.holdTimer) clearTimeout(this.tap.holdTimer);
    this.tap.holdTimer = setTimeout(() => {
      this.tap.holdTimer = null;
      this.S.holding = true;
      this.applyPlayback();
      this.bump();
    }, HOLD_MS);
  }

  private onTapUp(): void {
    if (this.tap.holdTimer) clearTimeout(this.tap.holdTimer);
    this.tap.holdTimer = null;
    if (!this.S.holding) return;
    this.S.holding = false;
    this.tap.guardUntil = performance.now() + CLICK_GUARD_MS;
    this.applyPlayback();
    this.bump();
  }

  private onTapClick(e: MouseEvent, clip: ReelClip): void {
    const now = performance.now();
    if (now < this.tap.guardUntil) return;
    const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const x = e.clientX - rect.left;
    const y = e.clientY - rect.top;
    if (now < this.tap.doubleUntil) {
      this.tap.doubleUntil = now + AFTER_DOUBLE_MS;
      this.heart(clip, x, y);
      return;
    }
    if (this.tap.timer) {
      clearTimeout(this.tap.timer);
      this.tap.timer = null;
      this.tap.doubleUntil = now + AFTER_DOUBLE_MS;
      this.heart(clip, x, y);
      return;
    }
    this.tap.timer = setTimeout(() => {
      this.tap.timer = null;
      this.togglePause();
    }, DOUBLE_TAP_MS);
  }

  // ---- seeking -----------------------------------------------------------------------------------

  private seekAt(e: PointerEvent, bar: HTMLElement): void {
    const id = this.activeId;
    const v = id ? this.media.video(id) : null;
    if (!v) return;
    const rect = bar.getBoundingClientRect();
    const rtl = getComputedStyle(bar).direction === "rtl";
    let fraction = rect.width ? (e.clientX - rect.left) / rect.width : 0;
    if (rtl) fraction = 1 - fraction;
    fraction = Math.min(1, Math.max(0, fraction));
    const duration = Number.isFinite(v.duration) ? v.duration : 0;
    const at = duration * fraction;
    if (duration) v.currentTime = at;
    this.tracker.seeking();
    this.S.seeking = { fraction, at, duration };
    this.bump();
  }

  private seekBar(clip: ReelClip, active: boolean): JSX.Element {
    const S = this.S;
    const seeking = active ? S.seeking : null;
    const value = seeking ? Math.round(seeking.fraction * 100) : 0;
    const id = key(clip);
    return (
      <div
        class="reel__seek"
        role="slider"
        tabIndex={-1}
        aria-label={t("reels.seek")}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={value}
        data-seeking={seeking ? "" : undefined}
        onPointerDown={(e) => {
          if (!active) return;
          const bar = e.currentTarget as HTMLElement;
          bar.setPointerCapture?.(e.pointerId);
          this.seekAt(e, bar);
          this.applyPlayback();
        }}
        onPointerMove={(e) => {
          if (active && S.seeking) this.seekAt(e, e.currentTarget as HTMLElement);
        }}
        onPointerUp={() => this.endSeek()}
        onPointerCancel={() => this.endSeek()}
      >
        <div class="reel__progress" data-reel-progress={id} style={seeking ? { transform: `scaleX(${seeking.fraction})` } : undefined} />
        {seeking ? (
          <span class="reel__seek-time">
            {clock(seeking.at)} / {clock(seeking.duration)}
          </span>
        ) : null}
      </div>
    );
  }

  private endSeek(): void {
    if (!this.S.seeking) return;
    this.S.seeking = null;
    this.bump();
    this.applyPlayback();
  }

  // ---- views -------------------------------------------------------------------------------------

  renderClip(clip: ReelClip, i: number): JSX.Element {
    const S = this.S;
    const id = key(clip);
    const distance = Math.abs(i - S.feed.active);
    if (distance > POSTER_WINDOW) return <section class="reel" key={id} data-index={i} data-reel={id} />;
    const active = i === S.feed.active;
    const layout = reelLayout(clip);
    const failed = S.failed.has(id);
    const item = catalogueTitle(this.playlistId, clip);
    const name = clip.title?.name || (typeof item?.name === "string" ? item.name : "");
    const caption = clip.caption && clip.caption !== name ? clip.caption : "";
    const meta = metaLine(item);
    const href = reelTitleHref(clip.title);
    const scene = typeof clip.title?.startSeconds === "number" && clip.title.startSeconds > 0;
    const inList = !!clip.title && !!this.playlistId && isInWatchlist(this.playlistId, kindOf(clip), clip.title.id);
    const track = pickReelSubtitle(clip.subtitles, S.captionsLang, getSubtitleLanguage());
    const paused = active && (S.paused || S.holding);
    const style = { "--reel-aspect": reelAspect(clip), "--reel-fit": reelObjectFit(clip) } as Record<string, string>;
    return (
      <section class="reel" key={id} data-index={i} data-reel={id} data-layout={layout} data-active={active ? "" : undefined} style={style}>
        <div class="reel__frame">
          {clip.poster ? <img class="reel__poster" src={clip.poster} alt="" loading="lazy" decoding="async" /> : null}
          {distance <= 1 && !failed ? <div class="reel__media" data-reel-host={id} /> : null}
        </div>
        <div
          class="reel__tap"
          data-reel-tap=""
          role="button"
          tabIndex={-1}
          aria-label={paused ? t("reels.play") : t("reels.pause")}
          onPointerDown={(e) => this.onTapDown(e)}
          onPointerUp={() => this.onTapUp()}
          onPointerCancel={() => this.onTapUp()}
          onPointerLeave={() => this.onTapUp()}
          onClick={(e) => this.onTapClick(e, clip)}
          onContextMenu={(e) => e.preventDefault()}
        />
        <p class="reel__cue" data-reel-cue={id} dir="auto" hidden />
        {active && paused ? (
          <span class="reel__paused" aria-hidden="true">
            ▶
          </span>
        ) : null}
        {active && S.buffering ? <span class="reels__spinner reel__buffering" role="progressbar" aria-label={t("reels.loading")} /> : null}
        {failed ? (
          <div class="reel__failed" role="alert">
            <p>{t("reels.clipUnavailable")}</p>
            <button type="button" class="btn" onClick={() => this.retryClip(id)}>
              {t("providerError.tryAgain")}
            </button>
          </div>
        ) : null}
        {S.hearts
          .filter((h) => h.clip === id)
          .map((h) => (
            <span class="reel__heart" key={h.key} style={{ left: `${h.x}px`, top: `${h.y}px`, "--tilt": `${h.tilt}deg` }} aria-hidden="true">
              ♥
              {Array.from({ length: 8 }, (_, k) => (
                <i class="reel__spark" style={{ "--spark": `${k * 45}deg` }} />
              ))}
            </span>
          ))}
        <div class="reel__info">
          {name ? (
            <h2 class="reel__title">
              <bdi>{name}</bdi>
            </h2>
          ) : null}
          {caption ? (
            <p class="reel__caption">
              <bdi>{caption}</bdi>
            </p>
          ) : null}
          {meta ? <p class="reel__meta">{meta}</p> : null}
          {href ? (
            <a class="reel__watch btn-primary" href={href} onClick={() => recordUsageEvent("reel_full_play", { reelId: clip.id, titleId: clip.title?.id })}>
              {scene ? t("reels.watchScene") : t("reels.watchFull")}
            </a>
          ) : null}
        </div>
        <div class="reel__actions">
          <button type="button" class="reel__action" data-action="like" aria-pressed={clip.liked ? "true" : "false"} aria-label={t("reels.like")} onClick={() => void this.like(clip)}>
            <span aria-hidden="true">{clip.liked ? "♥" : "♡"}</span>
            <span class="reel__action-text">{showLikeCount(clip.likes) ? fmtCompactCount(clip.likes) : t("reels.like")}</span>
          </button>
          {clip.title ? (
            <button type="button" class="reel__action" data-action="save" aria-pressed={inList ? "true" : "false"} aria-label={t("reels.save")} onClick={() => this.save(clip)}>
              <span aria-hidden="true" dangerouslySetInnerHTML={{ __html: inList ? ICON_CHECK : ICON_BOOKMARK }} />
              <span class="reel__action-text">{inList ? t("detail.watchlist.on") : t("detail.action.watchLater")}</span>
            </button>
          ) : null}
          {clip.title ? (
            <button type="button" class="reel__action" data-action="not-interested" aria-label={t("reels.notInterested")} onClick={() => this.notInterested(clip)}>
              <span aria-hidden="true">⊘</span>
              <span class="reel__action-text">{t("reels.notInterestedShort")}</span>
            </button>
          ) : null}
          {clip.subtitles?.length ? (
            <button type="button" class="reel__action" data-action="captions" aria-label={t("reels.captions")} aria-haspopup="dialog" onClick={() => this.openCaptions()}>
              <span aria-hidden="true" dangerouslySetInnerHTML={{ __html: ICON_CAPTIONS }} />
              <span class="reel__action-text">{track ? track.label : t("reels.captionsOff")}</span>
            </button>
          ) : null}
          <button
            type="button"
            class="reel__action"
            data-action="mute"
            aria-pressed={S.muted ? "false" : "true"}
            aria-label={S.muted ? t("reels.unmute") : t("reels.mute")}
            onClick={() => this.setMuted(!S.muted)}
          >
            <span aria-hidden="true" dangerouslySetInnerHTML={{ __html: S.muted ? ICON_MUTED : ICON_SPEAKER }} />
          </button>
        </div>
        {active && S.soundChip ? (
          <button type="button" class="reel__sound-chip" id="reels-sound-chip" onClick={() => this.setMuted(false)}>
            {t("reels.tapForSound")}
          </button>
        ) : null}
        {this.seekBar(clip, active)}
      </section>
    );
  }

  private openCaptions(): void {
    this.S.captionsOpen = true;
    this.bump();
    requestAnimationFrame(() => document.querySelector<HTMLElement>('#reels-captions [aria-pressed="true"]')?.focus());
  }

  renderCaptionsDialog(): JSX.Element {
    const S = this.S;
    const clip = this.current();
    const tracks = clip?.subtitles ?? [];
    const chosen = pickReelSubtitle(tracks, S.captionsLang, getSubtitleLanguage());
    const close = () => {
      S.captionsOpen = false;
      this.bump();
      this.pager.current?.focus({ preventScroll: true });
    };
    return (
      <div class="reels__dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
        <div
          class="reels__dialog"
          role="dialog"
          aria-modal="true"
          aria-label={t("reels.captions")}
          id="reels-captions"
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              close();
            }
          }}
        >
          <h2>{t("reels.captions")}</h2>
          <button type="button" class="reels__option" aria-pressed={chosen ? "false" : "true"} data-lang="off" onClick={() => this.chooseCaptions("off")}>
            {t("reels.captionsOff")}
          </button>
          {tracks.map((tr) => (
            <button
              type="button"
              class="reels__option"
              key={tr.lang}
              data-lang={tr.lang}
              aria-pressed={chosen?.lang === tr.lang ? "true" : "false"}
              onClick={() => this.chooseCaptions(tr.lang)}
              dir="auto"
            >
              {tr.label}
            </button>
          ))}
        </div>
      </div>
    );
  }
}

