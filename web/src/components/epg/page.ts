// The programme guide page: loads the selected entry's channels and guide, shows them as a
// 24-hour time grid (only the rows in view exist), moves by day, returns to now, and hands a
// channel or a past programme over to the live-TV page. Markup: Guide.astro.
import { getActiveEntry } from "../../lib/accounts/playlists";
import { ACTIVE_CHANGED_EVENT, type PlaylistEntry } from "../../lib/accounts/playlist-doc";
import { isLikelyM3USource, loadCreds, type Credentials } from "../../lib/accounts/creds";
import { safeHttpUrl } from "../../lib/accounts/urls";
import { categoryDisplayName } from "../../lib/catalogue";
import { getCached, hydrate } from "../../lib/catalogue/cache";
import { logger } from "../../lib/core/logger";
import {
  EPG_OFFSET_CHANGED_EVENT,
  EPG_SOURCE_STATUS_EVENT,
  clearEpgCache,
  epgMatchKind,
  epgTimeToLocal,
  getEpgSources,
  isOperatorEntry,
  loadEpg,
  resolveEpgChannelId,
  type Programme,
  type SourceStatus,
} from "../../lib/guide/guide";
import { getActiveLocale, initI18n, LOCALE_EVENT, t } from "../../lib/i18n";
import { hasCatchup, isInCatchupWindow, type LiveChannel } from "../../lib/live/channel";
import { makeFocusable } from "../../lib/nav/focus-sections";
import { CHANNEL_EPG_CHANGED_EVENT, ensurePrefsLoaded, getFavorites, getRecents, getViewSort } from "../../lib/settings/prefs";
import { xtreamApiFetch } from "../../lib/xtream/request";
import {
  DAY_MS,
  GRID_KEYS,
  GRID_MIN_WIDTH_PX,
  HEADER_PX,
  MAX_ROWS,
  NOTE_PX,
  ROW_PX,
  cellBox,
  initialWindowStart,
  keyTargetRow,
  moveWindowByDay,
  nearestCell,
  nowLineLeft,
  nowScrollLeft,
  rowRange,
  sameLocalDate,
  scrollForRow,
  timeMarks,
  wholeRowsInView,
  type GridKey,
} from "../../lib/epg-page/geometry";
import { channelsFromStreams, guideRows, liveAddress } from "../../lib/epg-page/rows";
import { FAVORITES_CAT, RECENTS_CAT, mountCategoryPicker, type CategoryPicker } from "../kit/category-picker";
import { mountOnPageLoad } from "../kit/lifecycle";
import { classifyProviderError, providerErrorMessage, renderProviderError } from "../kit/provider-error";
import { MappingDialogs } from "./mapping";
import { openProgrammeDialog } from "../live/programme-dialog";

const NOW_TICK_MS = 60_000;

export function startGuidePage(): void {
  mountOnPageLoad("#epg-page", () => {
    const page = new GuidePage();
    page.start();
    return () => page.teardown();
  });
}

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const hhmm = (ms: number) => new Date(ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });

/** The index of the first programme that ends after a time (the lists are in start order). */
function firstEndingAfter(list: readonly Programme[], at: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].stop > at) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

let generation = 0;

export class GuidePage {
  private readonly el = {
    title: byId("epg-title"),
    status: byId("epg-status"),
    grid: byId("epg-grid"),
    times: byId("epg-time-header-inner"),
    body: byId("epg-body"),
    dayLabel: byId("epg-day-label"),
    prev: byId<HTMLButtonElement>("epg-prev-day"),
    next: byId<HTMLButtonElement>("epg-next-day"),
    now: byId<HTMLButtonElement>("epg-now"),
    refresh: byId<HTMLButtonElement>("epg-refresh"),
    mapOpen: byId<HTMLButtonElement>("epg-map-open"),
  };
  private gen = 0;
  private loadSeq = 0;
  private playlistId = "";
  private playlistTitle = "";
  private operator = false;
  private m3u = false;
  private channels: LiveChannel[] = [];
  private rows: LiveChannel[] = [];
  private programmes: Map<string, Programme[]> | null = null;
  private windowStart = initialWindowStart(Date.now());
  private rendered = new Map<number, HTMLElement>();
  private nowLine: HTMLElement | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private frame = 0;
  private picker: CategoryPicker | null = null;
  private mapping: MappingDialogs | null = null;
  private lastStatuses: SourceStatus[] | null = null;
  private painted = false;
  private off: (() => void)[] = [];

