// Live tuning and recovery: a channel into the player, the watchdogs that check it really plays,
// and the ladder of recoveries when it does not (retunes, the audio transcoding proxy, a fresh
// token, the connection-limit stop, giving up with delayed retries, the failure panel and the
// automatic stream test); radio mode, the pause release and the reconnect retune.
import type { LiveChannel } from "../channel";
import { hasOwnAddress } from "../channel";
import {
  giveUpRetryDelay,
  isServiceUnavailable,
  panelReasonKey,
  pictureReading,
  proxyCarries,
  retuneDecision,
  soundReading,
  startFailureAction,
  startProgress,
  type FailureKind,
} from "./ladder";
import { liveTiming } from "./timing";
import type { Clock, LiveServices, LiveView, MountMode, PlayerLike } from "./ports";

export type TuneReason = "user" | "channel-key" | "reconnect" | `auto:${string}`;

export interface PlaybackContext {
  streamId: number;
  channel: LiveChannel;
  name: string;
  src: string;
  fallbackSrc: string | null;
  tunedAt: number;
  seq: number;
  retried: boolean;
  started: boolean;
  nativeFallbackTried: boolean;
  mime: string;
  isLive: boolean;
  audioProxied: boolean;
  audioProxySessionId: string | null;
  signed: boolean;
  failed: boolean;
  gaveUp: boolean;
  busy: boolean;
  released: boolean;
  retuning: boolean;
  recentScheduled: boolean;
  panelShown: boolean;
  panelKind: FailureKind | "hevc-likely" | null;
  toastDismiss: (() => void) | null;
}

interface Counters {
  retunes: number;
  giveUps: number;
  frozen: number;
  relatch: number;
  proxyStalls: number;
  lastTestAt: number;
}

/** What the archive half of the page answers to the live half. */
export interface ReplayHooks {
  active(): boolean;
  leave(): void;
  /** Continue the archive after a failure; whether it acted. */
  continuation(ctx: PlaybackContext, automatic: boolean): boolean;
  /** A pause of a started context: the archive half records where (live: now). */
  onPause(ctx: PlaybackContext, live: boolean): void;
  /** Play after a pause: the archive half decides what resuming means. */
  onPlay(ctx: PlaybackContext): void;
  onTimeUpdate(): void;
  resetBudgets(): void;
  /** After a released live pause: the archive from the paused moment, or false to tune live. */
  resumeReleased(ctx: PlaybackContext): boolean;
  isReplayContext(ctx: PlaybackContext): boolean;
}

const NO_REPLAY: ReplayHooks = {
  active: () => false,
  leave: () => {},
  continuation: () => false,
  onPause: () => {},
  onPlay: () => {},
  onTimeUpdate: () => {},
  resetBudgets: () => {},
  resumeReleased: () => false,
  isReplayContext: () => false,
};

const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

type Timer = unknown;

export class LiveTuner {
  replay: ReplayHooks = NO_REPLAY;
  ctx: PlaybackContext | null = null;
  player: PlayerLike | null = null;
  playerMode: MountMode | null = null;
  generation = 0;
  proxyAvailable = false;

  readonly proxyTried = new Set<number>();
  readonly proxyFailed = new Set<number>();
  readonly proxyForced = new Set<number>();
  readonly radioDeclined = new Set<number>();
  radioOn = false;

  private seq = 0;
  private counters = new Map<number, Counters>();
  private ignorePauseUntil = 0;
  private lastTokenRefresh = -Infinity;
  private heartbeatStarted = false;
  private heartbeat: { seq: number; position: number; same: number; beats: number } = { seq: -1, position: -1, same: 0, beats: 0 };
  private timers = new Map<string, Timer>();
  private boundPlayer: PlayerLike | null = null;
  private handlers: [string, (e: Event) => void][] = [];
  private stopProxyErrors: (() => void) | null = null;
  private playRearm: { channelId: number; handler: () => void; player: PlayerLike } | null = null;

  constructor(
    private services: LiveServices,
    private view: LiveView,
    private clock: Clock = realClock,
  ) {}

  /** Learns whether the converter is there and starts listening to proxy failures. */
  async start(): Promise<void> {
    this.stopProxyErrors = this.services.onAudioProxyError((p) => this.onProxyError(p));
    this.proxyAvailable = await this.services.proxyAvailable().catch(() => false);
  }

  counter(id: number): Counters {
    let c = this.counters.get(id);
    if (!c) {
      c = { retunes: 0, giveUps: 0, frozen: 0, relatch: 0, proxyStalls: 0, lastTestAt: -Infinity };
      this.counters.set(id, c);
    }
    return c;
  }

  // -- timers ------------------------------------------------------------------------------------

  /** Runs `fn` after `ms`, replacing a pending timer of the same name. */
  after(name: string, ms: number, fn: () => void): void {
    this.cancel(name);
    this.timers.set(
      name,
      this.clock.setTimeout(() => {
        this.timers.delete(name);
        fn();
      }, ms),
    );
  }

  cancel(name: string): void {
    const id = this.timers.get(name);
    if (id !== undefined) {
      this.clock.clearTimeout(id);
      this.timers.delete(name);
    }
  }

  hasTimer(name: string): boolean {
    return this.timers.has(name);
  }

  private current(ctx: PlaybackContext | null): ctx is PlaybackContext {
    return !!ctx && this.ctx === ctx;
  }

