// Archive playback on the live-TV page: a programme from the archive or any past moment of a
// channel ("timeshift"), laid on a timeline, with seeks outside the buffer remounted, the next
// piece or programme chained when one ends, the distance to live shown, and back to live when the
// archive runs out.
import { catchupDays, hasCatchup, hasOwnAddress, DAY_MS, type LiveChannel } from "../channel";
import type { ArchiveSource } from "../catchup/resolve";
import type { CatchupProfile } from "../catchup/addresses";
import { XTREAM_CATCHUP_PROFILE, catchupProfile } from "../catchup/addresses";
import {
  completeMinute,
  isNegligibleSeek,
  keySeekTarget,
  liveEdgeMargin,
  pieceEndDecision,
  resumeDecision,
  seekTarget,
} from "../timeshift-rules";
import { liveTiming } from "../tuning/timing";
import type { LiveTuner, PlaybackContext, ReplayHooks } from "../tuning/tuner";
import type { PlayerLike } from "../tuning/ports";

export interface ProgrammeSpan {
  start: number;
  stop: number;
  title: string;
  catchupId?: string | null;
}

export interface ReplayState {
  kind: "programme" | "timeshift";
  channelId: number;
  channel: LiveChannel;
  channelName: string;
  title: string;
  startUtcMs: number;
  stopUtcMs: number;
  mountedStartUtcMs: number;
  timelineStartUtcMs: number;
  timelineStopUtcMs: number | null;
  /** The absolute time of the player's position 0. */
  baseUtcMs: number;
  catchupId: string | null;
  profile: CatchupProfile;
  seq: number;
}

export interface ReplayOptions {
  startUtcMs: number;
  stopUtcMs: number;
  seekSeconds?: number;
  kind?: "programme" | "timeshift";
  timelineStartUtcMs?: number;
  timelineStopUtcMs?: number | null;
  title?: string;
  catchupId?: string | null;
  isRetryContinuation?: boolean;
  preserveSeekRemountBudget?: boolean;
}

/** What archive playback needs besides the live half. */
export interface ReplayServices {
  now(): number;
  resolve(channel: LiveChannel, start: number, stop: number, catchupId: string | null): Promise<ArchiveSource | null>;
  /** The guide (or full listing) programme of the channel at a moment, in local times. */
  programmeAt(channel: LiveChannel, at: number): ProgrammeSpan | null;
  ensurePlaybackToken(): Promise<unknown>;
  addRecent(channel: LiveChannel): void;
  holdDownloads(): void;
  loadProgrammeList(channel: LiveChannel): void;
  applyDisplayMode(channel: LiveChannel): void;
  t(key: string, params?: Record<string, unknown>): string;
  log(message: string, detail?: unknown): void;
  formatClock(ms: number): string;
  formatBehindLive(ms: number): string;
}

export interface ReplayView {
  tuning(channel: LiveChannel, replay: boolean): void;
  hideOverlay(): void;
  showVideo(): void;
  markTuned(id: number): void;
  nowBarReplay(state: ReplayState | null): void;
  chip(lines: string[] | null, opts?: { pending?: boolean }): void;
  liveEdge(fraction: number | null): void;
  toast(t: { title: string; variant?: "error" | "warn" }): void;
  radioOff(): void;
}

export class Replayer implements ReplayHooks {
  state: ReplayState | null = null;
  private continuations = 0;
  private seekRemounts = 0;
  private strikes = 0;
  private previousEnd: number | null = null;
  private suppressUntil = 0;
  private pendingSeek: number | null = null;
  private paused: { at: number; live: boolean } | null = null;
  private fallbackLive: LiveChannel | null = null;
  private onceHandlers: [string, (e: Event) => void][] = [];
  private interceptor: ((e: Event) => void) | null = null;
  private chipShownAt = 0;

  constructor(
    private tuner: LiveTuner,
    private services: ReplayServices,
    private view: ReplayView,
  ) {}

  private get player(): PlayerLike | null {
    return this.tuner.player;
  }

  // -- hooks of the live half ------------------------------------------------------------------------

  active(): boolean {
    return !!this.state;
  }

  isReplayContext(ctx: PlaybackContext): boolean {
    return !!this.state && !ctx.isLive && this.state.seq === ctx.seq;
  }

  /** A live tune leaves the archive. */
  leave(): void {
    this.state = null;
    this.pendingSeek = null;
    this.paused = null;
    this.tuner.cancel("ticker");
    this.tuner.cancel("keySeek");
    this.tuner.cancel("chipHide");
    this.detachOnce();
    this.removeInterceptor();
    this.view.chip(null);
    this.view.liveEdge(null);
    this.view.nowBarReplay(null);
  }

