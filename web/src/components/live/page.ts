// The live-TV page: loads the active playlist's channels, wires the channel column, the guide,
// the now bar and the overlays to live tuning and archive replay, and reads the page's address.
import { initI18n, LOCALE_EVENT, t, applyI18nDOM } from "../../lib/i18n";
import { logger } from "../../lib/core/logger";
import { getActiveEntry } from "../../lib/accounts/playlists";
import { isLikelyM3USource, loadCreds, preconnectPlaybackHost } from "../../lib/accounts/creds";
import { ACTIVE_CHANGED_EVENT, getEntriesSync, loadDocument } from "../../lib/accounts/playlist-doc";
import { getCached, hydrate } from "../../lib/catalogue/cache";
import { CACHE_REVALIDATED_EVENT } from "../../lib/catalogue/kinds";
import { ensureLive } from "../../lib/catalogue/loader";
import { ensurePrefsLoaded, getItemVideoScale, getRecents, getViewSort, setItemVideoScale, clearItemVideoScales, CHANNEL_EPG_CHANGED_EVENT, CHANNEL_VIDEO_SCALE_CHANGED_EVENT } from "../../lib/settings/prefs";
import { getVideoScale, setVideoScale, isMonoAudio, setMonoAudio, normalizeVideoScale, VIDEO_SCALE_CHANGED_EVENT, SETTINGS_CHANGED_EVENT } from "../../lib/settings/settings";
import { EPG_LOADED_EVENT, EPG_OFFSET_CHANGED_EVENT, isOperatorEntry, loadEpg } from "../../lib/guide/guide";
import { ensureUserInfo, getCachedUserInfoSync } from "../../lib/portal/account-info";
import { prefetchPlaySession } from "../../lib/portal-services/play";
import { xtreamLiveUrl } from "../../lib/xtream/stream-urls";
import { RECONNECTED_EVENT } from "../../lib/ui/connectivity";
import { toast } from "../../lib/ui/toast";
import { isInCatchupWindow, type LiveChannel } from "../../lib/live/channel";
import { readLiveQuery, withoutLiveQuery } from "../../lib/live/channel-list";
import { LiveTuner } from "../../lib/live/tuning/tuner";
import { liveTiming, LIVE_TIMING_DEFAULTS } from "../../lib/live/tuning/timing";
import { Replayer } from "../../lib/live/replay/replayer";
import type { MountMode, PlayerLike, LiveView } from "../../lib/live/tuning/ports";
import { classifyProviderError, providerErrorMessage, renderProviderError } from "../kit/provider-error";
import { mountCategoryPicker, type CategoryPicker } from "../kit/category-picker";
import { initSortMenus } from "../kit/sort-menu";
import { ChannelColumn } from "./channel-column";
import { GuidePanel, EPG_NOW_EVENT } from "./guide-panel";
import { NowBar } from "./now-bar";
import { Overlays, logoBox } from "./overlays";
import { FixedMenu, channelMenuItems, channelMenuLabel } from "./menus";
import { liveServices, replayServices, type PageFacts } from "./services";
import * as player from "./player-seam";

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;
const TV_QUERY = "(pointer: none)";
const POSTER = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

interface Playlist {
  id: string;
  title: string;
  operator: boolean;
}

export function startLivePage(): void {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => void boot(), { once: true });
  else void boot();
}

async function boot(): Promise<void> {
  const need = ["livetv-main", "player-wrap", "player", "list", "list-status", "search", "channel-sort", "live-chips", "current", "epg", "epg-list"];
  if (need.some((id) => !$(id))) {
    logger.warn("[qz:livetv] loadChannels: missing DOM nodes");
    return;
  }
  const page = new LivePage();
  await page.start();
}

class LivePage implements PageFacts {
  playlist: Playlist | null = null;
  private main = $("livetv-main")!;
  private wrap = $("player-wrap")!;
  private pristineVideo = ($("player") as HTMLVideoElement).cloneNode(true) as HTMLVideoElement;
  private column: ChannelColumn;
  private guide: GuidePanel;
  private overlays: Overlays;
  private nowBar: NowBar;
  private tuner: LiveTuner;
  private replayer: Replayer;
  private picker: CategoryPicker | null = null;
  private channelMenu = new FixedMenu("qz-channel-menu");
  private moreMenu = new FixedMenu("current-more-menu");
  private queryConsumed = false;
  private listSeq = 0;
  private tvFocused = false;
  private scaleBinding: { apply(mode: string): void; dispose(): void } | null = null;
  private categoryPicked = "";