  ignorePauses(): void {
    this.ignorePauseUntil = this.clock.now() + liveTiming.pauseIgnoreMs;
  }

  pausesIgnored(): boolean {
    return this.clock.now() < this.ignorePauseUntil;
  }

  private stopped(ctx: PlaybackContext): boolean {
    return ctx.busy || ctx.gaveUp || ctx.released;
  }

  // -- tune --------------------------------------------------------------------------------------

  async tune(channel: LiveChannel, reason: TuneReason): Promise<void> {
    const s = this.services;
    this.dropPlayRearm();
    if (reason === "user" && !s.online()) {
      this.view.offline(true);
      this.view.toast({ title: s.t("stream.offline.title"), description: s.t("livetv.offlineBody"), variant: "error" });
      return;
    }
    s.notePlaybackStart(channel.id);
    s.log("[qz:livetv] tune", { streamId: channel.id, name: channel.name, reason });
    if (reason === "user" || reason === "reconnect") {
      const c = this.counter(channel.id);
      Object.assign(c, { frozen: 0, relatch: 0, retunes: 0, giveUps: 0, lastTestAt: -Infinity });
      this.proxyTried.delete(channel.id);
    }
    if (channel.unresolved) {
      void s.unregisterAudioTranscode();
      this.cantPlayToast(channel);
      return;
    }
    this.clearForNewPlayback();
    this.replay.leave();
    this.ignorePauses();
    const gen = ++this.generation;
    s.holdDownloads();

    let session: { url: string; fallback?: string | null } | null = null;
    const own = hasOwnAddress(channel);
    if (s.isOperator() && !own) {
      session = await this.within(s.requestPlaySession(channel.id), liveTiming.sessionWaitMs);
      if (gen !== this.generation) return;
      if (!session) {
        await this.within(s.ensurePlaybackToken(), liveTiming.sessionWaitMs);
        if (gen !== this.generation) return;
      }
    }
    let address = session?.url || (own ? String(channel.url) : "");
    if (!address) {
      try {
        address = await s.liveAddress(channel);
      } catch {
        address = "";
      }
      if (gen !== this.generation) return;
    }
    const scheme = (/^([a-z][a-z0-9+.-]*):/i.exec(address)?.[1] ?? "").toLowerCase();
    if (scheme !== "http" && scheme !== "https") {
      void s.unregisterAudioTranscode();
      this.view.toast({ title: s.t("stream.error.schemeUnsupported", { scheme: scheme || "?" }), variant: "error" });
      return;
    }

    this.view.markTuned(channel.id);
    this.view.tuning(channel);
    this.view.nowPlaying("tuning");
    this.view.liveBadge(false);
    this.view.showVideo();
    if (channel.isRadio || s.audioOnly.has(channel.id)) {
      s.log("[qz:livetv] starting in audio-only (radio) mode", { streamId: channel.id, trigger: channel.isRadio ? "playlist-radio-flag" : "manual-audio-only" });
      this.setRadio(channel, !!channel.isRadio);
    } else this.setRadio(null, false);

    let src = address;
    let mime = "application/x-mpegURL";
    let proxySession: string | null = null;
    const wantProxy = this.proxyAvailable && !this.proxyFailed.has(channel.id) && (this.proxyForced.has(channel.id) || s.isAudioFixChannel(channel.id));
    if (wantProxy) {
      const reg = await s.registerAudioTranscode(address, s.userAgent(channel)).catch(() => null);
      this.proxyForced.delete(channel.id);
      if (gen !== this.generation) {
        if (reg) void s.unregisterAudioTranscode(reg.sessionId);
        return;
      }
      if (reg) {
        src = reg.localUrl;
        mime = "video/mp2t";
        proxySession = reg.sessionId;
      } else {
        this.proxyFailed.add(channel.id);
        void s.unregisterAudioTranscode();
      }
    } else void s.unregisterAudioTranscode();

    const player = await this.mount("live");
    if (gen !== this.generation) return;
    if (!player) {
      s.log("[qz:livetv] the player could not be created - nothing to play into");
      this.view.hideOverlay();
      this.cantPlayToast(channel);
      return;
    }
    const ctx = this.newContext(channel, {
      src,
      fallbackSrc: proxySession ? null : (session?.fallback ?? null),
      mime,
      isLive: true,
      signed: !!session,
      proxySession,
    });
    this.view.buffering(false);
    this.cancel("stall");
    player.reset();
    try {
      player.src({
        src,
        type: mime,
        drm: proxySession ? null : drmOf(channel),
        fallbackSrc: ctx.fallbackSrc,
      });
    } catch {
      s.log("[qz:livetv] player.src() threw on mount - escalating");
      this.startFailure(ctx);
      return;
    }
    this.armStartTimeout(ctx);
    this.playWithRearm(ctx, player);
    s.applyDisplayMode(channel);
    s.setPresence(channel);
    s.loadProgrammeList(channel, reason.startsWith("auto:"));
  }

  private async within<T>(p: Promise<T>, ms: number): Promise<T | null> {
    let timer: Timer;
    const late = new Promise<null>((r) => (timer = this.clock.setTimeout(() => r(null), ms)));
    try {
      return await Promise.race([p.catch(() => null), late]);
    } finally {
      this.clock.clearTimeout(timer!);
    }
  }