  start(): void {
    this.gen = ++generation;
    this.picker = mountCategoryPicker<LiveChannel>({
      idPrefix: "epg-category-picker",
      kind: "epg",
      pseudoRowKind: "live",
      activeCatStorageKey: "qz_epg_active_cat",
      activeCatChangedEvent: "qz:epg-cat-changed",
      getActivePlaylistId: () => this.playlistId,
      getItems: () => this.channels,
    });
    this.mapping = new MappingDialogs({
      playlistId: () => this.playlistId,
      channels: () => this.channels,
    });
    this.installHandlers();
    this.timer = setInterval(() => {
      if (this.rows.length && !this.el.grid.hidden) this.drawNowLine();
    }, NOW_TICK_MS);
    void this.load(false);
  }

  teardown(): void {
    this.gen = ++generation;
    if (this.timer) clearInterval(this.timer);
    if (this.frame) cancelAnimationFrame(this.frame);
    this.timer = null;
    this.picker?.destroy();
    this.mapping?.destroy();
    for (const off of this.off) off();
    this.off = [];
    this.picker = null;
    this.mapping = null;
    this.channels = [];
    this.rows = [];
    this.programmes = null;
    this.rendered.clear();
  }

  private alive(seq?: number): boolean {
    return this.gen === generation && (seq === undefined || seq === this.loadSeq);
  }

  private on(target: EventTarget, name: string, fn: (e: Event) => void, capture = false): void {
    target.addEventListener(name, fn, capture);
    this.off.push(() => target.removeEventListener(name, fn, capture));
  }

  // -- states --------------------------------------------------------------------------------

  private hideGrid(): void {
    this.el.grid.hidden = true;
    this.el.body.replaceChildren();
    this.rendered.clear();
    this.nowLine = null;
    this.el.status.hidden = false;
    this.el.status.removeAttribute("data-provider-error");
  }

  private showMessage(key: string): void {
    this.hideGrid();
    const p = document.createElement("p");
    p.className = "epg-status__text";
    p.dataset.key = key;
    p.textContent = t(key);
    this.el.status.replaceChildren(p);
  }

  private showSkeleton(key: string): void {
    this.hideGrid();
    const wrap = document.createElement("div");
    wrap.className = "epg-skeleton";
    wrap.setAttribute("aria-busy", "true");
    const chip = document.createElement("p");
    chip.className = "epg-skeleton__chip";
    chip.dataset.key = key;
    chip.textContent = t(key);
    const head = document.createElement("div");
    head.className = "epg-skeleton__head";
    wrap.append(chip, head);
    for (let i = 0; i < 6; i++) {
      const row = document.createElement("div");
      row.className = "epg-skeleton__row";
      row.style.animationDelay = `${i * 80}ms`;
      row.innerHTML = '<span class="epg-skeleton__logo"></span><span class="epg-skeleton__cell"></span><span class="epg-skeleton__cell"></span>';
      wrap.append(row);
    }
    this.el.status.replaceChildren(wrap);
  }

  private showProviderError(kind: "channels" | "EPG", error: unknown): void {
    this.hideGrid();
    renderProviderError(this.el.status, {
      providerName: this.playlistTitle,
      kind,
      detail: providerErrorMessage(classifyProviderError({ error })),
      onRetry: () => this.load(false),
    });
  }

  // -- loading -------------------------------------------------------------------------------