  constructor() {
    this.overlays = new Overlays({ wrap: this.wrap, main: this.main, radio: $("radio-display")!, offlinePlate: $("offline-plate")! });
    this.nowBar = new NowBar(
      {
        bar: $("current")!,
        logo: $("now-logo")!,
        title: $("now-title")!,
        sub: $("now-sub")!,
        backLive: $<HTMLButtonElement>("now-back-live")!,
        star: $<HTMLButtonElement>("now-star")!,
        more: $<HTMLButtonElement>("current-more-btn")!,
        wrap: this.wrap,
      },
      { playlistId: () => this.playlistId(), nowTitle: (c) => this.nowTitle(c), closeMoreMenu: () => this.moreMenu.close(false) },
    );
    this.guide = new GuidePanel(
      {
        playlistId: () => this.playlistId(),
        isOperator: () => this.isOperator(),
        tunedId: () => this.tuner.ctx?.streamId ?? null,
        replayStart: () => this.replayer.state?.startUtcMs ?? null,
        replayChannelId: () => this.replayer.state?.channelId ?? null,
        tuneLive: (c) => void this.tuner.tune(c, "user"),
        playReplay: (c, o) => void this.replayer.play(c, { ...o, kind: "programme" }),
        onEntries: () => {},
      },
      { section: $("epg")!, list: $("epg-list")!, day: $("epg-day-indicator")!, toggle: $<HTMLButtonElement>("guide-toggle")! },
    );
    this.column = new ChannelColumn(
      {
        main: this.main,
        list: $("list")!,
        status: $("list-status")!,
        search: $<HTMLInputElement>("search")!,
        clearSearch: $<HTMLButtonElement>("clear-search")!,
        sort: $<HTMLSelectElement>("channel-sort")!,
        chips: $("live-chips")!,
        catChip: $("cat-chip")!,
        catClear: $<HTMLButtonElement>("cat-chip-clear")!,
        catTrigger: $("category-picker-trigger") ?? $("cat-chip")!,
        numberEntry: $("number-entry")!,
      },
      {
        playlistId: () => this.playlistId(),
        isOperator: () => this.isOperator(),
        tunedId: () => this.tuner.ctx?.streamId ?? null,
        tunedPlaysLive: () => {
          const ctx = this.tuner.ctx;
          return !!ctx && ctx.isLive && !this.replayer.state && !ctx.failed && !ctx.gaveUp && !ctx.busy && !ctx.released;
        },
        tune: (c, reason) => void this.tuner.tune(c, reason),
        fullscreen: () => this.fullscreen(),
        hasPlayer: () => !!this.tuner.player,
        togglePlay: () => {
          const p = this.tuner.player;
          if (!p) return;
          if (p.paused()) void p.play();
          else p.pause();
        },
        toggleMute: () => {
          const p = this.tuner.player;
          if (p) p.muted(!p.muted());
        },
        seekStep: (d) => this.seekStep(d),
        openChannelMenu: (c, at, row) => this.openChannelMenu(c, at, row),
        prefetch: (c) => prefetchPlaySession("live", c.id),
        paintNowLine: (c, line, button) => this.guide.paintRowLine(c, line, button),
        hevcBadge: (c) => player.looksHevcByName(c.name) && !player.isHevcSupported(),
        activeCategory: () => this.picker?.getActiveCat() ?? this.categoryPicked,
        setActiveCategory: (key) => {
          if (this.picker) this.picker.setActiveCat(key);
          else {
            this.categoryPicked = key;
            this.column.refilter();
          }
        },
        categoryPasses: (key) => this.picker?.categoryPassesFilter(key) ?? true,
        chipsChanged: () => {},
      },
    );
    const view: LiveView = {
      tuning: (c) => {
        this.nowBar.tuning(c);
        this.overlays.tuning(c);
      },
      hideOverlay: () => this.overlays.hideOverlay(),
      buffering: (on) => this.overlays.buffering(on),
      failurePanel: (p) => this.overlays.failurePanel(p),
      failureReason: (r) => this.overlays.failureReason(r),
      releasedPanel: (name) => this.overlays.releasedPanel(name),
      nowPlaying: (s) => this.nowBar.setState(s),
      liveBadge: (on) => {
        if (on) this.wrap.dataset.live = "on";
        else delete this.wrap.dataset.live;
      },
      radio: (c, probe) => this.overlays.radio(c, probe),
      showVideo: () => this.playerEl()?.removeAttribute("hidden"),
      offline: (on) => this.overlays.offline(on),
      toast: (o) =>
        toast({ title: o.title, description: o.description, variant: o.variant === "warn" ? "warn" : o.variant === "error" ? "error" : "default", duration: o.durationMs, action: o.action }),
      markTuned: (id) => this.column.markTuned(id),
    };
    this.tuner = new LiveTuner(liveServices(this), view);
    this.replayer = new Replayer(this.tuner, replayServices(this), {
      tuning: (c, replay) => this.overlays.tuning(c, replay),
      hideOverlay: () => this.overlays.hideOverlay(),
      showVideo: () => this.playerEl()?.removeAttribute("hidden"),
      markTuned: (id) => this.column.markTuned(id),
      nowBarReplay: (st) => {
        this.nowBar.replayMode(st);
        this.guide.refresh();
      },
      chip: (lines, o) => this.overlays.timeshift(lines, o),
      liveEdge: (f) => this.overlays.liveEdge(f),
      toast: (o) => void toast({ title: o.title, variant: o.variant ?? "default" }),
      radioOff: () => this.tuner.setRadio(null, false),
    });
    this.tuner.replay = this.replayer;
    this.overlays.onRetry = () => this.tuner.retryFromPanel();
    this.overlays.onAudioFix = () => this.tuner.audioFixFromPanel();
    this.overlays.onResume = () => this.tuner.resume();
    this.overlays.radioNowPlaying = (c) => this.nowTitle(c);
  }