  private cantPlayToast(channel: LiveChannel): void {
    const s = this.services;
    this.view.toast({
      title: s.t("stream.error.cantPlay", { channel: channel.name || `#${channel.id}` }),
      description: s.t("stream.error.checkConnection"),
      variant: "error",
    });
  }

  /** What every tune and replay start clears first. */
  clearForNewPlayback(): void {
    this.view.failurePanel(null);
    this.view.releasedPanel(null);
    for (const t of ["picture", "sound", "start", "pauseRelease", "giveUpRetry", "retune", "errorRetry", "connLimit"]) this.cancel(t);
  }

  newContext(
    channel: LiveChannel,
    o: { src: string; fallbackSrc: string | null; mime: string; isLive: boolean; signed: boolean; proxySession: string | null },
  ): PlaybackContext {
    const ctx: PlaybackContext = {
      streamId: channel.id,
      channel,
      name: channel.name,
      src: o.src,
      fallbackSrc: o.fallbackSrc,
      tunedAt: this.clock.now(),
      seq: ++this.seq,
      retried: false,
      started: false,
      nativeFallbackTried: !o.isLive,
      mime: o.mime,
      isLive: o.isLive,
      audioProxied: !!o.proxySession,
      audioProxySessionId: o.proxySession,
      signed: o.signed,
      failed: false,
      gaveUp: false,
      busy: false,
      released: false,
      retuning: false,
      recentScheduled: false,
      panelShown: false,
      panelKind: null,
      toastDismiss: null,
    };
    this.ctx = ctx;
    return ctx;
  }

  // -- play --------------------------------------------------------------------------------------

  playWithRearm(ctx: PlaybackContext, player: PlayerLike): void {
    let p: Promise<void> | void;
    try {
      p = player.play();
    } catch (e) {
      p = Promise.reject(e);
    }
    Promise.resolve(p).catch(() => {
      if (!this.current(ctx)) return;
      this.services.log("[qz:livetv] initial play() rejected - re-arming on canplay");
      this.armPlayRearm(ctx, player);
    });
  }

  private armPlayRearm(ctx: PlaybackContext, player: PlayerLike): void {
    this.dropPlayRearm();
    const handler = () => {
      this.dropPlayRearm();
      if (!this.current(ctx)) return;
      Promise.resolve(player.play()).catch(() => this.services.log("[qz:livetv] retry play() rejected"));
    };
    player.on("canplay", handler);
    this.playRearm = { channelId: ctx.streamId, handler, player };
    this.after("playRearm", liveTiming.playRearmMs, () => this.dropPlayRearm());
  }

  dropPlayRearm(): void {
    if (this.playRearm) {
      this.playRearm.player.off("canplay", this.playRearm.handler);
      this.playRearm = null;
    }
    this.cancel("playRearm");
  }

  // -- mount ---------------------------------------------------------------------------------------

  private mounting: Promise<PlayerLike | null> | null = null;

  /** The page's player for a mode; mounts are serialised and one of the other mode is disposed. */
  async mount(mode: MountMode): Promise<PlayerLike | null> {
    while (this.mounting) await this.mounting.catch(() => null);
    if (this.player && this.playerMode === mode) return this.player;
    const run = (async () => {
      if (this.player) {
        const old = this.player;
        this.unbind();
        this.player = null;
        try {
          await old.dispose();
        } catch {
          this.services.log("[qz:livetv] player dispose threw - stopping media manually");
          const v = old.getMediaElement();
          if (v) {
            v.pause();
            v.removeAttribute("src");
            v.load();
          }
        }
      }
      const p = await this.services.mount(mode).catch(() => null);
      if (p) {
        this.player = p;
        this.playerMode = mode;
        this.bind(p);
      }
      return p;
    })();
    this.mounting = run;
    try {
      return await run;
    } finally {
      this.mounting = null;
    }
  }

  private bind(p: PlayerLike): void {
    this.boundPlayer = p;
    const on = (name: string, fn: (e: Event) => void) => {
      p.on(name, fn);
      this.handlers.push([name, fn]);
    };
    on("playing", () => this.onPlaying());
    on("waiting", () => this.onWaiting("waiting"));
    on("stalled", () => this.onWaiting("stalled"));
    on("timeupdate", () => {
      this.services.holdDownloads();
      this.replay.onTimeUpdate();
    });
    on("pause", () => this.onPause());
    on("play", () => this.onPlay());
    on("error", () => this.onPlayerError());
    on("loadedmetadata", () => this.radioPromotion());
    on("qz:connection-limit", () => this.onConnectionLimitEvent());
    on("qz:play-token-expired", () => this.onTokenExpired());
  }

  private unbind(): void {
    const p = this.boundPlayer;
    if (p) for (const [n, fn] of this.handlers) p.off(n, fn);
    this.handlers = [];
    this.boundPlayer = null;
  }

  /** Ends the player (leaving the page). */
  async dispose(): Promise<void> {
    for (const name of [...this.timers.keys()]) this.cancel(name);
    this.dropPlayRearm();
    this.stopProxyErrors?.();
    this.generation++;
    const p = this.player;
    this.unbind();
    this.player = null;
    this.ctx = null;
    void this.services.unregisterAudioTranscode();
    if (p) await Promise.resolve(p.dispose()).catch(() => undefined);
  }

  // -- player events -------------------------------------------------------------------------------

