// The channel column of the live-TV page: search, sort menu, category chips, the virtual channel
// list with now lines and favourite stars, number entry and channel stepping, the channel menu and
// the list keys. It tunes through its host; it never plays anything itself.
import { plural } from "../../lib/core/format";
import { getActiveLocale, t } from "../../lib/i18n";
import { categoryDisplayName, categoryKey } from "../../lib/catalogue/categories";
import { getFavorites, getRecents, getViewSort, isFavorite, setViewSort, toggleFavorite } from "../../lib/settings/prefs";
import {
  FAVORITES_CAT,
  RECENTS_CAT,
  filterChannels,
  pushDigit,
  renderRange,
  resolveNumber,
  rowHeight,
  skeletonCount,
  stepTarget,
} from "../../lib/live/channel-list";
import { liveTiming } from "../../lib/live/tuning/timing";
import type { LiveChannel } from "../../lib/live/channel";
import { sortChannels } from "../kit/sorting";
import { createVirtualList, type VirtualList } from "../kit/virtual-list";
import { logoBox } from "./overlays";

const COMPACT_QUERY = "(max-width: 47.99rem), (max-width: 63.99rem) and (orientation: portrait)";
const SEARCH_DEBOUNCE_MS = 160;
const PREFETCH_FOCUS_MS = 400;
const LONG_PRESS_MS = 500;

export interface ColumnParts {
  main: HTMLElement;
  list: HTMLElement;
  status: HTMLElement;
  search: HTMLInputElement;
  clearSearch: HTMLButtonElement;
  sort: HTMLSelectElement;
  chips: HTMLElement;
  catChip: HTMLElement;
  catClear: HTMLButtonElement;
  catTrigger: HTMLElement;
  numberEntry: HTMLElement;
}

export interface ColumnHost {
  playlistId(): string;
  isOperator(): boolean;
  tunedId(): number | null;
  /** The tuned channel plays live and has not failed, given up, stopped or been released. */
  tunedPlaysLive(): boolean;
  tune(channel: LiveChannel, reason: "user" | "channel-key"): void;
  fullscreen(): void;
  hasPlayer(): boolean;
  togglePlay(): void;
  toggleMute(): void;
  seekStep(direction: 1 | -1): void;
  openChannelMenu(channel: LiveChannel, at: { x: number; y: number } | null, row: HTMLElement): void;
  prefetch(channel: LiveChannel): void;
  paintNowLine(channel: LiveChannel, line: HTMLElement, button: HTMLElement): void;
  hevcBadge(channel: LiveChannel): boolean;
  activeCategory(): string;
  setActiveCategory(key: string): void;
  categoryPasses(key: string): boolean;
  chipsChanged(): void;
}

function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !(el instanceof HTMLElement)) return false;
  if (el.closest("dialog[open]")) return true;
  return el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName);
}

export class ChannelColumn {
  all: LiveChannel[] = [];
  visible: LiveChannel[] = [];
  private query = "";
  private scores = new Map<number, number>();
  private vlist: VirtualList | null = null;
  private rowH = 68;
  private compact = false;
  private filterQueued = false;
  private numberBuffer = "";
  private numberTimer: ReturnType<typeof setTimeout> | null = null;
  private stepPending: LiveChannel | null = null;
  private stepTimer: ReturnType<typeof setTimeout> | null = null;
  private prevTunedId: number | null = null;
  private lastTunedId: number | null = null;
  private chipCounts: { all: number; favorites: number } | null = null;
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  private prefetchTimer: ReturnType<typeof setTimeout> | null = null;
  private lastCategory = "";
  private skeleton = false;