  resetBudgets(): void {
    this.continuations = 0;
    this.seekRemounts = 0;
  }

  continuation(ctx: PlaybackContext, automatic: boolean): boolean {
    const st = this.state;
    if (!st || st.channelId !== ctx.streamId) return false;
    if (automatic) {
      if (this.continuations >= 2) return false;
      this.continuations++;
    } else this.continuations = 0;
    const pos = this.absolutePosition() ?? st.startUtcMs;
    const from = Math.max(st.startUtcMs, Math.min(pos, st.stopUtcMs - 1000));
    void this.play(st.channel, {
      startUtcMs: from,
      stopUtcMs: st.stopUtcMs,
      kind: st.kind,
      timelineStartUtcMs: st.timelineStartUtcMs,
      timelineStopUtcMs: st.timelineStopUtcMs,
      title: st.title,
      catchupId: st.catchupId,
      isRetryContinuation: true,
    });
    return true;
  }

  onPause(ctx: PlaybackContext, live: boolean): void {
    if (this.tuner.pausesIgnored()) return;
    const at = live ? this.services.now() : this.absolutePosition();
    if (at !== null && (live || this.isReplayContext(ctx))) this.paused = { at, live };
  }

  onPlay(ctx: PlaybackContext): void {
    const p = this.paused;
    if (!p) return;
    this.paused = null;
    const channel = this.state?.channel ?? ctx.channel;
    const decision = resumeDecision({
      pausedAt: p.at,
      now: this.services.now(),
      bufferedEnd: this.bufferedEndAround(),
      pausedLive: p.live,
      hasArchive: hasCatchup(channel),
      margin: liveEdgeMargin(this.profileOf(channel)),
    });
    if (decision === "reseek") this.seekTo(p.at, { forceRemount: true });
    else if (decision === "live") void this.tuner.tune(channel, "auto:resume");
  }

  /**
   * Resume after the idle release: the connection is gone, so "just resume" is no longer there.
   * The resume rule decides with the paused moment as both position and buffered end: the
   * archive from that moment when it reaches that far, else the channel is tuned live (false).
   */
  resumeReleased(ctx: PlaybackContext): boolean {
    const p = this.paused;
    this.paused = null;
    if (!p) return false;
    const channel = ctx.channel;
    const decision = resumeDecision({
      pausedAt: p.at,
      now: this.services.now(),
      bufferedEnd: p.at,
      pausedLive: p.live,
      hasArchive: hasCatchup(channel),
      margin: liveEdgeMargin(this.profileOf(channel)),
    });
    if (decision !== "reseek") return false;
    this.seekTo(p.at, { forceRemount: true });
    return true;
  }

  onTimeUpdate(): void {
    const st = this.state;
    if (!st || this.pendingSeek !== null) return;
    const now = this.services.now();
    if (now - this.chipShownAt < 1_000) return;
    const pos = this.absolutePosition();
    if (pos === null) return;
    if (now - pos < 15_000) {
      this.view.chip(null);
      return;
    }
    this.showChip([this.services.formatClock(pos), this.services.t("timeshift.behindLive", { time: this.services.formatBehindLive(now - pos) })]);
  }

  // -- positions -------------------------------------------------------------------------------------

  private profileOf(channel: LiveChannel): CatchupProfile {
    return hasOwnAddress(channel) && channel.catchup !== "xc" ? catchupProfile(channel) : { ...XTREAM_CATCHUP_PROFILE };
  }

  absolutePosition(): number | null {
    const st = this.state;
    const p = this.player;
    if (!st || !p) return null;
    const t = Number(p.currentTime());
    return Number.isFinite(t) ? st.baseUtcMs + t * 1000 : null;
  }

  /** The end of the buffered range around the position (±1 s), absolute; null when none. */
  private bufferedEndAround(): number | null {
    const st = this.state;
    const v = this.player?.getMediaElement();
    if (!st || !v?.buffered) return null;
    const t = v.currentTime;
    for (let i = 0; i < v.buffered.length; i++) {
      if (v.buffered.start(i) - 1 <= t && t <= v.buffered.end(i) + 1) return st.baseUtcMs + v.buffered.end(i) * 1000;
    }
    return null;
  }

  private inBuffer(position: number, before: number, after: number): boolean {
    const v = this.player?.getMediaElement();
    if (!v?.buffered) return false;
    for (let i = 0; i < v.buffered.length; i++) {
      if (v.buffered.start(i) - before <= position && position <= v.buffered.end(i) + after) return true;
    }
    return false;
  }

  // -- play replay -----------------------------------------------------------------------------------