  private onPlaying(): void {
    const ctx = this.ctx;
    const p = this.player;
    if (!ctx || !p) return;
    const v = p.getMediaElement();
    const q = frames(v);
    this.services.log("[qz:livetv] playing", {
      streamId: ctx.streamId,
      t: v?.currentTime ?? 0,
      videoWidth: v?.videoWidth ?? 0,
      frames: q.total,
      dropped: q.dropped,
      proxied: ctx.audioProxied,
    });
    this.startHeartbeat();
    this.cancel("start");
    ctx.started = true;
    if (ctx.audioProxied) this.services.addAudioFixChannel(ctx.streamId);
    if (!ctx.recentScheduled) {
      ctx.recentScheduled = true;
      this.after("recent", liveTiming.recentAfterMs, () => {
        if (this.current(ctx)) this.services.addRecent(ctx.channel);
      });
    }
    this.after("healthy", liveTiming.healthyMs, () => {
      if (!this.current(ctx)) return;
      this.replay.resetBudgets();
      const c = this.counter(ctx.streamId);
      c.proxyStalls = 0;
      c.retunes = 0;
    });
    this.view.hideOverlay();
    this.view.buffering(false);
    this.cancel("stall");
    if (ctx.panelShown) {
      ctx.panelShown = false;
      this.view.failurePanel(null);
    }
    this.startPictureCheck(ctx);
    this.startSoundCheck(ctx);
    if (!this.replay.isReplayContext(ctx)) {
      this.view.nowPlaying("playing");
      this.view.liveBadge(true);
    }
    this.radioPromotion();
  }

  private onWaiting(kind: "waiting" | "stalled"): void {
    const ctx = this.ctx;
    if (!ctx) return;
    this.services.log(kind === "waiting" ? "[qz:livetv] waiting (buffer underrun)" : "[qz:livetv] stalled (no data arriving)");
    this.view.buffering(true);
    this.after("stall", liveTiming.stallSentinelMs, () => {
      if (this.current(ctx)) this.stallRetune("stall-sentinel");
    });
    this.cancel("healthy");
  }

  private onPause(): void {
    const ctx = this.ctx;
    const v = this.player?.getMediaElement();
    if (!ctx || this.pausesIgnored() || !ctx.started || v?.ended) return;
    const live = !this.replay.isReplayContext(ctx);
    this.replay.onPause(ctx, live);
    if (live) this.after("pauseRelease", liveTiming.pauseReleaseMs, () => this.releaseIdle(ctx));
  }

  private onPlay(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    if (ctx.released) {
      this.resume();
      return;
    }
    this.cancel("pauseRelease");
    this.replay.onPlay(ctx);
  }

  private releaseIdle(ctx: PlaybackContext): void {
    if (!this.current(ctx) || this.replay.isReplayContext(ctx) || !this.player?.paused()) return;
    this.services.log(`[qz:livetv] paused for a while - releasing the connection streamId=${ctx.streamId}`);
    ctx.released = true;
    this.resetPlayer();
    this.services.releaseDownloadHold();
    this.view.releasedPanel(ctx.name);
  }

  /** The resume button, or play on a released context. */
  resume(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    this.view.releasedPanel(null);
    if (this.replay.resumeReleased(ctx)) return;
    void this.tune(ctx.channel, "auto:resume");
  }

  private onPlayerError(): void {
    const ctx = this.ctx;
    const p = this.player;
    if (!ctx || !p) return;
    const s = this.services;
    this.cancel("healthy");
    const media = p.getMediaElement()?.error ?? null;
    const detail = p.codecInfo().errorDetail;
    s.log(
      `[qz:livetv] player error code=${media?.code ?? ""} message=${media?.message ?? ""} detail=${(detail ?? "").slice(0, 200)} streamId=${ctx.streamId}`,
    );
    this.cancel("picture");
    this.cancel("sound");
    if (this.stopped(ctx)) return;
    const deny = s.denyReasonOf(detail);
    if (deny === "token_expired" || deny === "unauthorized") {
      if (this.tokenRefresh(ctx)) return;
    } else if (deny && deny !== "forbidden") {
      this.startFailure(ctx);
      return;
    }
    if (ctx.retried) {
      this.startFailure(ctx);
      return;
    }
    ctx.retried = true;
    // The retry owns the start from here: its own source gets a fresh start limit.
    this.cancel("start");
    this.after("errorRetry", liveTiming.errorRetryMs, () => {
      if (!this.current(ctx)) return;
      if (this.replay.continuation(ctx, true)) return;
      if (this.replay.isReplayContext(ctx)) return this.startFailure(ctx);
      if (ctx.audioProxied) return this.proxyStall(ctx);
      const player = this.player;
      if (!player) return;
      try {
        player.reset();
        player.src({ src: ctx.src, type: ctx.mime, drm: ctx.audioProxied ? null : drmOf(ctx.channel), fallbackSrc: ctx.fallbackSrc });
        this.armStartTimeout(ctx);
        this.playWithRearm(ctx, player);
      } catch {
        s.log("[qz:livetv] auto-retry remount threw - escalating");
        this.startFailure(ctx);
      }
    });
  }

  private onConnectionLimitEvent(): void {
    const ctx = this.ctx;
    if (!ctx || ctx.started || this.stopped(ctx)) return;
    const wait = Math.max(0, ctx.tunedAt + liveTiming.connectionLimitGraceMs - this.clock.now());
    this.after("connLimit", wait, () => {
      if (this.current(ctx) && !ctx.started && !this.stopped(ctx)) this.connectionLimitStop(ctx);
    });
  }