  async load(force: boolean): Promise<void> {
    const seq = ++this.loadSeq;
    await initI18n();
    if (!this.alive(seq)) return;
    this.showSkeleton("epg.loadingSkeleton");
    const creds = await loadCreds();
    if (!this.alive(seq)) return;
    if (!creds.host) return this.showMessage("epg.noPlaylistSelected");
    const entry = await getActiveEntry();
    if (!this.alive(seq)) return;
    if (!entry) return this.showMessage("epg.noPlaylistSelected");
    this.adoptEntry(entry, creds);
    await ensurePrefsLoaded();
    if (!this.alive(seq)) return;
    this.updateSubline();

    if (!this.channels.length) {
      const kind = this.m3u ? "m3u" : "live";
      await hydrate(this.playlistId, kind);
      if (!this.alive(seq)) return;
      const cached = getCached<LiveChannel[]>(this.playlistId, kind)?.data;
      if (Array.isArray(cached) && cached.length) this.channels = cached;
      else if (this.m3u) return this.showMessage("epg.openLivetvFirst");
      else {
        this.showSkeleton("epg.loadingChannels");
        try {
          const channels = await this.fetchChannels();
          if (!this.alive(seq)) return;
          this.channels = channels;
        } catch (e) {
          if (!this.alive(seq)) return;
          logger.error("[epg] channel re-fetch failed:", e);
          return this.showProviderError("channels", e);
        }
      }
    }

    this.picker?.rerender();
    this.windowStart = initialWindowStart(Date.now());
    this.updateDayLabel();
    this.showSkeleton("epg.loadingFull");

    this.lastStatuses = null;
    const onStatus = (e: Event) => {
      const d = (e as CustomEvent<{ playlistId?: string; sources?: SourceStatus[] }>).detail;
      if (d?.playlistId === this.playlistId && Array.isArray(d.sources)) this.lastStatuses = d.sources;
    };
    document.addEventListener(EPG_SOURCE_STATUS_EVENT, onStatus);
    let guide;
    try {
      guide = await loadEpg(this.playlistId, creds, { force });
    } finally {
      document.removeEventListener(EPG_SOURCE_STATUS_EVENT, onStatus);
    }
    if (!this.alive(seq)) return;
    if (!guide) {
      const sources = await getEpgSources(creds, this.playlistId).catch(() => []);
      if (!this.alive(seq)) return;
      if (!sources.length) return this.showMessage("epg.noSourceConfigured");
      const statuses: SourceStatus[] = (this.lastStatuses as SourceStatus[] | null) ?? [];
      if (statuses.length && statuses.every((s) => s.status === "ok")) return this.showMessage("epg.providerGuideEmpty");
      const failed = statuses.find((s) => s.status === "error");
      const error = new Error(failed && failed.status === "error" ? failed.error : "guide load failed");
      logger.error("[epg] load failed:", error);
      return this.showProviderError("EPG", error);
    }
    this.programmes = new Map(guide.programmes);
    if (!this.programmes.size) return this.showMessage(this.operator ? "epg.providerGuideEmpty" : "epg.noProgrammesMatched");
    this.filterRows(false);
  }

  private adoptEntry(entry: PlaylistEntry, creds: Credentials): void {
    if (entry._id !== this.playlistId) {
      this.channels = [];
      this.programmes = null;
    }
    this.playlistId = entry._id;
    this.playlistTitle = entry.title ?? "";
    this.operator = isOperatorEntry(entry);
    this.m3u = isLikelyM3USource(creds.host, creds.user, creds.pass);
    this.el.mapOpen.hidden = this.operator;
  }

  private async fetchChannels(): Promise<LiveChannel[]> {
    const body = async (action: string) => {
      const res = await xtreamApiFetch(action, {}, { entryId: this.playlistId });
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      return res.json().catch(() => []);
    };
    const categories = await body("get_live_categories");
    const streams = await body("get_live_streams");
    return channelsFromStreams(categories, streams);
  }

  // -- rows ----------------------------------------------------------------------------------

  private guideId = (c: LiveChannel) => resolveEpgChannelId(c, this.playlistId);

  /** Filters the channels into rows and renders them; `categoryChange` picks the category's own empty texts. */
  private filterRows(categoryChange: boolean): void {
    if (!this.programmes) return;
    const category = this.picker?.getActiveCat() ?? "";
    this.rows = guideRows({
      all: this.channels,
      category,
      favorites: getFavorites(this.playlistId, "live"),
      recents: getRecents(this.playlistId, "live").map((r) => Number(r.id)),
      categoryPasses: (k) => this.picker?.categoryPassesFilter(k) ?? true,
      guideId: this.guideId,
      sort: getViewSort(this.playlistId, "live"),
    });
    if (!this.programmes.size) return this.showMessage(this.operator ? "epg.providerGuideEmpty" : "epg.noProgrammesMatched");
    if (!this.rows.length) {
      if (category === FAVORITES_CAT) return this.showMessage("epg.noFavoritesEpg");
      if (category === RECENTS_CAT) return this.showMessage("epg.noRecentsEpg");
      if (categoryChange) return this.showMessage("epg.noCategoryEpg");
      return this.showMessage(this.operator ? "epg.providerGuideEmpty" : "epg.noChannelsMatchedHint");
    }
    this.render();
  }