  /** Another piece of the programme being replayed, on the same timeline. */
  private continueProgramme(st: ReplayState, startUtcMs: number, extra: Partial<ReplayOptions> = {}): void {
    void this.play(st.channel, {
      startUtcMs,
      stopUtcMs: st.stopUtcMs,
      kind: "programme",
      timelineStartUtcMs: st.timelineStartUtcMs,
      timelineStopUtcMs: st.timelineStopUtcMs,
      title: st.title,
      catchupId: st.catchupId,
      ...extra,
    });
  }

  async play(channel: LiveChannel, o: ReplayOptions): Promise<boolean> {
    const s = this.services;
    const tuner = this.tuner;
    tuner.dropPlayRearm();
    if (channel.unresolved) {
      this.view.toast({ title: s.t("stream.error.cantPlay", { channel: channel.name }), variant: "error" });
      return false;
    }
    if (!hasCatchup(channel)) {
      this.view.toast({ title: s.t("catchup.notAvailable") });
      void tuner.tune(channel, "user");
      return false;
    }
    const kind = o.kind ?? "programme";
    const airing = s.programmeAt(channel, o.startUtcMs);
    const catchupId = o.catchupId ?? airing?.catchupId ?? null;
    if (!Number.isFinite(o.startUtcMs) || !Number.isFinite(o.stopUtcMs) || o.stopUtcMs <= o.startUtcMs) return false;

    tuner.clearForNewPlayback();
    tuner.setRadio(null, false);
    if (this.state?.channelId !== channel.id) {
      this.strikes = 0;
      this.previousEnd = null;
    }
    if (!o.isRetryContinuation) this.continuations = 0;
    if (!o.preserveSeekRemountBudget) this.seekRemounts = 0;

    const gen = ++tuner.generation;
    this.view.tuning(channel, true);
    if (!this.state && tuner.ctx?.isLive) this.fallbackLive = tuner.ctx.channel;
    s.holdDownloads();
    tuner.player?.reset();
    if (!hasOwnAddress(channel)) await Promise.race([s.ensurePlaybackToken().catch(() => null), new Promise((r) => setTimeout(r, liveTiming.sessionWaitMs))]);
    if (gen !== tuner.generation) return false;

    const source = await s.resolve(channel, o.startUtcMs, o.stopUtcMs, catchupId).catch(() => null);
    if (gen !== tuner.generation) return false;
    if (!source) {
      this.view.hideOverlay();
      this.view.toast({ title: s.t(kind === "timeshift" ? "timeshift.seekFailed" : "catchup.failed"), variant: "error" });
      const back = this.fallbackLive ?? channel;
      this.leave();
      void tuner.tune(back, "auto:catchup-failed");
      return false;
    }
    const title = o.title || (kind === "timeshift" ? (airing?.title ?? "") : "");
    let tlStart = o.timelineStartUtcMs ?? null;
    let tlStop = o.timelineStopUtcMs ?? null;
    const now = s.now();
    if (o.timelineStopUtcMs === undefined && !source.profile.terminates) {
      const span = kind === "programme" ? { start: o.startUtcMs, stop: o.stopUtcMs } : airing;
      if (span && span.stop > now) {
        tlStop = span.stop;
        if (tlStart === null) tlStart = span.start;
      }
    }
    if (tlStart === null) tlStart = kind === "programme" ? o.startUtcMs : Math.min(o.startUtcMs, source.effectiveStartUtcMs);

    this.view.showVideo();
    const player = await tuner.mount("replay");
    if (gen !== tuner.generation) return false;
    if (!player) {
      this.view.hideOverlay();
      return false;
    }

    this.pendingSeek = null;
    this.paused = null;
    this.view.chip(null);
    s.addRecent(channel);
    this.view.markTuned(channel.id);
    const mime = source.kindHint === "hls" ? "application/x-mpegURL" : "video/mp2t";
    const ctx = tuner.newContext(channel, { src: source.src, fallbackSrc: null, mime, isLive: false, signed: false, proxySession: null });
    const ts = source.kindHint === "ts";
    const mounted = source.effectiveStartUtcMs;
    const offsetS = ts ? Math.max(0, (mounted - tlStart) / 1000) : 0;
    const base = ts ? tlStart : mounted;
    const span = tlStop !== null ? tlStop - tlStart : Math.min(o.stopUtcMs, now) - tlStart;
    const durationSeconds = Math.max(1, Math.round(span / 1000));
    const initial = Math.max(0, (o.startUtcMs - base) / 1000 + (o.seekSeconds ?? 0));
    this.state = {
      kind,
      channelId: channel.id,
      channel,
      channelName: channel.name,
      title,
      startUtcMs: o.startUtcMs,
      stopUtcMs: o.stopUtcMs,
      mountedStartUtcMs: mounted,
      timelineStartUtcMs: tlStart,
      timelineStopUtcMs: tlStop,
      baseUtcMs: base,
      catchupId,
      profile: source.profile,
      seq: ctx.seq,
    };
    this.view.nowBarReplay(this.state);
    s.loadProgrammeList(channel);
    tuner.ignorePauses();
    player.reset();
    this.detachOnce();
    if (initial > 0.05) {
      this.once("loadedmetadata", () => {
        if (tuner.ctx !== ctx) return;
        this.suppressUntil = s.now() + 1_500;
        player.currentTime(initial);
      });
    }
    this.once("ended", () => {
      if (tuner.ctx === ctx) this.pieceEnded(ctx);
    });
    player.src({ src: source.src, type: mime, isLive: false, durationSeconds, timelineOffsetSeconds: offsetS });
    this.installInterceptor(ctx);
    this.startTicker(ctx);
    tuner.armStartTimeout(ctx);
    tuner.playWithRearm(ctx, player);
    s.applyDisplayMode(channel);
    return true;
  }