  private onTokenExpired(): void {
    const ctx = this.ctx;
    if (!ctx || ctx.retuning || ctx.gaveUp) return;
    if (!this.tokenRefresh(ctx)) this.giveUp(ctx);
  }

  // -- watchdogs -----------------------------------------------------------------------------------

  armStartTimeout(ctx: PlaybackContext): void {
    let previous: number | null = null;
    let budget = 2;
    let first = true;
    const check = () => {
      if (!this.current(ctx) || ctx.started) return;
      const p = this.player;
      const end = p?.bufferedVideoEnd() ?? null;
      const moved = startProgress(previous, end, budget, first, !!p?.manifestLoaded(), this.services.bufferAdvanced);
      previous = end;
      first = false;
      budget--;
      if (moved) this.after("start", liveTiming.startTimeoutMs, check);
      else this.stallRetune("start-timeout");
    };
    this.after("start", liveTiming.startTimeoutMs, check);
  }

  private startHeartbeat(): void {
    if (this.heartbeatStarted) return;
    this.heartbeatStarted = true;
    const beat = () => {
      this.after("heartbeat", liveTiming.heartbeatMs, beat);
      this.heartbeatBeat();
    };
    this.after("heartbeat", liveTiming.heartbeatMs, beat);
  }

  /** One heartbeat: a live picture whose position stands still on two beats in a row is frozen. */
  heartbeatBeat(): void {
    const ctx = this.ctx;
    const v = this.player?.getMediaElement();
    if (!ctx || !v || !ctx.started || !ctx.isLive || this.replay.isReplayContext(ctx) || this.radioOn || v.paused || v.readyState < 2) return;
    const hb = this.heartbeat;
    if (hb.seq !== ctx.seq) {
      this.heartbeat = { seq: ctx.seq, position: v.currentTime, same: 0, beats: 1 };
      return;
    }
    hb.beats++;
    if (hb.beats % 6 === 0) this.services.log("[qz:livetv] heartbeat", { streamId: ctx.streamId, t: v.currentTime });
    hb.same = v.currentTime === hb.position ? hb.same + 1 : 0;
    hb.position = v.currentTime;
    if (hb.same < 2) return;
    hb.same = 0;
    const c = this.counter(ctx.streamId);
    c.frozen++;
    this.services.log("[qz:livetv] playback frozen (currentTime stuck, no stall event fired)");
    if (c.frozen > 3) this.startFailure(ctx);
    else this.stallRetune("progress-watch");
  }

  private startPictureCheck(ctx: PlaybackContext): void {
    if (this.radioOn) return;
    let checks = 0;
    const began = this.player?.getMediaElement()?.currentTime ?? 0;
    const check = () => {
      if (!this.current(ctx) || this.radioOn) return;
      const v = this.player?.getMediaElement();
      if (!v || v.paused) return;
      checks++;
      const q = frames(v);
      const reading = pictureReading({
        total: q.total,
        dropped: q.dropped,
        width: v.videoWidth,
        height: v.videoHeight,
        playedMs: (v.currentTime - began) * 1000,
        checks,
        maxChecks: 3,
        droppedFailure: (t, d) => this.services.isDroppedFrameFailure(t, d),
      });
      if (reading.next === "again") return this.after("picture", liveTiming.pictureCheckMs, check);
      if (reading.next === "fine") {
        this.counter(ctx.streamId).relatch = 0;
        return;
      }
      if (reading.next === "stop") return;
      const s = this.services;
      if (reading.next === "dropped") {
        s.log("[qz:livetv] every decoded video frame is being dropped (GDR stream failed to latch) - recovering");
        if (this.proxyUsable(ctx) && !ctx.audioProxied && !this.proxyTried.has(ctx.streamId)) {
          this.proxyTried.add(ctx.streamId);
          s.log("[qz:livetv] retrying through the ffmpeg remux proxy");
          this.view.toast({ title: s.t("stream.videoFix.remuxing"), durationMs: 4_000 });
          this.audioFix(ctx.channel);
          return;
        }
      } else s.log("[qz:livetv] video track decoded zero frames - treating as start failure");
      this.ignorePauses();
      this.player?.pause();
      this.view.hideOverlay();
      this.view.buffering(false);
      this.cancel("stall");
      this.failurePanel(ctx, { decodeFailure: true });
    };
    this.after("picture", liveTiming.pictureCheckMs, check);
  }

