// The guide on the live-TV page: the now and next lines of rows and of the now bar (from the loaded
// guide, else, for the operator's account, the portal's now/next route) and the programme list of
// the tuned channel with its day separators, "earlier" pages and replay actions.
import { getActiveLocale, t } from "../../lib/i18n";
import { logger } from "../../lib/core/logger";
import { panelApi } from "../../lib/portal/api";
import { panelProfileId } from "../../lib/portal-services/play";
import { xtreamApiFetch } from "../../lib/xtream/request";
import { HttpStatusError } from "../../lib/xtream/errors";
import { epgTimeToLocal, findNowNext, getLoadedEpg, localTimeToEpg, resolveEpgChannelId } from "../../lib/guide/guide";
import { PortalNowNext, type NowNext } from "../../lib/live/guide/now-next";
import {
  anchorIndex,
  dayWord,
  keepFullListing,
  localDayNumber,
  maxPages,
  playingIndex,
  readListings,
  splitListing,
  type ListingEntry,
} from "../../lib/live/guide/listing";
import { catchupDays, hasCatchup, hasOwnAddress, isInCatchupWindow, type LiveChannel } from "../../lib/live/channel";
import { openProgrammeDialog } from "./programme-dialog";

export const EPG_NOW_EVENT = "qz:epg-now";
export const FULL_LISTING_TTL_MS = 900_000;
const VISIBLE_KEY = "qz_epg_visible";
const OPEN_DEFAULT_KEY = "qz_epg_open_default";
const WIDE_QUERY = "(min-width: 64rem), (min-width: 48rem) and (orientation: landscape)";

export interface GuideLine {
  title: string;
  start: number;
  stop: number;
}

export interface GuideHost {
  playlistId(): string;
  isOperator(): boolean;
  tunedId(): number | null;
  replayStart(): number | null;
  replayChannelId(): number | null;
  tuneLive(channel: LiveChannel): void;
  playReplay(channel: LiveChannel, o: { startUtcMs: number; stopUtcMs: number; title: string; catchupId: string | null; seekSeconds?: number }): void;
  onEntries(hasEntries: boolean): void;
}

interface Parts {
  section: HTMLElement;
  list: HTMLElement;
  day: HTMLElement;
  toggle: HTMLButtonElement;
}