  // -- facts ------------------------------------------------------------------------------------------

  playlistId(): string {
    return this.playlist?.id ?? "";
  }
  playlistTitle(): string {
    return this.playlist?.title ?? "";
  }
  isOperator(): boolean {
    return !!this.playlist?.operator;
  }
  nowTitle(channel: LiveChannel): string | null {
    return this.guide.nowNext(channel).current?.title ?? null;
  }
  programmeAt(channel: LiveChannel, at: number) {
    return this.guide.programmeAt(channel, at);
  }
  loadProgrammeList(channel: LiveChannel, automatic: boolean): void {
    void this.guide.load(channel, { automatic });
  }

  /** The element "player": the video while idle, the player's container once mounted. */
  private playerEl(): HTMLElement | null {
    return document.getElementById("player");
  }

  // -- start-up ---------------------------------------------------------------------------------------

  async start(): Promise<void> {
    this.column.skeletonRows();
    await initI18n();
    applyI18nDOM();
    initSortMenus();
    this.watchIdle();
    this.wireEvents();
    this.exposeForTests();
    await this.reconcileFirstRun();
    await this.tuner.start();
    await this.loadChannels();
  }

  private async reconcileFirstRun(): Promise<void> {
    await loadDocument();
    const first = getEntriesSync().length === 0;
    document.documentElement.toggleAttribute("data-first-run", first);
  }

  private watchIdle(): void {
    const empty = $("player-empty")!;
    const update = () => {
      const v = this.playerEl();
      const idle = !v || v.hidden;
      // Only real changes: writing an attribute, even to the same value, is a mutation again.
      if (this.main.dataset.idle !== String(idle)) this.main.dataset.idle = String(idle);
      if (empty.hidden !== !idle) empty.hidden = !idle;
    };
    new MutationObserver(update).observe(this.wrap, { subtree: true, attributes: true, attributeFilter: ["hidden"], childList: true });
    update();
  }

  private noAccount(): void {
    this.playlist = null;
    this.column.clear();
    const frag = document.createDocumentFragment();
    frag.append(`${t("list.noPlaylistAddOne")} `);
    const a = document.createElement("a");
    a.href = "/login";
    a.dataset.astroReload = "";
    a.textContent = t("list.addOne");
    frag.append(a, ".");
    this.column.setStatus(frag);
  }

