// The guide's two mapping dialogs: the channel list (virtual, by match state and search) and the
// guide-channel picker that stores a channel's mapping or removes it.
import { safeHttpUrl } from "../../lib/accounts/urls";
import { normalizeSearchText } from "../../lib/core/search-text";
import { EPG_LOADED_EVENT, epgMatchKind, listEpgChannels, resolveEpgChannelId } from "../../lib/guide/guide";
import { getActiveLocale, LOCALE_EVENT, t } from "../../lib/i18n";
import type { LiveChannel } from "../../lib/live/channel";
import { CHANNEL_EPG_CHANGED_EVENT, clearChannelEpgOverride, getChannelEpgOverride, setChannelEpgOverride } from "../../lib/settings/prefs";
import { mappingRows, scoreCandidates, type MapFilter } from "../../lib/epg-page/rows";
import { bindModal, type Modal } from "../kit/modal";

export const MAP_ROW_PX = 60;
const OVERSCAN = 6;
const SEARCH_DEBOUNCE_MS = 80;
const CHANGED_MARK_MS = 1200;

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const grouped = (n: number) => n.toLocaleString(getActiveLocale());

interface Host {
  playlistId(): string;
  channels(): readonly LiveChannel[];
}

export class MappingDialogs {
  private readonly map = byId<HTMLDialogElement>("epg-map-dialog");
  private readonly pick = byId<HTMLDialogElement>("epg-pick-dialog");
  private readonly list = byId("epg-map-list");
  private readonly spacer = byId("epg-map-spacer");
  private readonly status = byId("epg-map-status");
  private readonly search = byId<HTMLInputElement>("epg-map-search");
  private readonly filters = byId("epg-map-filters");
  private readonly pickSearch = byId<HTMLInputElement>("epg-pick-search");
  private readonly pickList = byId("epg-pick-list");
  private readonly pickStatus = byId("epg-pick-status");
  private readonly pickCurrent = byId("epg-pick-current");
  private readonly pickClear = byId<HTMLButtonElement>("epg-pick-clear");
  private mapModal: Modal;
  private pickModal: Modal;
  private channels: LiveChannel[] = [];
  private searchText = new Map<LiveChannel, string>();
  private filter: MapFilter = "all";
  private shown: LiveChannel[] = [];
  private editing: LiveChannel | null = null;
  private changed: { id: number; until: number } | null = null;
  private frame = 0;
  private debounce: ReturnType<typeof setTimeout> | null = null;
  private off: (() => void)[] = [];

  constructor(private host: Host) {
    this.mapModal = bindModal(this.map, { defaultElement: "#epg-map-search" });
    this.pickModal = bindModal(this.pick, { defaultElement: "#epg-pick-search" });
    const on = (target: EventTarget, name: string, fn: (e: Event) => void) => {
      target.addEventListener(name, fn);
      this.off.push(() => target.removeEventListener(name, fn));
    };
    on(byId("epg-map-close"), "click", () => this.mapModal.close());
    on(byId("epg-pick-close"), "click", () => this.pickModal.close());
    on(this.list, "scroll", () => this.schedule());
    on(this.search, "input", () => {
      if (this.debounce) clearTimeout(this.debounce);
      this.debounce = setTimeout(() => this.refilter(), SEARCH_DEBOUNCE_MS);
    });
    on(this.filters, "click", (e) => {
      const b = (e.target as HTMLElement).closest<HTMLElement>("[data-filter]");
      if (!b) return;
      this.filter = b.dataset.filter as MapFilter;
      for (const x of this.filters.querySelectorAll<HTMLElement>("[data-filter]")) x.setAttribute("aria-checked", String(x === b));
      this.refilter();
    });
    on(this.list, "click", (e) => {
      const row = (e.target as HTMLElement).closest<HTMLElement>("[data-index]");
      const ch = row ? this.shown[Number(row.dataset.index)] : null;
      if (ch) this.openPicker(ch, row!);
    });
    on(this.pickSearch, "input", () => this.renderPicker());
    on(this.pickList, "click", (e) => {
      const b = (e.target as HTMLElement).closest<HTMLElement>("[data-tvg-id]");
      if (b && this.editing) this.choose(() => setChannelEpgOverride(this.host.playlistId(), this.editing!.id, b.dataset.tvgId));
    });
    on(this.pickClear, "click", () => {
      if (this.editing) this.choose(() => clearChannelEpgOverride(this.host.playlistId(), this.editing!.id));
    });
    const again = () => {
      if (this.map.open) this.renderList();
      if (this.pick.open) this.renderPicker();
    };
    on(document, CHANNEL_EPG_CHANGED_EVENT, again);
    on(document, EPG_LOADED_EVENT, again);
    on(document, LOCALE_EVENT, again);
  }

  open(opener: HTMLElement): void {
    this.status.textContent = t("common.loading");
    this.mapModal.open(opener);
    this.channels = [...this.host.channels()];
    this.searchText = new Map(this.channels.map((c) => [c, normalizeSearchText(`${c.name} ${c.tvgId ?? ""}`)]));
    this.refilter();
  }

  close(): void {
    this.pickModal.close();
    this.mapModal.close();
  }

  destroy(): void {
    if (this.debounce) clearTimeout(this.debounce);
    if (this.frame) cancelAnimationFrame(this.frame);
    for (const off of this.off) off();
    this.mapModal.destroy();
    this.pickModal.destroy();
  }

  private kind = (c: LiveChannel) => epgMatchKind(c, this.host.playlistId());