const hhmm = (ms: number) => new Date(ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
const timeRange = (a: number, b: number) => `${hhmm(a)}–${hhmm(b)}`;

function readFlag(): boolean {
  try {
    const v = localStorage.getItem(VISIBLE_KEY);
    if (v === "true") return true;
    if (v === "false") return false;
    return matchMedia(WIDE_QUERY).matches && localStorage.getItem(OPEN_DEFAULT_KEY) !== "false";
  } catch {
    return true;
  }
}

export class GuidePanel {
  readonly portal: PortalNowNext;
  private fullCache = new Map<string, { at: number; entries: ListingEntry[] }>();
  private shownChannel: LiveChannel | null = null;
  private entries: ListingEntry[] = [];
  private pages = 1;
  private loadSeq = 0;
  private open = readFlag();
  private dayFrame = 0;

  constructor(
    private host: GuideHost,
    private p: Parts,
  ) {
    this.portal = new PortalNowNext({
      now: () => Date.now(),
      ask: async (ids) => {
        const q = new URLSearchParams({ ids: ids.join(",") });
        const profile = panelProfileId();
        if (profile) q.set("profileId", profile);
        const answer = await panelApi(`/epg/now?${q}`);
        if (answer === null) throw new Error("no portal session");
        return answer;
      },
      onBatch: () => document.dispatchEvent(new CustomEvent(EPG_NOW_EVENT)),
      defer: (fn) => queueMicrotask(fn),
    });
    p.toggle.addEventListener("click", () => this.setOpen(!this.open));
    p.list.addEventListener("scroll", () => this.scheduleDayIndicator(), { passive: true });
    this.applyVisibility();
  }

  // -- now and next -----------------------------------------------------------------------------------

  /** Now and next of a channel, in local times. */
  nowNext(channel: LiveChannel, at = Date.now()): NowNext<GuideLine> {
    const pl = this.host.playlistId();
    const guide = getLoadedEpg(pl);
    if (guide) {
      const key = resolveEpgChannelId(channel, pl);
      if (key) {
        const nn = findNowNext(guide.programmes, key, at);
        const local = (p: { title: string; start: number; stop: number } | null) =>
          p ? { title: p.title, start: epgTimeToLocal(pl, p.start), stop: epgTimeToLocal(pl, p.stop) } : null;
        if (nn.current || nn.next) return { current: local(nn.current), next: local(nn.next) };
      }
    }
    if (this.host.isOperator() && !hasOwnAddress(channel)) return this.portal.lookup(channel.id);
    return { current: null, next: null };
  }

  /** The programme of a channel at a moment: guide data, else the full listing cache. */
  programmeAt(channel: LiveChannel, at: number): { start: number; stop: number; title: string; desc?: string; catchupId?: string | null } | null {
    const pl = this.host.playlistId();
    const guide = getLoadedEpg(pl);
    const key = guide ? resolveEpgChannelId(channel, pl) : "";
    const list = key ? guide?.programmes.get(key) : undefined;
    if (list) {
      const shifted = localTimeToEpg(pl, at);
      const p = list.find((x) => x.start <= shifted && shifted < x.stop);
      if (p) return { start: epgTimeToLocal(pl, p.start), stop: epgTimeToLocal(pl, p.stop), title: p.title, desc: p.desc, catchupId: p.catchupId ?? null };
    }
    const cached = this.fullCache.get(`${pl}:${channel.id}`);
    const e = cached?.entries.find((x) => x.start <= at && at < x.stop);
    return e ? { start: e.start, stop: e.stop, title: e.title, desc: e.desc, catchupId: e.catchupId ?? null } : null;
  }

  /** Paints a row's now line and the play button's tooltip. */
  paintRowLine(channel: LiveChannel, line: HTMLElement, button: HTMLElement): void {
    const now = Date.now();
    const { current, next } = this.nowNext(channel, now);
    line.replaceChildren();
    if (current) {
      const title = document.createElement("span");
      title.className = "channel-row__now-title";
      title.dir = "auto";
      title.textContent = current.title;
      const bar = document.createElement("span");
      bar.className = "channel-row__progress";
      const fill = document.createElement("span");
      const share = Math.min(100, Math.max(0, ((now - current.start) / Math.max(1, current.stop - current.start)) * 100));
      fill.style.width = `${share.toFixed(1)}%`;
      bar.append(fill);
      line.append(title, bar);
    } else if (next) {
      const upcoming = document.createElement("span");
      upcoming.className = "channel-row__next";
      upcoming.dir = "auto";
      upcoming.textContent = `${t("epg.next")}: ${next.title}`;
      line.append(upcoming);
    }
    const tip = [channel.name];
    if (current) tip.push(`${t("epg.now")}: ${current.title} (${timeRange(current.start, current.stop)})`);
    if (next) tip.push(`${t("epg.next")}: ${next.title} (${timeRange(next.start, next.stop)})`);
    button.title = tip.join("\n");
  }

  // -- programme list ----------------------------------------------------------------------------------

  private setOpen(open: boolean): void {
    this.open = open;
    try {
      localStorage.setItem(VISIBLE_KEY, String(open));
    } catch {
      /* ignored */
    }
    this.applyVisibility();
  }

  private applyVisibility(): void {
    const has = this.entries.length > 0;
    this.p.toggle.hidden = !has;
    this.p.toggle.setAttribute("aria-expanded", String(this.open));
    this.p.section.hidden = !(has && this.open);
    this.host.onEntries(has);
  }

  /** Loads the list of a channel (every tune and replay start, except a retune of the shown channel). */
  async load(channel: LiveChannel, opts: { automatic?: boolean } = {}): Promise<void> {
    if (opts.automatic && this.shownChannel?.id === channel.id) {
      this.render(false);
      return;
    }
    const seq = ++this.loadSeq;
    const fresh = this.shownChannel?.id !== channel.id;
    this.shownChannel = channel;
    if (fresh) this.pages = 1;
    const status = (key: string) => {
      this.entries = [];
      this.p.list.replaceChildren(Object.assign(document.createElement("p"), { className: "epg-status", textContent: t(key) }));
      this.p.section.hidden = !this.open;
    };
    if (hasOwnAddress(channel)) {
      this.entries = this.guideEntries(channel);
      this.render(fresh);
      return;
    }
    status("epg.loading");
    let entries: ListingEntry[] | null = null;
    if (hasCatchup(channel)) entries = await this.fullListing(channel).catch((e) => {
      logger.warn("[qz:livetv] fetchXtreamFullEpg failed:", e);
      return null;
    });
    if (seq !== this.loadSeq) return;
    if (!entries?.length) {
      try {
        entries = await this.shortListing(channel);
      } catch (e) {
        if (seq !== this.loadSeq) return;
        logger.warn(`[qz:livetv] short EPG failed: ${e instanceof Error ? e.message : String(e)}`);
        status("livetv.epgFailed");
        this.applyVisibility();
        return;
      }
      if (seq !== this.loadSeq) return;
      if (!entries.length) {
        status("livetv.epgNone");
        this.applyVisibility();
        return;
      }
    }
    this.entries = entries;
    this.render(fresh);
  }

  /** Re-renders the shown list (guide loaded, offset changed, replay moved). */
  refresh(): void {
    const ch = this.shownChannel;
    if (!ch) return;
    if (hasOwnAddress(ch)) this.entries = this.guideEntries(ch);
    this.render(false);
  }

  private guideEntries(channel: LiveChannel): ListingEntry[] {
    const pl = this.host.playlistId();
    const key = resolveEpgChannelId(channel, pl);
    const note = (k: string) => {
      this.p.list.replaceChildren(Object.assign(document.createElement("p"), { className: "epg-status", textContent: t(k) }));
    };
    if (!key) {
      note("epg.sidePanelNoMapping");
      return [];
    }
    const list = getLoadedEpg(pl)?.programmes.get(key) ?? [];
    if (!list.length) {
      note("epg.sidePanelEmpty");
      return [];
    }
    return list.map((p) => ({ start: p.start, stop: p.stop, title: p.title || t("programme.untitled"), desc: p.desc, hasArchive: null, catchupId: p.catchupId }));
  }

  private async fullListing(channel: LiveChannel): Promise<ListingEntry[]> {
    const pl = this.host.playlistId();
    const key = `${pl}:${channel.id}`;
    const now = Date.now();
    for (const [k, v] of this.fullCache) if (now - v.at > FULL_LISTING_TTL_MS) this.fullCache.delete(k);
    const hit = this.fullCache.get(key);
    if (hit) return hit.entries;
    for (const action of ["get_simple_date_table", "get_simple_data_table"]) {
      const res = await xtreamApiFetch(action, { stream_id: channel.id });
      if (!res.ok) throw new HttpStatusError(res.status, `${action} HTTP ${res.status}`);
      const read = readListings(await res.json(), t("programme.untitled"));
      if (!read.length) continue;
      const entries = keepFullListing(read, Date.now(), catchupDays(channel));
      this.fullCache.set(key, { at: Date.now(), entries });
      return entries;
    }
    return [];
  }

  private async shortListing(channel: LiveChannel): Promise<ListingEntry[]> {
    const res = await xtreamApiFetch("get_short_epg", { stream_id: channel.id, limit: "10" });
    if (!res.ok) throw new HttpStatusError(res.status, `get_short_epg HTTP ${res.status}`);
    return readListings(await res.json(), t("programme.untitled"));
  }

  private dayLabel(ms: number, now: number): string {
    const w = dayWord(ms, now);
    if (w) return t(`epg.${w}`);
    return new Date(ms).toLocaleDateString(getActiveLocale(), { weekday: "short", month: "short", day: "numeric" });
  }

  private render(fresh: boolean): void {
    const ch = this.shownChannel;
    if (!ch) return;
    const now = Date.now();
    const pl = this.host.playlistId();
    const own = hasOwnAddress(ch);
    const archive = hasCatchup(ch);
    const list = this.p.list;
    if (!this.entries.length) {
      this.applyVisibility();
      return;
    }
    const shown = (() => {
      if (!own && !archive) return this.entries;
      const s = splitListing(this.entries, now, own ? archive : true, this.pages);
      return [...s.past, ...s.upcoming];
    })();
    const local = (ms: number) => (own ? epgTimeToLocal(pl, ms) : ms);
    const replayStart = this.host.replayChannelId() === ch.id ? this.host.replayStart() : null;
    const localShown = shown.map((e) => ({ ...e, start: local(e.start), stop: local(e.stop) }));
    const playing = playingIndex(localShown, now, replayStart, this.host.tunedId() === ch.id);
    const frag = document.createDocumentFragment();
    if (archive && this.pages < maxPages(catchupDays(ch))) {
      const more = document.createElement("button");
      more.type = "button";
      more.className = "epg-load-earlier btn";
      more.textContent = t("livetv.epgLoadEarlier");
      more.addEventListener("click", () => {
        this.pages = Math.min(this.pages + 1, maxPages(catchupDays(ch)));
        const height = list.scrollHeight;
        const top = list.scrollTop;
        this.render(false);
        list.scrollTop = top + (list.scrollHeight - height);
        list.querySelector<HTMLElement>(".epg-entry")?.focus({ preventScroll: true });
      });
      frag.append(more);
    }
    let lastDay: number | null = null;
    const items: HTMLElement[] = [];
    shown.forEach((e, i) => {
      const start = localShown[i].start;
      const stop = localShown[i].stop;
      const day = localDayNumber(e.start);
      if (day !== lastDay) {
        lastDay = day;
        const sep = document.createElement("h3");
        sep.className = "epg-day";
        sep.dataset.day = this.dayLabel(e.start, now);
        sep.textContent = sep.dataset.day;
        frag.append(sep);
      }
      const airing = e.start <= now && now < e.stop;
      const ended = e.stop <= now;
      const b = document.createElement("button");
      b.type = "button";
      b.className = "epg-entry";
      b.dataset.start = String(start);
      if (airing) b.dataset.airing = "true";
      if (i === playing) {
        b.dataset.nowPlaying = "true";
        b.setAttribute("aria-current", "true");
      }
      const head = document.createElement("span");
      head.className = "epg-entry__head";
      if (airing) head.append(Object.assign(document.createElement("span"), { className: "epg-entry__dot" }));
      const title = document.createElement("span");
      title.className = "epg-entry__title";
      title.dir = "auto";
      title.textContent = e.title;
      head.append(title);
      const replayable = ended && e.hasArchive !== false && archive && isInCatchupWindow(ch, start, now);
      if (ended && e.hasArchive !== false && archive) {
        const badge = document.createElement("span");
        badge.className = "epg-entry__badge";
        badge.textContent = t("catchup.badge");
        head.append(badge);
      }
      const time = document.createElement("span");
      time.className = "epg-entry__time";
      time.dir = "ltr";
      time.textContent = timeRange(e.start, e.stop);
      b.append(head, time);
      if (e.desc) {
        const d = document.createElement("span");
        d.className = "epg-entry__desc";
        d.dir = "auto";
        d.textContent = e.desc;
        b.append(d);
      }
      b.addEventListener("click", () => this.openEntry(ch, e, { start, stop, airing, replayable }));
      frag.append(b);
      items.push(b);
    });
    list.replaceChildren(frag);
    this.applyVisibility();
    if (fresh) {
      const anchor = items[anchorIndex(localShown, now, playing)];
      if (anchor) {
        const header = this.p.section.querySelector<HTMLElement>(".epg-head");
        const offset = (header?.offsetHeight ?? 0) + 8;
        list.scrollTop = Math.max(0, anchor.offsetTop - list.offsetTop - offset);
      }
    }
    this.updateDayIndicator();
  }

  private openEntry(ch: LiveChannel, e: ListingEntry, at: { start: number; stop: number; airing: boolean; replayable: boolean }): void {
    const now = Date.now();
    const inWindow = isInCatchupWindow(ch, at.start, now);
    openProgrammeDialog({
      title: e.title,
      desc: e.desc,
      start: at.start,
      stop: at.stop,
      channelName: ch.name,
      channelId: ch.id,
      onWatch: () => {
        if (this.host.tunedId() !== ch.id || this.host.replayStart() !== null) this.host.tuneLive(ch);
      },
      onCatchup: at.replayable ? () => this.host.playReplay(ch, { startUtcMs: at.start, stopUtcMs: at.stop, title: e.title, catchupId: e.catchupId ?? null }) : undefined,
      onWatchFromStart:
        at.airing && hasCatchup(ch) && inWindow
          ? () => this.host.playReplay(ch, { startUtcMs: at.start, stopUtcMs: at.stop, title: e.title, catchupId: e.catchupId ?? null, seekSeconds: 0 })
          : undefined,
    });
  }

  private scheduleDayIndicator(): void {
    if (this.dayFrame) return;
    this.dayFrame = requestAnimationFrame(() => {
      this.dayFrame = 0;
      this.updateDayIndicator();
    });
  }

  private updateDayIndicator(): void {
    const list = this.p.list;
    const seps = Array.from(list.querySelectorAll<HTMLElement>(".epg-day"));
    let label = seps[0]?.dataset.day ?? "";
    const top = list.getBoundingClientRect().top;
    for (const s of seps) {
      if (s.getBoundingClientRect().top - top <= 1) label = s.dataset.day ?? label;
      else break;
    }
    this.p.day.textContent = label;
  }

  shownChannelId(): number | null {
    return this.shownChannel?.id ?? null;
  }
}