  // -- rendering -----------------------------------------------------------------------------

  private render(): void {
    const { grid, status, times, body } = this.el;
    status.hidden = true;
    status.replaceChildren();
    grid.hidden = false;
    grid.style.setProperty("--epg-min-width", `${GRID_MIN_WIDTH_PX}px`);
    times.replaceChildren(
      ...timeMarks(this.windowStart).map((m) => {
        const s = document.createElement("span");
        s.className = m.hour ? "epg-time epg-time--hour" : "epg-time";
        s.style.left = `${m.left}px`;
        s.textContent = hhmm(m.at);
        return s;
      }),
    );
    const note = this.rows.length === MAX_ROWS;
    body.style.height = `${this.rows.length * ROW_PX + (note ? NOTE_PX : 0)}px`;
    body.replaceChildren();
    this.rendered.clear();
    this.nowLine = null;
    this.renderVisible();
    this.drawNowLine();
    if (note) {
      const p = document.createElement("p");
      p.className = "epg-note";
      p.id = "epg-showing-first";
      p.style.top = `${this.rows.length * ROW_PX}px`;
      p.textContent = t("epg.showingFirst", { n: MAX_ROWS });
      body.append(p);
    }
    if (!this.painted) {
      this.painted = true;
      performance.mark?.("qz:epg-grid-rendered");
    }
  }

  private renderVisible(): void {
    const { grid, body } = this.el;
    const bodyTop = body.offsetTop || HEADER_PX;
    const [first, last] = rowRange(grid.scrollTop, grid.clientHeight, this.rows.length, bodyTop);
    for (const [i, el] of this.rendered) {
      if (i < first || i > last) {
        el.remove();
        this.rendered.delete(i);
      }
    }
    let added = false;
    for (let i = first; i <= last; i++) {
      if (this.rendered.has(i)) continue;
      const row = this.buildRow(i);
      this.rendered.set(i, row);
      body.append(row);
      added = true;
    }
    if (added) makeFocusable();
  }