  private startSoundCheck(ctx: PlaybackContext): void {
    if (ctx.audioProxied || this.radioOn) return;
    let checks = 0;
    const began = this.player?.getMediaElement()?.currentTime ?? 0;
    const check = () => {
      if (!this.current(ctx) || this.radioOn) return;
      const v = this.player?.getMediaElement() as (HTMLVideoElement & { webkitAudioDecodedByteCount?: number }) | null;
      if (!v || v.paused || v.muted || v.volume <= 0) return;
      checks++;
      const bytes = typeof v.webkitAudioDecodedByteCount === "number" ? v.webkitAudioDecodedByteCount : null;
      const reading = soundReading({ audioBytes: bytes, frames: frames(v).total ?? 0, width: v.videoWidth, playedMs: (v.currentTime - began) * 1000, checks, maxChecks: 6 });
      if (reading.next === "again") return this.after("sound", liveTiming.soundCheckMs, check);
      if (reading.next === "stop") return;
      const s = this.services;
      s.log("[qz:livetv] video decoding but zero audio bytes decoded - audio codec likely undecodable");
      const codec = this.player?.codecInfo().audioCodec ?? null;
      const suspect = s.isSuspectAudioCodec(codec);
      if (this.proxyUsable(ctx)) {
        if (s.isAudioTranscodeAuto()) {
          this.view.toast({ title: s.t("stream.audioFix.fixing"), durationMs: 4_000 });
          this.audioFix(ctx.channel);
        } else {
          this.view.toast({
            title: suspect ? s.t("stream.failure.audioUnsupportedFixable", { codec: s.audioCodecLabel(codec) }) : s.t("stream.failure.audioSilentFixable"),
            durationMs: 12_000,
            action: { label: s.t("stream.audioFix.action"), onClick: () => this.audioFix(ctx.channel) },
          });
        }
      } else {
        this.view.toast({
          title: suspect ? s.t("stream.failure.audioUnsupported", { codec: s.audioCodecLabel(codec) }) : s.t("stream.failure.audioSilent"),
          durationMs: 7_000,
          variant: "warn",
        });
      }
    };
    this.after("sound", liveTiming.soundCheckMs, check);
  }

  // -- the ladder ----------------------------------------------------------------------------------

  proxyUsable(ctx: PlaybackContext): boolean {
    return this.proxyAvailable && ctx.isLive && !this.replay.isReplayContext(ctx) && !this.proxyFailed.has(ctx.streamId) && proxyCarries(ctx.src);
  }

  private classify(ctx: PlaybackContext, decodeFailure = false): { kind: FailureKind; codec: string | null; detail: string | null } {
    const s = this.services;
    const info = this.player?.codecInfo() ?? { videoCodec: null, audioCodec: null, errorDetail: null };
    const detail = info.errorDetail ?? (decodeFailure ? "videoDecodeFailure" : null);
    const c = s.classifyStartFailure({
      videoCodec: info.videoCodec,
      audioCodec: info.audioCodec,
      errorDetail: detail,
      nameHint: s.looksHevcByName(ctx.name),
      deviceHevc: s.isHevcSupported(),
    });
    return { kind: c.kind, codec: c.codec, detail: info.errorDetail };
  }

  startFailure(ctx: PlaybackContext): void {
    if (!this.current(ctx)) return;
    const s = this.services;
    ctx.failed = true;
    this.view.hideOverlay();
    this.view.buffering(false);
    for (const t of ["start", "stall", "picture", "sound", "healthy"]) this.cancel(t);
    const { kind, codec, detail } = this.classify(ctx);
    s.log("[qz:livetv] start-failure verdict", { kind, codec, streamId: ctx.streamId });
    const action = startFailureAction({
      detail,
      deny: s.denyReasonOf(detail),
      denial: s.denialMessageFor(detail),
      kind,
      proxyUsable: this.proxyUsable(ctx),
      proxied: ctx.audioProxied,
      proxyTried: this.proxyTried.has(ctx.streamId),
      started: ctx.started,
    });
    switch (action.do) {
      case "connection-limit":
        return this.connectionLimitStop(ctx);
      case "denied":
        return this.failurePanel(ctx, { reason: s.t(action.key), retry: action.retry });
      case "give-up":
        return this.giveUp(ctx);
      case "service-unavailable":
        return this.failurePanel(ctx, { reason: s.t("livetv.serviceUnavailable") });
      case "audio-fix":
        this.proxyTried.add(ctx.streamId);
        this.view.toast({ title: s.t("stream.audioFix.fixing"), durationMs: 4_000 });
        return this.audioFix(ctx.channel);
    }
    if (action.proxyFailed) this.proxyFailed.add(ctx.streamId);
    if (action.do === "panel") {
      this.failurePanel(ctx, {});
      void this.autoTest(ctx);
      return;
    }
    ctx.toastDismiss = this.view.toast({
      title: s.t("stream.error.cantPlay", { channel: ctx.name || `#${ctx.streamId}` }),
      description: s.t(s.looksHevcByName(ctx.name) ? "stream.error.hevcHint" : "stream.error.checkConnection"),
      variant: "error",
    });
    void this.autoTest(ctx);
  }

  giveUp(ctx: PlaybackContext): void {
    if (!this.current(ctx)) return;
    const s = this.services;
    ctx.gaveUp = true;
    this.resetPlayer();
    this.view.hideOverlay();
    this.view.buffering(false);
    this.failurePanel(ctx, { title: s.t("livetv.notResponding.title"), reason: s.t("livetv.notResponding.body") });
    const c = this.counter(ctx.streamId);
    c.giveUps++;
    const delay = giveUpRetryDelay(c.giveUps, liveTiming.giveUpRetryMs);
    if (delay === null) return;
    const gen = this.generation;
    this.after("giveUpRetry", delay, () => {
      if (!this.current(ctx) || gen !== this.generation) return;
      if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
      this.counter(ctx.streamId).retunes = 0;
      this.view.failurePanel(null);
      void this.tune(ctx.channel, "auto:give-up-retry");
    });
  }