  private refilter(): void {
    this.shown = mappingRows(this.channels, this.filter, this.search.value, this.kind, (c) => this.searchText.get(c) ?? "");
    this.list.scrollTop = 0;
    this.renderList();
  }

  private schedule(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.renderList();
    });
  }

  private renderList(): void {
    const total = this.channels.length;
    this.status.textContent = this.shown.length
      ? t("epg.map.listStatus", { shown: grouped(this.shown.length), total: grouped(total) })
      : t(total ? "epg.map.listEmpty" : "epg.map.listEmptyPlaylist");
    this.spacer.style.height = `${this.shown.length * MAP_ROW_PX}px`;
    const first = Math.max(0, Math.floor(this.list.scrollTop / MAP_ROW_PX) - OVERSCAN);
    const last = Math.min(this.shown.length - 1, Math.ceil((this.list.scrollTop + this.list.clientHeight) / MAP_ROW_PX) + OVERSCAN);
    const rows: HTMLElement[] = [];
    const now = Date.now();
    for (let i = first; i <= last; i++) rows.push(this.mapRow(this.shown[i], i, now));
    this.spacer.replaceChildren(...rows);
  }

  private mapRow(c: LiveChannel, index: number, now: number): HTMLElement {
    const pl = this.host.playlistId();
    const row = document.createElement("button");
    row.type = "button";
    row.className = "epg-map__row";
    row.dataset.index = String(index);
    row.dataset.channelId = String(c.id);
    row.style.top = `${index * MAP_ROW_PX}px`;
    if (this.changed && this.changed.id === c.id && this.changed.until > now) row.classList.add("epg-map__row--changed");
    const logo = document.createElement("span");
    logo.className = "epg-row__logo";
    const src = safeHttpUrl(c.logo);
    if (src) {
      const img = new Image();
      img.alt = "";
      img.loading = "lazy";
      img.referrerPolicy = "no-referrer";
      img.onerror = () => img.remove();
      img.src = src;
      logo.append(img);
    }
    const names = document.createElement("span");
    names.className = "epg-row__names";
    const name = document.createElement("span");
    name.className = "epg-row__name";
    name.dir = "auto";
    name.textContent = c.name;
    const sub = document.createElement("span");
    sub.className = "epg-row__sub";
    sub.append(c.tvgId || t("epg.map.noTvgId"));
    const kind = this.kind(c);
    const resolved = resolveEpgChannelId(c, pl);
    const mapped = getChannelEpgOverride(pl, c.id);
    if (mapped || (kind === "name" && resolved !== String(c.tvgId ?? "").toLowerCase())) {
      const arrow = document.createElement("span");
      arrow.className = mapped ? "epg-row__sub--mapped" : "epg-row__sub--warn";
      arrow.textContent = ` ↪ ${mapped || resolved}`;
      sub.append(arrow);
    }
    names.append(name, sub);
    const pill = document.createElement("span");
    pill.className = `epg-pill epg-pill--${kind}`;
    pill.textContent = t(
      kind === "override" ? "epg.map.statusOverridden" : kind === "tvg-id" ? "epg.map.statusAuto" : kind === "name" ? "epg.map.statusAutoName" : "epg.map.statusUnmapped",
    );
    row.append(logo, names, pill);
    return row;
  }

  private openPicker(c: LiveChannel, opener: HTMLElement): void {
    this.editing = c;
    const mapped = getChannelEpgOverride(this.host.playlistId(), c.id);
    this.pickCurrent.textContent = t("epg.map.pickerCurrent", { channel: c.name, tvgId: mapped || (c.tvgId ? c.tvgId.toLowerCase() : t("epg.map.noTvgId")) });
    this.pickClear.disabled = !mapped;
    this.pickSearch.value = c.name;
    this.pickModal.open(opener);
    this.renderPicker();
    this.pickSearch.focus();
    this.pickSearch.select();
  }

  private renderPicker(): void {
    const c = this.editing;
    if (!c) return;
    const pl = this.host.playlistId();
    const all = listEpgChannels(pl);
    if (!all.length) {
      this.pickStatus.textContent = t("epg.map.noEpgChannels");
      this.pickList.replaceChildren();
      return;
    }
    const current = getChannelEpgOverride(pl, c.id) || String(c.tvgId ?? "").toLowerCase();
    const shown = scoreCandidates(all, this.pickSearch.value);
    this.pickStatus.textContent = shown.length ? t("epg.map.pickerStatus", { shown: grouped(shown.length), total: grouped(all.length) }) : t("epg.map.pickerEmpty");
    this.pickList.replaceChildren(
      ...shown.map((g) => {
        const b = document.createElement("button");
        b.type = "button";
        b.className = "epg-pick__row";
        b.setAttribute("role", "option");
        b.dataset.tvgId = g.tvgId;
        if (g.tvgId === current) b.setAttribute("aria-selected", "true");
        const name = document.createElement("span");
        name.className = "epg-row__name";
        name.dir = "auto";
        name.textContent = g.name;
        const id = document.createElement("span");
        id.className = "epg-row__sub";
        id.textContent = g.tvgId;
        const count = document.createElement("span");
        count.className = "epg-pill";
        count.textContent = t("epg.map.programmeCount", { count: grouped(g.count) });
        b.append(name, id, count);
        return b;
      }),
    );
  }

  private choose(store: () => void): void {
    const c = this.editing!;
    this.changed = { id: c.id, until: Date.now() + CHANGED_MARK_MS };
    this.pickModal.close();
    store();
    this.renderList();
    setTimeout(() => {
      if (this.map.open) this.renderList();
    }, CHANGED_MARK_MS);
  }
}