  private scheduleVisible = (): void => {
    if (this.frame || !this.rows.length) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      if (this.alive() && !this.el.grid.hidden) this.renderVisible();
    });
  };

  private buildRow(index: number): HTMLElement {
    const ch = this.rows[index];
    const row = document.createElement("div");
    row.className = "epg-row";
    row.dataset.row = String(index);
    row.dataset.channelId = String(ch.id);
    row.style.top = `${index * ROW_PX}px`;

    const head = document.createElement("div");
    head.className = "epg-row__channel";
    const logo = document.createElement("span");
    logo.className = "epg-row__logo";
    const src = safeHttpUrl(ch.logo);
    if (src) {
      const img = new Image();
      img.alt = "";
      img.decoding = "async";
      img.loading = "lazy";
      img.referrerPolicy = "no-referrer";
      img.setAttribute("fetchpriority", "low");
      img.onload = () => logo.classList.add("epg-row__logo--loaded");
      img.onerror = () => img.remove();
      img.src = src;
      logo.append(img);
    }
    const names = document.createElement("div");
    names.className = "epg-row__names";
    const name = document.createElement("span");
    name.className = "epg-row__name";
    name.dir = "auto";
    name.textContent = ch.name;
    const sub = document.createElement("span");
    sub.className = "epg-row__sub";
    sub.dir = "auto";
    const gid = this.guideId(ch);
    if (this.operator) sub.textContent = categoryDisplayName(ch.category ?? "") || ch.category || "";
    else if (epgMatchKind(ch, this.playlistId) === "override") {
      sub.textContent = `↪ ${gid}`;
      sub.classList.add("epg-row__sub--mapped");
    } else sub.textContent = gid || ch.tvgId || "";
    names.append(name, sub);
    head.append(logo, names);

    const track = document.createElement("div");
    track.className = "epg-row__track";
    const list = this.programmes?.get(gid) ?? [];
    const now = Date.now();
    const end = this.windowStart + DAY_MS;
    for (let i = firstEndingAfter(list, this.windowStart); i < list.length && list[i].start < end; i++) {
      const p = list[i];
      const box = cellBox(p.start, p.stop, this.windowStart);
      if (box) track.append(this.buildCell(ch, p, box, now));
    }
    row.append(head, track);
    return row;
  }

  private buildCell(ch: LiveChannel, p: Programme, box: { left: number; width: number }, now: number): HTMLElement {
    const cell = document.createElement("button");
    cell.type = "button";
    cell.className = "epg-cell";
    cell.style.left = `${box.left}px`;
    cell.style.width = `${box.width}px`;
    const live = p.start <= now && now < p.stop;
    const replay = p.stop <= now && isInCatchupWindow(ch, p.start, now);
    cell.dataset.state = live ? "live" : replay ? "replay" : p.stop <= now ? "ended" : "upcoming";
    const range = `${hhmm(p.start)}–${hhmm(p.stop)}`;
    cell.title = `${range} · ${p.title}${p.desc ? `\n\n${p.desc}` : ""}`;
    const title = document.createElement("span");
    title.className = "epg-cell__title";
    title.dir = "auto";
    if (replay) {
      const dot = document.createElement("span");
      dot.className = "epg-cell__replay";
      dot.title = t("catchup.badge");
      title.append(dot);
    }
    title.append(p.title || t("programme.untitled"));
    const time = document.createElement("span");
    time.className = "epg-cell__time";
    time.textContent = range;
    cell.append(title, time);
    cell.addEventListener("click", () => this.openProgramme(ch, p));
    return cell;
  }

  private openProgramme(ch: LiveChannel, p: Programme): void {
    const now = Date.now();
    const live = p.start <= now && now < p.stop;
    const replayTo = () =>
      location.assign(
        liveAddress(ch.id, {
          start: epgTimeToLocal(this.playlistId, p.start),
          stop: epgTimeToLocal(this.playlistId, p.stop),
          title: p.title,
          catchupId: p.catchupId,
        }),
      );
    openProgrammeDialog({
      title: p.title,
      desc: p.desc,
      start: p.start,
      stop: p.stop,
      channelName: ch.name,
      channelId: ch.id,
      onWatch: () => location.assign(liveAddress(ch.id)),
      onCatchup: p.stop <= now && isInCatchupWindow(ch, p.start, now) ? replayTo : undefined,
      onWatchFromStart: live && hasCatchup(ch) && isInCatchupWindow(ch, p.start, now) ? replayTo : undefined,
    });
  }

  private drawNowLine(): void {
    const left = nowLineLeft(Date.now(), this.windowStart);
    if (left === null) {
      this.nowLine?.remove();
      this.nowLine = null;
      return;
    }
    if (!this.nowLine) {
      this.nowLine = document.createElement("div");
      this.nowLine.className = "epg-now-line";
      this.nowLine.setAttribute("aria-hidden", "true");
      this.el.body.append(this.nowLine);
    }
    this.nowLine.style.left = `${left}px`;
  }

  // -- toolbar and keys ----------------------------------------------------------------------

  private updateDayLabel(): void {
    this.el.dayLabel.textContent = sameLocalDate(this.windowStart, Date.now())
      ? t("epg.today")
      : new Date(this.windowStart).toLocaleDateString(getActiveLocale(), { weekday: "short", month: "short", day: "numeric" });
  }

  private updateSubline(): void {
    const cat = this.picker?.getActiveCat() ?? "";
    const name = cat === FAVORITES_CAT ? t("list.specialFavorites") : cat === RECENTS_CAT ? t("list.specialRecents") : cat ? categoryDisplayName(cat) : "";
    this.el.title.textContent = name ? t("epg.subtitleWith", { category: name }) : t("epg.subtitleAll");
  }

  private moveDay(days: -1 | 1): void {
    this.windowStart = moveWindowByDay(this.windowStart, days, Date.now());
    this.updateDayLabel();
    if (this.rows.length && !this.el.grid.hidden) this.render();
  }

  private goNow(): void {
    const now = Date.now();
    this.windowStart = initialWindowStart(now);
    this.updateDayLabel();
    if (!this.rows.length || this.el.grid.hidden) return;
    this.render();
    const grid = this.el.grid;
    grid.scrollTo({ left: nowScrollLeft(now, this.windowStart, grid.clientWidth), behavior: "smooth" });
  }

  private async refresh(): Promise<void> {
    await clearEpgCache(this.playlistId);
    this.programmes = null;
    await this.load(true);
  }

  private onKey = (e: KeyboardEvent): void => {
    if (!GRID_KEYS.has(e.key) || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const cell = (e.target as HTMLElement | null)?.closest?.(".epg-cell") as HTMLElement | null;
    const row = cell?.closest(".epg-row") as HTMLElement | null;
    if (!cell || !row) return;
    const current = Number(row.dataset.row);
    const { grid, body } = this.el;
    const bodyTop = body.offsetTop || HEADER_PX;
    const target = keyTargetRow(e.key as GridKey, current, this.rows.length, wholeRowsInView(grid.clientHeight, bodyTop));
    if (target === current) return;
    e.preventDefault();
    e.stopPropagation();
    const x = cell.offsetLeft + cell.offsetWidth / 2;
    grid.scrollTop = scrollForRow(target, grid.scrollTop, grid.clientHeight, bodyTop);
    this.renderVisible();
    const focusTarget = (tries: number) => {
      if (!this.alive()) return;
      const el = this.rendered.get(target);
      if (!el) {
        if (tries > 0) requestAnimationFrame(() => focusTarget(tries - 1));
        return;
      }
      const cells = [...el.querySelectorAll<HTMLElement>(".epg-cell")];
      const i = nearestCell(
        cells.map((c) => ({ left: c.offsetLeft, width: c.offsetWidth })),
        x,
      );
      (cells[i] ?? el.querySelector<HTMLElement>(".epg-row__channel"))?.focus({ preventScroll: true });
    };
    focusTarget(30);
  };

  private installHandlers(): void {
    const { grid, prev, next, now, refresh, mapOpen } = this.el;
    this.on(grid, "keydown", (e) => this.onKey(e as KeyboardEvent), true);
    this.on(grid, "scroll", this.scheduleVisible);
    this.on(window, "resize", this.scheduleVisible);
    this.on(prev, "click", () => this.moveDay(-1));
    this.on(next, "click", () => this.moveDay(1));
    this.on(now, "click", () => this.goNow());
    this.on(refresh, "click", () => void this.refresh());
    this.on(mapOpen, "click", () => this.mapping?.open(mapOpen));

    const mine = (e: Event) => {
      const d = (e as CustomEvent<{ playlistId?: string; kind?: string }>).detail;
      return !d?.playlistId || d.playlistId === this.playlistId;
    };
    this.on(document, "qz:epg-cat-changed", () => {
      this.updateSubline();
      this.filterRows(true);
    });
    for (const name of ["qz:hidden-categories-changed", "qz:allowed-categories-changed", "qz:category-mode-changed", "qz:epg-sync-changed", CHANNEL_EPG_CHANGED_EVENT]) {
      this.on(document, name, (e) => {
        if (mine(e)) this.filterRows(false);
      });
    }
    this.on(document, EPG_OFFSET_CHANGED_EVENT, (e) => {
      if (!mine(e)) return;
      this.programmes = null;
      void this.load(false);
    });
    this.on(document, ACTIVE_CHANGED_EVENT, () => {
      this.programmes = null;
      this.channels = [];
      this.mapping?.close();
      void this.load(false);
    });
    for (const name of ["qz:favorites-changed", "qz:recents-changed"]) {
      this.on(document, name, (e) => {
        const d = (e as CustomEvent<{ playlistId?: string; kind?: string }>).detail;
        if (d?.kind !== "live" || !mine(e)) return;
        this.picker?.refreshPseudoRows();
        const cat = this.picker?.getActiveCat();
        if ((name === "qz:favorites-changed" && cat === FAVORITES_CAT) || (name === "qz:recents-changed" && cat === RECENTS_CAT)) this.filterRows(true);
      });
    }
    this.on(document, LOCALE_EVENT, () => {
      this.updateSubline();
      this.updateDayLabel();
      const key = this.el.status.querySelector<HTMLElement>("[data-key]")?.dataset.key;
      if (key && !this.el.status.hidden) this.el.status.querySelector<HTMLElement>("[data-key]")!.textContent = t(key);
      if (this.rows.length && !this.el.grid.hidden) this.render();
    });
  }
}