  connectionLimitStop(ctx: PlaybackContext): void {
    if (!this.current(ctx)) return;
    const s = this.services;
    ctx.busy = true;
    s.log(`[qz:livetv] the account has no free connection - stopped streamId=${ctx.streamId}`);
    this.resetPlayer();
    this.view.hideOverlay();
    this.view.buffering(false);
    const max = s.maxConnections();
    this.failurePanel(ctx, {
      reason: max > 0 ? s.t("detail.error.connectionLimitN", { max }) : s.t("detail.error.connectionLimit"),
      retry: false,
      noTest: true,
    });
  }

  /** A fresh playback token (operator playlists, at most every 5 minutes); whether it acted. */
  tokenRefresh(ctx: PlaybackContext): boolean {
    const s = this.services;
    if (!s.isOperator() || ctx.retuning) return false;
    const now = this.clock.now();
    if (now - this.lastTokenRefresh < liveTiming.tokenRefreshEveryMs) return false;
    this.lastTokenRefresh = now;
    ctx.retuning = true;
    s.log(`[qz:livetv] playback token refused - reopening with a fresh one streamId=${ctx.streamId}`);
    if (ctx.signed) s.forgetPlaySession(ctx.streamId);
    else void s.clearPlaybackToken();
    if (this.replay.continuation(ctx, true)) return true;
    this.resetForRetune();
    void this.tune(ctx.channel, "auto:token");
    return true;
  }

  audioFix(channel: LiveChannel): void {
    this.proxyForced.add(channel.id);
    void this.tune(channel, "auto:audio-fix");
  }

  private proxyStall(ctx: PlaybackContext): void {
    const c = this.counter(ctx.streamId);
    c.proxyStalls++;
    if (c.proxyStalls > 2) this.proxyFailed.add(ctx.streamId);
    else if (!this.services.isAudioFixChannel(ctx.streamId)) this.proxyForced.add(ctx.streamId);
    void this.tune(ctx.channel, "auto:proxy-stall-retune");
  }

  private onProxyError(p: { sessionId: string; detail: string }): void {
    const ctx = this.ctx;
    if (!ctx || !ctx.audioProxied || ctx.audioProxySessionId !== p.sessionId) return;
    const s = this.services;
    this.proxyFailed.add(ctx.streamId);
    if (!ctx.started) s.removeAudioFixChannel(ctx.streamId);
    s.log("[qz:livetv] audio transcode proxy failed mid-play, falling back to direct:", p.detail);
    this.view.toast({ title: s.t("stream.audioFix.fallback"), durationMs: 7_000, variant: "warn" });
    void this.tune(ctx.channel, "auto:proxy-error-fallback");
  }

  /** Stops the watchdogs and empties the player before a retune. */
  resetForRetune(): void {
    for (const t of ["start", "stall", "picture", "sound", "pauseRelease"]) this.cancel(t);
    this.ignorePauses();
    this.view.liveBadge(false);
    this.player?.reset();
  }

  private resetPlayer(): void {
    for (const t of ["start", "stall", "picture", "sound", "pauseRelease", "healthy"]) this.cancel(t);
    this.ignorePauses();
    this.view.liveBadge(false);
    this.player?.reset();
  }

  stallRetune(trigger: "start-timeout" | "stall-sentinel" | "progress-watch"): void {
    const ctx = this.ctx;
    if (!ctx || this.stopped(ctx) || ctx.retuning) return;
    if (this.replay.continuation(ctx, true)) return;
    if (this.replay.isReplayContext(ctx)) return this.startFailure(ctx);
    if (ctx.audioProxied) return this.proxyStall(ctx);
    const c = this.counter(ctx.streamId);
    c.retunes++;
    const d = retuneDecision(c.retunes, ctx.started, liveTiming.retuneStepMs);
    if (d.giveUp) {
      this.services.log(`[qz:livetv] no picture after ${c.retunes - 1} re-tune(s) - the channel is not responding streamId=${ctx.streamId}`);
      return this.giveUp(ctx);
    }
    ctx.retuning = true;
    this.resetForRetune();
    const gen = this.generation;
    this.after("retune", d.delayMs, () => {
      if (this.current(ctx) && gen === this.generation) void this.tune(ctx.channel, `auto:${trigger}`);
    });
  }

  /** The failure panel, once per context. */
  failurePanel(ctx: PlaybackContext, o: { reason?: string; title?: string; retry?: boolean; decodeFailure?: boolean; noTest?: boolean }): void {
    if (!this.current(ctx) || ctx.panelShown) return;
    const s = this.services;
    ctx.panelShown = true;
    s.log(`[qz:livetv] playback failure panel shown streamId=${ctx.streamId} decodeFailure=${!!o.decodeFailure}`);
    const c = this.classify(ctx, o.decodeFailure);
    ctx.panelKind = c.kind;
    let reason = o.reason;
    if (!reason) {
      const r = panelReasonKey(c.kind, c.codec);
      const codec = c.kind === "audio" ? s.audioCodecLabel(c.codec) : c.codec || c.detail || "?";
      reason = s.t(r.key, r.codecParam ? { codec } : undefined);
    }
    this.view.nowPlaying("failed");
    this.view.liveBadge(false);
    this.view.failurePanel({
      title: o.title,
      reason,
      channelName: ctx.name || `#${ctx.streamId}`,
      retry: o.retry !== false,
      audioFix: !o.reason && c.kind === "audio" && this.proxyUsable(ctx),
    });
  }