  async loadChannels(): Promise<void> {
    const seq = ++this.listSeq;
    const entry = await getActiveEntry();
    if (seq !== this.listSeq) return;
    if (!entry) return this.noAccount();
    this.playlist = { id: entry._id, title: entry.title ?? "", operator: isOperatorEntry(entry) };
    await ensurePrefsLoaded();
    this.mountPicker();
    this.column.setSort(getViewSort(entry._id, "live"));
    await Promise.all([hydrate(entry._id, "live"), hydrate(entry._id, "m3u")]);
    if (seq !== this.listSeq) return;
    const cached = getCached<LiveChannel[]>(entry._id, "live") ?? getCached<LiveChannel[]>(entry._id, "m3u");
    let painted = false;
    if (cached && Array.isArray(cached.data) && cached.data.length) {
      this.paintList(cached.data);
      painted = true;
    } else {
      this.column.setStatus(t("stream.loading"));
      this.column.skeletonRows();
    }
    const creds = await loadCreds();
    if (seq !== this.listSeq) return;
    if (!creds.host) {
      if (!painted) this.noAccount();
      return;
    }
    player.preloadPlayerEngine();
    preconnectPlaybackHost(creds);
    if (painted) return;
    try {
      const rows = (await ensureLive(creds, entry._id)) as unknown as LiveChannel[];
      if (seq !== this.listSeq) return;
      this.paintList(rows.filter((r) => r && r.name && Number.isFinite(Number(r.id))));
      if (!rows.length && !isLikelyM3USource(creds.host, creds.user, creds.pass)) void this.accountCheck(entry._id, creds);
    } catch (e) {
      if (seq !== this.listSeq) return;
      logger.warn("[qz:livetv] channel list failed:", e);
      this.column.clear();
      const host = document.createElement("div");
      this.column.setStatus(host);
      renderProviderError(host, {
        providerName: this.playlistTitle(),
        kind: "channels",
        detail: providerErrorMessage(classifyProviderError({ error: e })),
        onRetry: () => void this.loadChannels(),
      });
    }
  }

  private async accountCheck(entryId: string, creds: { host?: string; user?: string; pass?: string }): Promise<void> {
    await ensureUserInfo(creds, entryId);
    const ui = getCachedUserInfoSync(entryId)?.user_info as Record<string, unknown> | undefined;
    if (!ui) return;
    const exp = Number(ui.exp_date);
    if (Number.isFinite(exp) && exp > 0 && exp * 1000 < Date.now()) {
      this.column.setStatus(t("list.subscriptionExpired", { date: new Date(exp * 1000).toLocaleDateString() }));
      return;
    }
    const status = typeof ui.status === "string" ? ui.status : "";
    if (status && status.toLowerCase() !== "active") this.column.setStatus(t("list.accountInactive"));
  }

  private mountPicker(): void {
    this.picker?.destroy();
    this.picker = mountCategoryPicker<LiveChannel>({
      idPrefix: "category-picker",
      kind: "live",
      activeCatStorageKey: "qz_active_cat",
      activeCatChangedEvent: "qz:cat-changed",
      onActiveCatChange: () => this.column.refilter(),
      getActivePlaylistId: () => this.playlistId(),
      getItems: () => this.column.all,
    });
  }

  private paintList(channels: LiveChannel[]): void {
    this.column.setStatus(null);
    this.column.setChannels(channels);
    this.picker?.rerender();
    this.applyQuery();
    this.idleResume();
    this.tvAutoFocus();
    void this.refreshGuideFlag();
  }

  private async refreshGuideFlag(): Promise<void> {
    const pl = this.playlistId();
    const guide = await loadEpg(pl, await loadCreds()).catch(() => null);
    if (pl !== this.playlistId()) return;
    const has = !!guide && guide.programmes.size > 0;
    document.documentElement.toggleAttribute("data-epg-empty", !has);
    try {
      localStorage.setItem("qz_epg_has_data", has ? "1" : "0");
    } catch {
      /* ignored */
    }
    this.column.repaintNowLines();
  }

  private applyQuery(): void {
    if (this.queryConsumed || !this.column.all.length) return;
    const q = readLiveQuery(location.search);
    if (!q) return;
    this.queryConsumed = true;
    const channel = this.column.channelById(q.channel);
    if (!channel) return;
    history.replaceState(history.state, "", withoutLiveQuery(location.href));
    if (!this.column.isVisible(channel.id)) {
      this.column.clearFilters();
      this.column.applyFilter();
    }
    const p = q.programme;
    if (p && isInCatchupWindow(channel, p.start, Date.now())) {
      void this.replayer.play(channel, { startUtcMs: p.start, stopUtcMs: p.stop, title: p.title, catchupId: p.catchupId, kind: "programme" });
    } else void this.tuner.tune(channel, "user");
    requestAnimationFrame(() => this.column.reveal(channel.id));
  }