  private once(name: string, fn: () => void): void {
    const p = this.player;
    if (!p) return;
    const h = () => {
      p.off(name, h);
      this.onceHandlers = this.onceHandlers.filter(([, x]) => x !== h);
      fn();
    };
    p.on(name, h);
    this.onceHandlers.push([name, h]);
  }

  private detachOnce(): void {
    const p = this.player;
    if (p) for (const [n, h] of this.onceHandlers) p.off(n, h);
    this.onceHandlers = [];
  }

  // -- seeking ---------------------------------------------------------------------------------------

  /** Seek to an absolute moment of the tuned (or replayed) channel. */
  seekTo(target: number, o: { forceRemount?: boolean; viaInterceptor?: boolean } = {}): void {
    const s = this.services;
    const st = this.state;
    const channel = st?.channel ?? this.tuner.ctx?.channel;
    if (!channel) return;
    const profile = st?.profile ?? this.profileOf(channel);
    const now = s.now();
    const margin = liveEdgeMargin(profile);
    if (!st && isNegligibleSeek(target, now, true, profile)) return;
    const aim = seekTarget(target, now, catchupDays(channel) * DAY_MS, margin);
    if (aim.kind === "live") {
      this.backToLive(channel);
      return;
    }
    let at = aim.at;
    if (!o.forceRemount && st && st.channelId === channel.id) {
      const pos = (at - st.baseUtcMs) / 1000;
      if (this.inBuffer(pos, 1, 1)) {
        this.suppressUntil = now + 1_500;
        this.player?.currentTime(pos);
        return;
      }
    }
    if (profile.granularitySeconds === 60) at = completeMinute(at, now);
    const preserve = !!o.viaInterceptor;
    if (st && st.kind === "programme" && st.channelId === channel.id && at < st.stopUtcMs) {
      this.continueProgramme(st, at, { preserveSeekRemountBudget: preserve });
      return;
    }
    const p = s.programmeAt(channel, at);
    const stop = !profile.terminates && p && p.stop > now ? p.stop : now;
    void this.play(channel, { startUtcMs: at, stopUtcMs: Math.max(stop, at + 1000), kind: "timeshift", title: p?.title, preserveSeekRemountBudget: preserve });
  }

  private installInterceptor(ctx: PlaybackContext): void {
    this.removeInterceptor();
    const p = this.player;
    if (!p) return;
    const h = () => {
      const st = this.state;
      if (!st || this.tuner.ctx !== ctx || this.services.now() < this.suppressUntil) return;
      const v = p.getMediaElement();
      const pos = v?.currentTime ?? 0;
      if (this.inBuffer(pos, 1, 2)) return;
      this.suppressUntil = this.services.now() + 1_500;
      if (this.seekRemounts >= 3) {
        const end = v?.buffered?.length ? v.buffered.end(v.buffered.length - 1) : 0;
        p.currentTime(Math.max(0, end - 1));
        this.tuner.failurePanel(ctx, {});
        return;
      }
      this.seekRemounts++;
      this.seekTo(st.baseUtcMs + pos * 1000, { viaInterceptor: true });
    };
    p.on("seeking", h);
    this.interceptor = h;
  }

  private removeInterceptor(): void {
    if (this.interceptor) this.player?.off("seeking", this.interceptor);
    this.interceptor = null;
  }

  // -- ends, live edge, back to live -----------------------------------------------------------------