  /** The panel's retry button. */
  retryFromPanel(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    this.view.failurePanel(null);
    ctx.panelShown = false;
    if (this.replay.continuation(ctx, false)) return;
    void this.tune(ctx.channel, "user");
  }

  /** The panel's audio-fix button. */
  audioFixFromPanel(): void {
    if (this.ctx) this.audioFix(this.ctx.channel);
  }

  private async autoTest(ctx: PlaybackContext): Promise<void> {
    const s = this.services;
    if (!ctx.src || this.stopped(ctx)) return;
    const info = this.player?.codecInfo() ?? { videoCodec: null, audioCodec: null, errorDetail: null };
    const detail = info.errorDetail;
    if (detail === "connection-limit" || s.denyReasonOf(detail) || isServiceUnavailable(detail)) return;
    if (info.videoCodec || info.audioCodec) {
      ctx.toastDismiss?.();
      return;
    }
    const c = this.counter(ctx.streamId);
    const now = this.clock.now();
    if (now - c.lastTestAt < liveTiming.autoTestEveryMs) return;
    c.lastTestAt = now;
    s.log("[qz:livetv] auto-diagnostic starting for", ctx.streamId);
    const summary = await s.diagnose(ctx.src).catch(() => null);
    if (!this.current(ctx)) {
      s.log("[qz:livetv] auto-diagnostic dropped (stream changed)");
      return;
    }
    s.log("[qz:livetv] auto-diagnostic verdict:", summary);
    if (!summary?.reason) return;
    if (ctx.panelShown) {
      if ((ctx.panelKind === "unknown" || ctx.panelKind === "hevc-likely") && (summary.verdict === "fail" || summary.verdict === "warn")) {
        this.view.failureReason(summary.reason);
      }
      return;
    }
    ctx.toastDismiss?.();
    ctx.toastDismiss = this.view.toast({
      title: s.t("stream.error.cantPlay", { channel: ctx.name || `#${ctx.streamId}` }),
      description: summary.reason,
      variant: "error",
      durationMs: 8_000,
    });
  }

  // -- radio -----------------------------------------------------------------------------------------

  setRadio(channel: LiveChannel | null, probeHeaders: boolean): void {
    this.radioOn = !!channel;
    this.view.radio(channel, probeHeaders);
  }

  private radioPromotion(): void {
    const ctx = this.ctx;
    const v = this.player?.getMediaElement();
    if (!ctx || !v || this.radioOn || v.readyState < 3 || v.videoWidth !== 0 || v.videoHeight !== 0) return;
    if (this.radioDeclined.has(ctx.streamId)) return;
    this.services.log("[qz:livetv] auto-promoting channel to audio-only (radio) mode");
    this.setRadio(ctx.channel, false);
  }

  /** The more menu's audio-only switch. */
  setAudioOnly(channel: LiveChannel, on: boolean): void {
    const s = this.services;
    if (on) {
      s.audioOnly.add(channel.id);
      this.radioDeclined.delete(channel.id);
      this.setRadio(channel, false);
    } else {
      s.audioOnly.remove(channel.id);
      this.radioDeclined.add(channel.id);
      this.setRadio(null, false);
    }
  }

  // -- network -------------------------------------------------------------------------------------

  /** The offline plate's retry button. */
  offlineRetry(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    this.view.failurePanel(null);
    if (this.replay.continuation(ctx, false)) return;
    void this.tune(ctx.channel, "user");
  }

  /** Back online: retune a context that failed or hangs. */
  reconnected(): void {
    const ctx = this.ctx;
    const v = this.player?.getMediaElement();
    if (!ctx || ctx.busy || ctx.released || ctx.retuning) return;
    const hanging = !!v && !v.paused && v.readyState < 3;
    if (!(ctx.failed || ctx.gaveUp || ctx.panelShown || hanging)) return;
    this.services.log(`[qz:livetv] back online - re-tuning streamId=${ctx.streamId}`);
    if (this.replay.continuation(ctx, false)) return;
    void this.tune(ctx.channel, "reconnect");
  }

  /** Page hide: the proxy session ends. */
  pageHidden(): void {
    void this.services.unregisterAudioTranscode();
  }
}

function drmOf(channel: LiveChannel): PlayerLikeDrm | null {
  if (!channel.manifestType && !channel.drmScheme && !channel.licenseKey) return null;
  return { manifestType: channel.manifestType ?? null, drmScheme: channel.drmScheme ?? null, licenseKey: channel.licenseKey ?? null };
}

type PlayerLikeDrm = { drmScheme: string | null; licenseKey: string | null; manifestType: string | null };

/** Decoded and dropped frame counts of a video, null when the engine does not tell. */
export function frames(v: HTMLVideoElement | null | undefined): { total: number | null; dropped: number | null } {
  if (!v) return { total: null, dropped: null };
  try {
    const q = typeof v.getVideoPlaybackQuality === "function" ? v.getVideoPlaybackQuality() : null;
    if (q) return { total: q.totalVideoFrames, dropped: q.droppedVideoFrames };
  } catch {
    /* fall through */
  }
  const w = v as HTMLVideoElement & { webkitDecodedFrameCount?: number; webkitDroppedFrameCount?: number };
  if (typeof w.webkitDecodedFrameCount === "number") return { total: w.webkitDecodedFrameCount, dropped: w.webkitDroppedFrameCount ?? 0 };
  return { total: null, dropped: null };
}