  constructor(
    private p: ColumnParts,
    private host: ColumnHost,
  ) {
    this.compact = matchMedia(COMPACT_QUERY).matches;
    this.rowH = this.measureRowHeight();
    p.search.addEventListener("input", () => {
      if (this.searchTimer) clearTimeout(this.searchTimer);
      this.searchTimer = setTimeout(() => this.setQuery(p.search.value), SEARCH_DEBOUNCE_MS);
      p.clearSearch.hidden = !p.search.value;
    });
    p.clearSearch.addEventListener("click", () => {
      p.search.value = "";
      p.clearSearch.hidden = true;
      this.setQuery("");
      p.search.focus();
    });
    p.sort.addEventListener("change", () => {
      setViewSort(this.host.playlistId(), "live", p.sort.value);
      this.refilter();
    });
    p.chips.addEventListener("click", (e) => {
      const chip = (e.target as Element).closest<HTMLElement>("[data-cat]");
      if (chip) this.host.setActiveCategory(chip.dataset.cat ?? "");
    });
    p.catClear.addEventListener("click", () => {
      this.host.setActiveCategory("");
      p.catTrigger.focus();
    });
    p.list.addEventListener("keydown", (e) => this.listKeys(e), true);
    p.list.addEventListener("focusin", (e) => this.rowFocused(e));
    document.addEventListener("keydown", (e) => this.documentKeys(e));
    let resizeTimer: ReturnType<typeof setTimeout> | null = null;
    window.addEventListener("resize", () => {
      if (resizeTimer) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => this.relayout(), 120);
    });
  }

  private measureRowHeight(): number {
    const px = parseFloat(getComputedStyle(document.documentElement).fontSize);
    return rowHeight(px, this.compact);
  }

  private relayout(): void {
    const compact = matchMedia(COMPACT_QUERY).matches;
    const moved = compact !== this.compact;
    this.compact = compact;
    const h = this.measureRowHeight();
    if (h === this.rowH && !moved && this.vlist) return void this.vlist.refresh();
    this.rowH = h;
    this.mountList();
  }

  private viewport(): HTMLElement {
    return this.compact ? this.p.main : this.p.list;
  }

  private mountList(): void {
    const focusedIndex = this.focusedRowIndex();
    this.vlist?.destroy();
    this.p.list.querySelector(".channel-vlist")?.remove();
    const overscan = document.documentElement.dataset.perfMode === "on" ? 2 : 6;
    this.p.list.style.setProperty("--row-h", `${this.rowH}px`);
    this.vlist = createVirtualList({
      viewport: this.viewport(),
      rowHeight: this.rowH,
      count: this.visible.length,
      overscan,
      className: "channel-vlist",
      renderRow: (i) => this.renderRow(this.visible[i]),
    });
    this.vlist.el.id = "spacer";
    this.p.list.append(this.vlist.el);
    if (focusedIndex !== null && focusedIndex < this.visible.length) queueMicrotask(() => this.vlist?.focusIndex(focusedIndex));
  }

  private focusedRowIndex(): number | null {
    const row = (document.activeElement as HTMLElement | null)?.closest<HTMLElement>(".channel-row");
    if (!row || !this.p.list.contains(row)) return null;
    const i = Number(row.dataset.index);
    return Number.isFinite(i) ? i : null;
  }

  // -- data -------------------------------------------------------------------------------------------

  skeletonRows(): void {
    this.skeleton = true;
    this.vlist?.destroy();
    this.vlist = null;
    const n = skeletonCount(this.p.list.clientHeight, window.innerHeight, this.rowH);
    const frag = document.createDocumentFragment();
    for (let i = 0; i < n; i++) {
      const row = document.createElement("div");
      row.className = "channel-row channel-row--skeleton";
      row.dataset.skeleton = "true";
      row.style.setProperty("--i", String(i));
      row.style.height = `${this.rowH}px`;
      row.innerHTML = '<span class="skel channel-row__logo"></span><span class="channel-row__text"><span class="skel skel-line"></span><span class="skel skel-line skel-line--short"></span></span>';
      frag.append(row);
    }
    this.p.list.replaceChildren(frag);
  }

  setChannels(all: LiveChannel[]): void {
    this.all = all;
    this.chipCounts = null;
    if (this.skeleton || !this.vlist) {
      this.skeleton = false;
      this.p.list.replaceChildren();
    }
    this.applyFilter();
  }

  clear(): void {
    this.all = [];
    this.visible = [];
    this.vlist?.destroy();
    this.vlist = null;
    this.p.list.replaceChildren();
  }

  setSort(value: string): void {
    this.p.sort.value = value;
  }

  dropChipCounts(): void {
    this.chipCounts = null;
  }

  private setQuery(q: string): void {
    this.query = q;
    this.refilter();
  }

  clearFilters(): void {
    this.p.search.value = "";
    this.p.clearSearch.hidden = true;
    this.query = "";
    if (this.host.activeCategory()) this.host.setActiveCategory("");
  }

  /** Filters and renders at most once per task turn. */
  refilter(): void {
    if (this.filterQueued) return;
    this.filterQueued = true;
    queueMicrotask(() => {
      this.filterQueued = false;
      this.applyFilter();
    });
  }

  applyFilter(): void {
    const pl = this.host.playlistId();
    const category = this.host.activeCategory();
    const r = filterChannels({
      all: this.all,
      category,
      favorites: getFavorites(pl, "live"),
      recents: getRecents(pl, "live").map((x) => Number(x.id)),
      categoryPasses: (k) => this.host.categoryPasses(k),
      query: this.query,
    });
    this.scores = r.scores;
    const mode = this.p.sort.value || getViewSort(pl, "live");
    this.visible = sortChannels(r.channels, mode, r.tokens.length && mode === "default" ? r.scores : null);
    this.paintStatus(category);
    if (category !== this.lastCategory) {
      this.lastCategory = category;
      this.viewport().scrollTop = 0;
    }
    this.paintChips();
    if (!this.vlist) this.mountList();
    else {
      const focused = this.focusedRowIndex();
      this.vlist.setCount(this.visible.length);
      if (focused !== null && focused < this.visible.length) this.vlist.focusIndex(focused);
    }
  }

  private paintStatus(category: string): void {
    const s = this.p.status;
    s.replaceChildren();
    const query = this.query.trim();
    if (!this.visible.length && this.all.length) {
      const box = document.createElement("div");
      box.className = "list-empty";
      const p = document.createElement("p");
      p.dir = "auto";
      if (query) {
        p.textContent = t("livetv.noMatch", { query });
        box.append(p);
        const clear = document.createElement("button");
        clear.type = "button";
        clear.className = "btn";
        clear.textContent = t("search.clear");
        clear.addEventListener("click", () => this.p.clearSearch.click());
        box.append(clear);
        if (category) {
          const all = document.createElement("button");
          all.type = "button";
          all.className = "btn";
          all.textContent = t("livetv.searchAllCategories");
          all.addEventListener("click", () => this.host.setActiveCategory(""));
          box.append(all);
        }
      } else {
        p.textContent =
          category === FAVORITES_CAT ? t("livetv.favoritesEmpty") : category === RECENTS_CAT ? t("livetv.recentsEmpty") : plural("livetv.channelCount", 0);
        box.append(p);
      }
      s.append(box);
      return;
    }
    if (query) s.textContent = plural("livetv.channelsShown", this.visible.length, { shown: this.visible.length.toLocaleString(getActiveLocale()) });
  }

  /** Status line text for the loading and account states. */
  setStatus(content: string | Node | null): void {
    if (content === null) this.p.status.replaceChildren();
    else if (typeof content === "string") this.p.status.textContent = content;
    else this.p.status.replaceChildren(content);
  }

  paintChips(): void {
    const pl = this.host.playlistId();
    const active = this.host.activeCategory();
    if (!this.chipCounts) {
      const favs = getFavorites(pl, "live");
      let all = 0;
      let favorites = 0;
      for (const c of this.all) {
        if (this.host.categoryPasses(categoryKey(c.category))) all++;
        if (favs.has(c.id)) favorites++;
      }
      this.chipCounts = { all, favorites };
    }
    const fmt = new Intl.NumberFormat(getActiveLocale());
    for (const chip of this.p.chips.querySelectorAll<HTMLElement>("[data-cat]")) {
      chip.setAttribute("aria-pressed", String((chip.dataset.cat ?? "") === active));
    }
    for (const count of this.p.chips.querySelectorAll<HTMLElement>("[data-chip-count]")) {
      const n = count.dataset.chipCount === "favorites" ? this.chipCounts.favorites : this.chipCounts.all;
      count.textContent = fmt.format(n);
    }
    const real = !!active && active !== FAVORITES_CAT && active !== RECENTS_CAT;
    if (real) this.p.catChip.dataset.active = "true";
    else delete this.p.catChip.dataset.active;
    this.p.catClear.hidden = !real;
    this.host.chipsChanged();
  }

  // -- rows -------------------------------------------------------------------------------------------

  private renderRow(ch: LiveChannel | undefined): HTMLElement {
    const row = document.createElement("div");
    row.className = "channel-row";
    if (!ch) return row;
    row.dataset.channelId = String(ch.id);
    if (ch.unresolved) row.dataset.unresolved = "true";
    if (this.host.tunedId() === ch.id) row.dataset.nowPlaying = "true";
    const play = document.createElement("button");
    play.type = "button";
    play.className = "play-btn";
    play.title = ch.unresolved ? `${ch.name} (${t("editor.unresolvedBadge")})` : ch.name;
    if (ch.unresolved) play.setAttribute("aria-disabled", "true");
    const text = document.createElement("span");
    text.className = "channel-row__text";
    const name = document.createElement("span");
    name.className = "channel-row__name";
    const nameText = document.createElement("span");
    nameText.dir = "auto";
    nameText.textContent = ch.name;
    name.append(nameText);
    if (this.host.hevcBadge(ch)) {
      const badge = document.createElement("span");
      badge.className = "hevc-badge";
      badge.textContent = "HEVC";
      badge.title = t("livetv.hevcBadge.tooltip");
      name.append(badge);
    }
    const sub = document.createElement("span");
    sub.className = "channel-row__sub";
    sub.dir = "auto";
    const active = this.host.activeCategory();
    const key = categoryKey(ch.category);
    sub.textContent = [ch.chno != null ? String(ch.chno) : "", key !== active ? categoryDisplayName(key) : ""].filter(Boolean).join(" · ");
    const line = document.createElement("span");
    line.className = "channel-row__line";
    text.append(name, sub, line);
    play.append(logoBox(ch, "channel-row__logo"), text);
    this.host.paintNowLine(ch, line, play);
    play.addEventListener("click", (e) => {
      if (ch.unresolved) return;
      if (e.detail === 0 && this.host.tunedId() === ch.id && this.host.tunedPlaysLive()) {
        this.host.fullscreen();
        return;
      }
      this.host.tune(ch, "user");
    });
    const star = document.createElement("button");
    star.type = "button";
    star.className = "star-btn";
    this.paintStar(star, ch);
    star.addEventListener("click", () => {
      toggleFavorite(this.host.playlistId(), "live", ch.id, { name: ch.name, logo: ch.logo });
      this.paintStar(star, ch);
      star.classList.remove("star-pulse");
      void star.offsetWidth;
      star.classList.add("star-pulse");
    });
    row.append(play, star);
    row.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      this.host.openChannelMenu(ch, { x: e.clientX, y: e.clientY }, row);
    });
    this.longPress(row, ch);
    return row;
  }

  private paintStar(star: HTMLElement, ch: LiveChannel): void {
    const on = isFavorite(this.host.playlistId(), "live", ch.id);
    star.setAttribute("aria-pressed", String(on));
    star.setAttribute("aria-label", t(on ? "list.favoriteRemoveAria" : "list.favoriteAddAria", { name: ch.name }));
    star.innerHTML = on
      ? '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path fill="currentColor" d="M12 17.75l-6.17 3.24l1.18-6.87l-5-4.86l6.9-1l3.09-6.26l3.09 6.26l6.9 1l-5 4.86l1.18 6.87z"/></svg>'
      : '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round" d="M12 17.75l-6.17 3.24l1.18-6.87l-5-4.86l6.9-1l3.09-6.26l3.09 6.26l6.9 1l-5 4.86l1.18 6.87z"/></svg>';
  }

  private longPress(row: HTMLElement, ch: LiveChannel): void {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let start: { x: number; y: number } | null = null;
    let swallow = false;
    const cancel = () => {
      if (timer) clearTimeout(timer);
      timer = null;
    };
    row.addEventListener("touchstart", (e) => {
      const touch = e.touches[0];
      start = { x: touch.clientX, y: touch.clientY };
      timer = setTimeout(() => {
        timer = null;
        swallow = true;
        this.host.openChannelMenu(ch, start, row);
      }, LONG_PRESS_MS);
    }, { passive: true });
    row.addEventListener("touchmove", (e) => {
      const touch = e.touches[0];
      if (start && (Math.abs(touch.clientX - start.x) > 8 || Math.abs(touch.clientY - start.y) > 8)) cancel();
    }, { passive: true });
    row.addEventListener("touchend", cancel);
    row.addEventListener("click", (e) => {
      if (!swallow) return;
      swallow = false;
      e.stopPropagation();
      e.preventDefault();
    }, true);
  }

  /** Repaints the now lines of the rendered rows. */
  repaintNowLines(): void {
    for (const row of this.p.list.querySelectorAll<HTMLElement>(".channel-row[data-channel-id]")) {
      const ch = this.visible[Number(row.dataset.index)];
      const line = row.querySelector<HTMLElement>(".channel-row__line");
      const button = row.querySelector<HTMLElement>(".play-btn");
      if (ch && line && button) this.host.paintNowLine(ch, line, button);
    }
  }

  /** Rebuilds the rows on screen (favourites, names, tuned mark). */
  repaintRows(): void {
    this.vlist?.refresh();
  }

  /** Marks the tuned channel and remembers the one before. */
  markTuned(id: number): void {
    if (this.lastTunedId !== null && this.lastTunedId !== id) this.prevTunedId = this.lastTunedId;
    this.lastTunedId = id;
    for (const row of this.p.list.querySelectorAll<HTMLElement>(".channel-row[data-channel-id]")) {
      if (Number(row.dataset.channelId) === id) row.dataset.nowPlaying = "true";
      else delete row.dataset.nowPlaying;
    }
  }

  /** Scrolls a channel's row into view (two rows of margin) and optionally focuses it. */
  reveal(id: number, focus = false): void {
    const i = this.visible.findIndex((c) => c.id === id);
    if (i < 0 || !this.vlist) return;
    this.scrollWithMargin(i);
    if (focus && !document.fullscreenElement) this.vlist.focusIndex(i);
  }

  private scrollWithMargin(i: number): void {
    const vp = this.viewport();
    const listTop = this.compact ? this.p.list.getBoundingClientRect().top - vp.getBoundingClientRect().top + vp.scrollTop : 0;
    const top = listTop + i * this.rowH;
    const view = Math.min(vp.clientHeight || innerHeight, innerHeight);
    const margin = 2 * this.rowH;
    if (top - margin < vp.scrollTop) vp.scrollTop = Math.max(0, top - margin);
    else if (top + this.rowH + margin > vp.scrollTop + view) vp.scrollTop = top + this.rowH + margin - view;
  }

  renderedRange(): [number, number] {
    const vp = this.viewport();
    return renderRange(vp.scrollTop, Math.min(vp.clientHeight, innerHeight), this.rowH, this.visible.length, 0);
  }

  // -- keys -------------------------------------------------------------------------------------------

  private listKeys(e: KeyboardEvent): void {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const row = (e.target as Element | null)?.closest<HTMLElement>(".channel-row[data-index]");
    if (!row) return;
    const i = Number(row.dataset.index);
    const perView = Math.max(1, Math.floor(Math.min(this.viewport().clientHeight, innerHeight) / this.rowH) - 1);
    const target =
      e.key === "ArrowDown" ? i + 1 : e.key === "ArrowUp" ? i - 1 : e.key === "PageDown" ? i + perView : e.key === "PageUp" ? i - perView : e.key === "Home" ? 0 : e.key === "End" ? this.visible.length - 1 : null;
    if (target === null) return;
    e.preventDefault();
    e.stopPropagation();
    const to = Math.max(0, Math.min(this.visible.length - 1, target));
    this.scrollWithMargin(to);
    if (!document.fullscreenElement) this.vlist?.focusIndex(to);
  }

  private rowFocused(e: FocusEvent): void {
    if (this.prefetchTimer) clearTimeout(this.prefetchTimer);
    const row = (e.target as Element | null)?.closest<HTMLElement>(".channel-row[data-index]");
    const ch = row ? this.visible[Number(row.dataset.index)] : null;
    if (!ch || !this.host.isOperator() || ch.url) return;
    this.prefetchTimer = setTimeout(() => this.host.prefetch(ch), PREFETCH_FOCUS_MS);
  }

  private documentKeys(e: KeyboardEvent): void {
    if (e.defaultPrevented) return;
    const ctrlAltBackslash = e.ctrlKey && e.altKey && !e.metaKey && e.key === "\\";
    if ((e.ctrlKey || e.altKey || e.metaKey) && !ctrlAltBackslash) return;
    if (isTyping(e.target)) return;
    const key = e.key;
    if (/^[0-9]$/.test(key)) {
      e.preventDefault();
      this.typeDigit(key);
      return;
    }
    if (this.numberBuffer && key === "Enter") {
      e.preventDefault();
      this.commitNumber();
      return;
    }
    if (this.numberBuffer && key === "Escape") {
      e.preventDefault();
      this.dropNumber();
      return;
    }
    const unnamed = !key || key === "Unidentified";
    if (key === "[" || key === "]") {
      e.preventDefault();
      this.step(key === "]" ? 1 : -1, "user");
      return;
    }
    if (key === "ChannelUp" || key === "MediaChannelUp" || (unnamed && e.keyCode === 166)) {
      e.preventDefault();
      this.step(1, "channel-key");
      return;
    }
    if (key === "ChannelDown" || key === "MediaChannelDown" || (unnamed && e.keyCode === 167)) {
      e.preventDefault();
      this.step(-1, "channel-key");
      return;
    }
    if (key === "\\") {
      e.preventDefault();
      const prev = this.visible.find((c) => c.id === this.prevTunedId);
      if (prev) this.host.tune(prev, "user");
      return;
    }
    if (document.fullscreenElement && document.documentElement.hasAttribute("data-tv") && (key === "ArrowUp" || key === "ArrowDown")) {
      if (document.querySelector(".shaka-settings-menu:not(.shaka-hidden), .shaka-overflow-menu:not(.shaka-hidden)")) return;
      e.preventDefault();
      e.stopPropagation();
      this.step(key === "ArrowUp" ? 1 : -1, "channel-key");
      return;
    }
    if (!this.host.hasPlayer()) return;
    const inPlayer = !!(e.target as Element | null)?.closest?.("#player-wrap");
    if (key === " " || key === "Spacebar") {
      if ((e.target as Element | null)?.closest?.("button, a")) return;
      e.preventDefault();
      this.host.togglePlay();
    } else if (key === "m" || key === "M") {
      e.preventDefault();
      this.host.toggleMute();
    } else if ((key === "f" || key === "F") && !inPlayer) {
      e.preventDefault();
      this.host.fullscreen();
    } else if (key === "j" || key === "J" || key === "MediaRewind") {
      e.preventDefault();
      this.host.seekStep(-1);
    } else if (key === "l" || key === "L" || key === "MediaFastForward") {
      e.preventDefault();
      this.host.seekStep(1);
    }
  }

  private typeDigit(d: string): void {
    this.numberBuffer = pushDigit(this.numberBuffer, d);
    this.p.numberEntry.textContent = this.numberBuffer;
    this.p.numberEntry.hidden = false;
    if (this.numberTimer) clearTimeout(this.numberTimer);
    this.numberTimer = setTimeout(() => this.commitNumber(), liveTiming.numberCommitMs);
  }

  private dropNumber(): void {
    if (this.numberTimer) clearTimeout(this.numberTimer);
    this.numberTimer = null;
    this.numberBuffer = "";
    this.p.numberEntry.hidden = true;
    this.p.numberEntry.textContent = "";
  }

  private commitNumber(): void {
    const buffer = this.numberBuffer;
    this.dropNumber();
    const found = resolveNumber(buffer, this.visible, this.all);
    if (!found) return;
    if (found.clearFilters) {
      this.clearFilters();
      this.applyFilter();
    }
    this.reveal(found.channel.id, true);
    this.host.tune(found.channel, "user");
  }

  /** "[" and "]": the next visible channel, tuned once the presses stop. */
  step(delta: 1 | -1, reason: "user" | "channel-key"): void {
    const from = this.stepPending?.id ?? this.host.tunedId();
    const target = stepTarget(this.visible, from, delta);
    if (!target) return;
    this.stepPending = target;
    this.reveal(target.id, true);
    if (this.stepTimer) clearTimeout(this.stepTimer);
    this.stepTimer = setTimeout(() => {
      this.stepTimer = null;
      const ch = this.stepPending;
      this.stepPending = null;
      if (ch) this.host.tune(ch, reason);
    }, liveTiming.stepTuneMs);
  }

  cancelStep(): void {
    if (this.stepTimer) clearTimeout(this.stepTimer);
    this.stepTimer = null;
    this.stepPending = null;
  }

  /** Whether the channel is among the visible ones. */
  isVisible(id: number): boolean {
    return this.visible.some((c) => c.id === id);
  }

  channelById(id: number): LiveChannel | null {
    return this.all.find((c) => c.id === id) ?? null;
  }

  /** The first row, for focusing on a television. */
  focusFirst(id: number | null): void {
    if (!this.vlist || !this.visible.length) return;
    const i = id === null ? 0 : Math.max(0, this.visible.findIndex((c) => c.id === id));
    this.vlist.focusIndex(i);
  }
}