  private pieceEnded(ctx: PlaybackContext): void {
    const st = this.state;
    const p = this.player;
    if (!st || !p || this.tuner.ctx !== ctx) return;
    const s = this.services;
    const now = s.now();
    const end = st.timelineStartUtcMs + p.duration() * 1000;
    if (this.previousEnd !== null && Math.abs(end - this.previousEnd) <= 1_500) return this.backToLive(st.channel);
    this.previousEnd = end;
    const margin = liveEdgeMargin(st.profile);
    if (st.kind === "programme" && Math.abs(st.stopUtcMs - end) <= 10_000) {
      const next = s.programmeAt(st.channel, st.stopUtcMs + 1_000);
      const window = catchupDays(st.channel) * DAY_MS;
      if (next && next.start < now - margin && next.start >= now - window) {
        void this.play(st.channel, { startUtcMs: next.start, stopUtcMs: next.stop, kind: "programme", title: next.title, catchupId: next.catchupId ?? null });
      } else this.backToLive(st.channel);
      return;
    }
    const offset = (st.mountedStartUtcMs - st.timelineStartUtcMs) / 1000;
    const played = p.duration() - Math.max(0, offset);
    const here = s.programmeAt(st.channel, end);
    const d = pieceEndDecision({ playedSeconds: played, position: end, programmeStop: here?.stop ?? null, strikes: this.strikes, now, margin });
    this.strikes = d.strikes;
    if (d.action === "live") {
      this.strikes = 0;
      return this.backToLive(st.channel);
    }
    if (st.kind === "programme") {
      this.continueProgramme(st, end);
    } else void this.play(st.channel, { startUtcMs: end, stopUtcMs: d.until, kind: "timeshift", title: here?.title });
  }

  private startTicker(ctx: PlaybackContext): void {
    const tick = () => {
      const st = this.state;
      if (!st || this.tuner.ctx !== ctx || st.timelineStopUtcMs === null) {
        this.view.liveEdge(null);
        return;
      }
      const now = this.services.now();
      const span = st.timelineStopUtcMs - st.timelineStartUtcMs;
      this.view.liveEdge(Math.min(1, Math.max(0, (now - st.timelineStartUtcMs) / span)));
      const pos = this.absolutePosition();
      if (pos !== null && st.timelineStopUtcMs - pos <= 2_000) {
        const next = this.services.programmeAt(st.channel, st.timelineStopUtcMs + 1_000);
        if (next) {
          void this.play(st.channel, {
            startUtcMs: pos,
            stopUtcMs: Math.max(now, pos + 1_000),
            kind: "timeshift",
            title: next.title,
            timelineStartUtcMs: next.stop > now + 2_000 ? next.start : undefined,
            timelineStopUtcMs: next.stop > now + 2_000 ? next.stop : undefined,
          }).then((ok) => {
            if (!ok) this.backToLive(st.channel);
          });
          return;
        }
      }
      this.tuner.after("ticker", liveTiming.tickerMs, tick);
    };
    this.tuner.after("ticker", liveTiming.tickerMs, tick);
  }

  backToLive(channel: LiveChannel): void {
    const ctx = this.tuner.ctx;
    this.view.chip(null);
    if (ctx && ctx.isLive && ctx.streamId === channel.id && !this.state && !ctx.failed && !ctx.released && !ctx.gaveUp && !ctx.busy) return;
    this.leave();
    void this.tuner.tune(channel, "user");
  }

  // -- keys and chip ---------------------------------------------------------------------------------

  /** j / l (and the media keys): 10 s steps through the archive, sought 800 ms after the last key. */
  keySeek(direction: 1 | -1): boolean {
    const ctx = this.tuner.ctx;
    const channel = this.state?.channel ?? ctx?.channel;
    if (!ctx || !channel || !(this.state || hasCatchup(channel))) return false;
    if (!this.state && direction > 0 && this.pendingSeek === null) return true;
    const s = this.services;
    const now = s.now();
    const from = this.pendingSeek ?? this.absolutePosition() ?? now;
    const profile = this.state?.profile ?? this.profileOf(channel);
    this.pendingSeek = keySeekTarget(from, direction, now, liveEdgeMargin(profile), catchupDays(channel) * DAY_MS);
    this.showChip([s.t("timeshift.seekingTo", { time: s.formatClock(this.pendingSeek) })], true);
    this.tuner.after("keySeek", liveTiming.keySeekMs, () => {
      const target = this.pendingSeek;
      this.pendingSeek = null;
      if (target !== null) this.seekTo(target);
    });
    return true;
  }

  private showChip(lines: string[], pending = false): void {
    this.chipShownAt = this.services.now();
    this.view.chip(lines, { pending });
  }
}