  private idleResume(): void {
    const pl = this.playlistId();
    const recent = getRecents(pl, "live").map((r) => this.column.channelById(Number(r.id))).find((c): c is LiveChannel => !!c) ?? null;
    const box = $("idle-resume")!;
    const pick = $("idle-pick")!;
    box.hidden = !recent;
    pick.hidden = !!recent || !this.column.all.length;
    this.main.dataset.resume = String(!!recent);
    if (!recent) return;
    $("idle-resume-logo")!.replaceChildren(logoBox(recent, "idle-resume__img", false));
    $("idle-resume-name")!.textContent = recent.name;
    $("idle-resume-play")!.onclick = () => {
      void this.tuner.tune(recent, "user");
      this.column.reveal(recent.id);
    };
  }

  private tvAutoFocus(): void {
    if (this.tvFocused || !this.column.visible.length) return;
    const tv = document.documentElement.hasAttribute("data-tv") || matchMedia(TV_QUERY).matches;
    if (!tv || (document.activeElement && document.activeElement !== document.body)) return;
    this.tvFocused = true;
    const recent = getRecents(this.playlistId(), "live")[0];
    this.column.focusFirst(this.tuner.ctx?.streamId ?? (recent ? Number(recent.id) : null));
  }

  // -- player -----------------------------------------------------------------------------------------

  async mount(_mode: MountMode): Promise<PlayerLike | null> {
    let el = this.playerEl();
    if (!el) {
      el = this.pristineVideo.cloneNode(true) as HTMLVideoElement;
      el.hidden = false;
      this.wrap.insertBefore(el, $("radio-display"));
    }
    if (!el.isConnected) {
      logger.warn("[qz:livetv] no <video> element to mount - playback cannot start");
      return null;
    }
    try {
      const mounted = await player.mountPlayer(el, {
        autoplay: false,
        poster: POSTER,
        streamInfo: true,
        fullscreenOnRotate: true,
        onCycleVideoScale: () => this.cycleScale(),
      });
      if (!mounted) return null;
      const handle = mounted.handle;
      player.keepPlayerControlsActive(handle);
      this.scaleBinding?.dispose();
      this.scaleBinding = player.attachVideoScale(() => handle.el?.() ?? null);
      return handle;
    } catch (e) {
      logger.warn("[qz:livetv] player mount failed:", e);
      return null;
    }
  }

  private scaleOf(channel: LiveChannel | null): string {
    const own = channel ? getItemVideoScale(this.playlistId(), "live", channel.id) : null;
    return normalizeVideoScale(own ?? getVideoScale());
  }

  applyDisplayMode(channel: LiveChannel): void {
    this.scaleBinding?.apply(this.scaleOf(channel));
  }

  private cycleScale(): string {
    const ch = this.tuner.ctx?.channel ?? null;
    const order = ["fit", "zoom", "fill"];
    const now = this.scaleOf(ch);
    const next = order[(order.indexOf(now) + 1) % order.length] ?? "fit";
    if (ch) setItemVideoScale(this.playlistId(), "live", ch.id, next);
    this.scaleBinding?.apply(next);
    return t(`stream.scale.${next}`);
  }

  private fullscreen(): void {
    const p = this.tuner.player;
    if (p?.requestFullscreen) p.requestFullscreen();
    else if (!document.fullscreenElement) void this.wrap.requestFullscreen?.().catch(() => undefined);
  }

  private seekStep(direction: 1 | -1): void {
    const ctx = this.tuner.ctx;
    if (!ctx) return;
    if (this.replayer.keySeek(direction)) return;
    const p = this.tuner.player;
    if (!p) return;
    const now = Number(p.currentTime());
    const duration = p.duration();
    const to = Math.max(0, now + direction * 10);
    p.currentTime(duration > 0 ? Math.min(to, duration) : to);
  }

  // -- menus ------------------------------------------------------------------------------------------

  private channelAddress(c: LiveChannel): Promise<string> {
    if (c.url) return Promise.resolve(String(c.url));
    return loadCreds().then((creds) => xtreamLiveUrl(creds, c.id));
  }

  private openChannelMenu(c: LiveChannel, at: { x: number; y: number } | null, row: HTMLElement): void {
    this.channelMenu.open(
      channelMenuItems({
        play: () => void this.tuner.tune(c, "user"),
        test: () =>
          void Promise.all([this.channelAddress(c), import("../../lib/live/diagnostics/dialog")]).then(([url, m]) =>
            m.openStreamDiagnostic({ url, title: c.name || `Channel ${c.id}` }),
          ),
      }),
      { label: channelMenuLabel(c.name), owner: row, at, focusIndex: 1 },
    );
  }

  private openMoreMenu(): void {
    const ctx = this.tuner.ctx;
    const btn = $<HTMLButtonElement>("current-more-btn")!;
    if (!ctx || this.moreMenu.isOpen()) return this.moreMenu.close(true);
    const items = [];
    const handle = this.tuner.player;
    if (handle && player.pictureInPictureAvailable(handle.getMediaElement())) items.push({ label: t("detail.action.pip"), run: () => void player.togglePictureInPicture(handle) });
    items.push({ label: t("stream.scale.button"), run: () => void this.scaleDialog() });
    if (!ctx.channel.isRadio) {
      items.push({
        label: t("livetv.audioOnly"),
        checked: this.tuner.radioOn,
        run: () => this.tuner.setAudioOnly(ctx.channel, !this.tuner.radioOn),
      });
    }
    items.push({ label: t("settings.monoAudio.title"), checked: isMonoAudio(), run: () => setMonoAudio(!isMonoAudio()) });
    this.moreMenu.open(items, { label: t("livetv.moreActions"), owner: btn, below: true });
  }

  private async scaleDialog(): Promise<void> {
    const ch = this.tuner.ctx?.channel ?? null;
    const result = await player.openVideoScaleDialog({ currentMode: this.scaleOf(ch), onPreview: (m) => this.scaleBinding?.apply(m) });
    if (!result) {
      if (ch) this.applyDisplayMode(ch);
      return;
    }
    if (result.applyToAll) {
      clearItemVideoScales(this.playlistId(), "live");
      setVideoScale(result.mode);
      toast({ title: t("stream.scale.toastAllChannels", { mode: t(`stream.scale.${result.mode}`) }), duration: 2_200 });
    } else if (ch) setItemVideoScale(this.playlistId(), "live", ch.id, result.mode);
    if (ch) this.applyDisplayMode(ch);
  }

  // -- events -----------------------------------------------------------------------------------------

  private wireEvents(): void {
    $("current-more-btn")!.addEventListener("click", () => this.openMoreMenu());
    $("now-back-live")!.addEventListener("click", () => {
      const ch = this.replayer.state?.channel ?? this.tuner.ctx?.channel;
      if (ch) this.replayer.backToLive(ch);
    });
    $("offline-retry")!.addEventListener("click", () => this.tuner.offlineRetry());
    $("list")!.addEventListener("scroll", () => this.channelMenu.close(false), { passive: true });
    const online = () => {
      const off = navigator.onLine === false;
      this.overlays.offline(off);
    };
    window.addEventListener("online", online);
    window.addEventListener("offline", online);
    online();
    document.addEventListener(RECONNECTED_EVENT, () => this.tuner.reconnected());
    window.addEventListener("pagehide", () => {
      this.tuner.pageHidden();
      void this.tuner.dispose();
    });
    const forPlaylist = (e: Event) => {
      const d = (e as CustomEvent).detail as { playlistId?: string; kind?: string } | undefined;
      return !d?.playlistId || d.playlistId === this.playlistId();
    };
    document.addEventListener(ACTIVE_CHANGED_EVENT, () => {
      this.guide.portal.clear();
      this.queryConsumed = true;
      void this.reconcileFirstRun();
      void this.loadChannels();
    });
    document.addEventListener(CACHE_REVALIDATED_EVENT, (e) => {
      const d = (e as CustomEvent).detail as { entryId?: string; kind?: string };
      if (d?.entryId === this.playlistId() && (d.kind === "live" || d.kind === "m3u")) {
        const v = getCached<LiveChannel[]>(d.entryId, d.kind);
        if (v && Array.isArray(v.data)) this.paintList(v.data);
      }
    });
    document.addEventListener("qz:favorites-changed", (e) => {
      if (!forPlaylist(e) || (e as CustomEvent).detail?.kind !== "live") return;
      this.column.dropChipCounts();
      this.column.refilter();
      this.nowBar.paintStar();
      this.picker?.refreshPseudoRows();
    });
    document.addEventListener("qz:recents-changed", (e) => {
      if (!forPlaylist(e) || (e as CustomEvent).detail?.kind !== "live") return;
      this.column.refilter();
      this.idleResume();
      this.picker?.refreshPseudoRows();
    });
    for (const name of ["qz:hidden-categories-changed", "qz:allowed-categories-changed", "qz:category-mode-changed"]) {
      document.addEventListener(name, (e) => {
        if (!forPlaylist(e)) return;
        this.column.dropChipCounts();
        this.column.refilter();
      });
    }
    const guideChanged = (e: Event) => {
      if (!forPlaylist(e)) return;
      this.column.repaintNowLines();
      this.nowBar.paintSub();
      this.guide.refresh();
      const ctx = this.tuner.ctx;
      if (ctx) this.overlays.refreshRadioNowPlaying(ctx.channel);
    };
    document.addEventListener(EPG_LOADED_EVENT, guideChanged);
    document.addEventListener(CHANNEL_EPG_CHANGED_EVENT, guideChanged);
    document.addEventListener(EPG_OFFSET_CHANGED_EVENT, (e) => {
      guideChanged(e);
      void this.refreshGuideFlag();
    });
    document.addEventListener(EPG_NOW_EVENT, () => {
      this.column.repaintNowLines();
      if (this.nowBar.state === "playing") this.nowBar.paintSub();
    });
    setInterval(() => {
      if (!this.isOperator() && !document.documentElement.matches(":not([data-epg-empty])")) return;
      this.column.repaintNowLines();
      if (this.nowBar.state === "playing") this.nowBar.paintSub();
    }, 60_000);
    const rescale = () => {
      const ch = this.tuner.ctx?.channel;
      if (ch) this.applyDisplayMode(ch);
    };
    document.addEventListener(VIDEO_SCALE_CHANGED_EVENT, rescale);
    document.addEventListener(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, rescale);
    document.addEventListener(SETTINGS_CHANGED_EVENT, (e) => {
      if ((e as CustomEvent).detail?.key === "ffmpegPath") void player.recheckAudioTranscode().then((ok) => (this.tuner.proxyAvailable = ok));
    });
    document.addEventListener(LOCALE_EVENT, () => {
      this.column.repaintRows();
      this.column.paintChips();
      this.nowBar.paintSub();
      this.guide.refresh();
    });
  }

  /** Under automation only: the timings and state the end-to-end tests read or shorten. */
  private exposeForTests(): void {
    if (!navigator.webdriver) return;
    (window as unknown as Record<string, unknown>).__qzLive = {
      timing: liveTiming,
      defaults: LIVE_TIMING_DEFAULTS,
      state: () => {
        const ctx = this.tuner.ctx;
        const st = this.replayer.state;
        return {
          playlistId: this.playlistId(),
          visible: this.column.visible.length,
          tuned: ctx?.streamId ?? null,
          src: ctx?.src ?? null,
          mime: ctx?.mime ?? null,
          started: !!ctx?.started,
          isLive: ctx?.isLive ?? null,
          proxied: !!ctx?.audioProxied,
          failed: !!ctx?.failed,
          gaveUp: !!ctx?.gaveUp,
          busy: !!ctx?.busy,
          released: !!ctx?.released,
          radio: this.tuner.radioOn,
          replay: st ? { kind: st.kind, start: st.startUtcMs, mounted: st.mountedStartUtcMs, base: st.baseUtcMs, title: st.title } : null,
          position: this.replayer.absolutePosition(),
        };
      },
      tunes: () => this.tuneCount,
      visibleIds: () => this.column.visible.map((c) => c.id),
      openStreamTest: async (url: string, title: string) => (await import("../../lib/live/diagnostics/dialog")).openStreamDiagnostic({ url, title }),
    };
    const tune = this.tuner.tune.bind(this.tuner);
    this.tuner.tune = (c, reason) => {
      this.tuneCount.push({ id: c.id, reason, at: Date.now() });
      return tune(c, reason);
    };
  }

  private tuneCount: { id: number; reason: string; at: number }[] = [];
}
