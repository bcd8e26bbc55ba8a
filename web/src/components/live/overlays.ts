// What the player area shows over the picture: the tuning overlay, the buffering chip, the failure
// and resume panels, the offline plate, radio mode, the timeshift chip and the live-edge mark.
// Every text that comes from a playlist or a stream is set as text.
import { t } from "../../lib/i18n";
import { safeHttpUrl } from "../../lib/accounts/urls";
import { providerFetch } from "../../lib/core/net";
import { formatBehindLive } from "../../lib/core/format";
import { ICON_WARNING } from "../../lib/ui/icons";
import { monogram } from "../../lib/live/channel-list";
import { liveTiming } from "../../lib/live/tuning/timing";
import type { LiveChannel } from "../../lib/live/channel";
import type { FailurePanel } from "../../lib/live/tuning/ports";

export interface OverlayParts {
  wrap: HTMLElement;
  main: HTMLElement;
  radio: HTMLElement;
  offlinePlate: HTMLElement;
}

const RADIO_PROBE_MS = 5_000;

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

/** A logo image (safe addresses only, no referrer) falling back to the name's monogram. */
export function logoBox(channel: { name: string; logo?: string | null }, className: string, lazy = true): HTMLElement {
  const box = el("span", className);
  const mono = () => {
    box.replaceChildren(el("span", `${className}-mono`, monogram(channel.name)));
  };
  const src = safeHttpUrl(channel.logo ?? "");
  if (!src) {
    mono();
    return box;
  }
  const img = el("img");
  img.alt = "";
  img.decoding = "async";
  img.referrerPolicy = "no-referrer";
  if (lazy) img.loading = "lazy";
  img.addEventListener("error", mono, { once: true });
  img.src = src;
  box.append(img);
  return box;
}

export class Overlays {
  private overlay: HTMLElement | null = null;
  private overlayTimer: ReturnType<typeof setTimeout> | null = null;
  private chip: HTMLElement | null = null;
  private chipShownAt = 0;
  private chipTimer: ReturnType<typeof setTimeout> | null = null;
  private panel: HTMLElement | null = null;
  private released: HTMLElement | null = null;
  private timeshiftChip: HTMLElement | null = null;
  private timeshiftHide: ReturnType<typeof setTimeout> | null = null;
  private pendingSeek = false;
  private radioTimer: ReturnType<typeof setInterval> | null = null;
  private radioProbe: AbortController | null = null;
  private radioChannelId: number | null = null;

  onRetry: () => void = () => {};
  onAudioFix: () => void = () => {};
  onResume: () => void = () => {};
  radioNowPlaying: (channel: LiveChannel) => string | null = () => null;

  constructor(private p: OverlayParts) {
    for (const name of ["pointermove", "pointerdown", "wheel", "keydown"]) {
      p.wrap.addEventListener(name, () => this.wakeTimeshiftChip(), { passive: true });
    }
  }

  // -- tuning overlay ------------------------------------------------------------------------------

  tuning(channel: LiveChannel, replay = false): void {
    this.dropOverlay();
    const o = el("div", "tuning-overlay");
    o.dataset.tuningOverlay = "";
    o.setAttribute("aria-hidden", "true");
    const plate = el("div", "tuning-overlay__plate");
    plate.append(logoBox(channel, "tuning-overlay__logo", false));
    o.append(plate, el("span", "tuning-overlay__spinner"));
    this.p.wrap.append(o);
    this.overlay = o;
    this.overlayTimer = setTimeout(() => this.hideOverlay(), replay ? liveTiming.replayOverlayMs : liveTiming.overlayMs);
  }

  hideOverlay(): void {
    const o = this.overlay;
    if (!o) return;
    this.overlay = null;
    if (this.overlayTimer) clearTimeout(this.overlayTimer);
    this.overlayTimer = null;
    o.classList.add("tuning-overlay--leaving");
    setTimeout(() => o.remove(), liveTiming.overlayLeaveMs);
  }

  private dropOverlay(): void {
    if (this.overlayTimer) clearTimeout(this.overlayTimer);
    this.overlayTimer = null;
    this.overlay?.remove();
    this.overlay = null;
  }

  // -- buffering chip -------------------------------------------------------------------------------

  buffering(on: boolean): void {
    if (this.chipTimer) clearTimeout(this.chipTimer);
    this.chipTimer = null;
    if (on) {
      if (this.timeshiftChip && !this.timeshiftChip.classList.contains("is-hidden")) return;
      if (!this.chip) {
        const c = el("div", "buffering-chip", t("stream.buffering"));
        c.dataset.bufferingChip = "";
        c.setAttribute("role", "status");
        c.setAttribute("aria-live", "polite");
        this.p.wrap.append(c);
        this.chip = c;
        this.chipShownAt = Date.now();
      }
      return;
    }
    if (!this.chip) return;
    const wait = liveTiming.chipMinMs - (Date.now() - this.chipShownAt);
    const drop = () => {
      this.chip?.remove();
      this.chip = null;
    };
    if (wait > 0) this.chipTimer = setTimeout(drop, wait);
    else drop();
  }

  // -- panels ---------------------------------------------------------------------------------------

  failurePanel(panel: FailurePanel | null): void {
    this.panel?.remove();
    this.panel = null;
    if (!panel) return;
    const box = el("div", "playback-failure");
    box.dataset.playbackFailure = "";
    box.setAttribute("role", "alert");
    const icon = el("span", "playback-failure__icon");
    icon.innerHTML = ICON_WARNING;
    const title = el("h2", "playback-failure__title", panel.title ?? t("stream.error.cantPlayTitle"));
    title.dir = "auto";
    const name = el("p", "playback-failure__channel", panel.channelName);
    name.dir = "auto";
    const reason = el("p", "playback-failure__reason", panel.reason);
    reason.dir = "auto";
    reason.dataset.failureReason = "";
    const actions = el("div", "playback-failure__actions");
    if (panel.audioFix) {
      const fix = el("button", "btn-primary", t("stream.audioFix.action"));
      fix.type = "button";
      fix.dataset.action = "audio-fix";
      fix.addEventListener("click", () => this.onAudioFix());
      actions.append(fix);
    }
    if (panel.retry) {
      const retry = el("button", panel.audioFix ? "btn" : "btn-primary", t("common.retry"));
      retry.type = "button";
      retry.dataset.action = "retry";
      retry.addEventListener("click", () => this.onRetry());
      actions.append(retry);
    }
    box.append(icon, title, name, reason, actions);
    this.p.wrap.append(box);
    this.panel = box;
    actions.querySelector("button")?.focus({ preventScroll: true });
  }

  failureReason(text: string): void {
    const r = this.panel?.querySelector<HTMLElement>("[data-failure-reason]");
    if (r) r.textContent = text;
  }

  panelShown(): boolean {
    return !!this.panel || !!this.released;
  }

  releasedPanel(channelName: string | null): void {
    this.released?.remove();
    this.released = null;
    if (channelName === null) return;
    const box = el("div", "playback-released");
    box.dataset.playbackReleased = "";
    const name = el("p", "playback-released__channel", channelName);
    name.dir = "auto";
    const resume = el("button", "btn-primary playback-released__resume", t("livetv.resume"));
    resume.type = "button";
    resume.addEventListener("click", () => this.onResume());
    box.append(name, resume);
    this.p.wrap.append(box);
    this.released = box;
  }

  offline(on: boolean): void {
    this.p.main.dataset.offline = on ? "true" : "false";
  }

  // -- radio ------------------------------------------------------------------------------------------

  radio(channel: LiveChannel | null, probeHeaders: boolean): void {
    const { wrap, radio } = this.p;
    this.radioProbe?.abort();
    this.radioProbe = null;
    if (this.radioTimer) clearInterval(this.radioTimer);
    this.radioTimer = null;
    if (!channel) {
      this.radioChannelId = null;
      delete wrap.dataset.radioMode;
      wrap.removeAttribute("aria-label");
      radio.hidden = true;
      radio.replaceChildren();
      return;
    }
    this.radioChannelId = channel.id;
    wrap.dataset.radioMode = "on";
    wrap.setAttribute("aria-label", t("livetv.radioAriaLabel", { name: channel.name || `Channel ${channel.id}` }));
    radio.hidden = false;
    const cover = el("div", "radio-display__cover");
    const src = safeHttpUrl(channel.logo ?? "");
    if (src) {
      const img = el("img");
      img.alt = "";
      img.referrerPolicy = "no-referrer";
      img.addEventListener("load", () => (cover.dataset.loaded = "true"));
      img.addEventListener("error", () => {
        cover.dataset.loaded = "false";
        img.remove();
        cover.append(el("span", "radio-display__mono", monogram(channel.name)));
      });
      img.src = src;
      cover.append(img);
    } else cover.append(el("span", "radio-display__mono", monogram(channel.name)));
    const meta = el("div", "radio-display__meta");
    const eyebrow = el("p", "radio-display__eyebrow", t("livetv.radioEyebrow"));
    const name = el("h2", "radio-display__name", channel.name || `Channel ${channel.id}`);
    name.dir = "auto";
    const now = el("p", "radio-display__now");
    now.dir = "auto";
    const playing = this.radioNowPlaying(channel);
    now.textContent = playing ?? "";
    now.hidden = !playing;
    const chips = el("div", "radio-display__chips");
    const category = channel.category && channel.category !== t("stream.uncategorized") ? channel.category : "";
    const formatChip = el("span", "radio-display__chip");
    formatChip.dataset.chip = "format";
    const genreChip = el("span", "radio-display__chip");
    genreChip.dataset.chip = "genre";
    const setChip = (c: HTMLElement, text: string) => {
      c.textContent = text;
      c.hidden = !text;
      c.dir = "auto";
    };
    setChip(genreChip, category);
    setChip(formatChip, formatFromAddress(String(channel.url ?? "")));
    chips.append(formatChip, genreChip);
    const desc = el("p", "radio-display__desc");
    desc.dir = "auto";
    desc.hidden = true;
    const timer = el("p", "radio-display__timer");
    const listening = el("span", "", t("livetv.radioListening"));
    const clock = el("span", "radio-display__clock", "0:00");
    clock.dir = "ltr";
    timer.append(listening, " ", clock);
    meta.append(eyebrow, name, now, chips, desc, timer);
    radio.replaceChildren(cover, meta);
    const started = Date.now();
    this.radioTimer = setInterval(() => (clock.textContent = formatBehindLive(Date.now() - started)), 1000);
    if (probeHeaders && /^https?:\/\//i.test(String(channel.url ?? ""))) {
      void this.probeRadio(channel, { formatChip, genreChip, desc, setChip });
    }
  }

  refreshRadioNowPlaying(channel: LiveChannel): void {
    if (this.radioChannelId !== channel.id) return;
    const now = this.p.radio.querySelector<HTMLElement>(".radio-display__now");
    if (!now) return;
    const playing = this.radioNowPlaying(channel);
    now.textContent = playing ?? "";
    now.hidden = !playing;
  }

  private async probeRadio(
    channel: LiveChannel,
    ui: { formatChip: HTMLElement; genreChip: HTMLElement; desc: HTMLElement; setChip: (c: HTMLElement, text: string) => void },
  ): Promise<void> {
    const ctrl = new AbortController();
    this.radioProbe = ctrl;
    const timer = setTimeout(() => ctrl.abort(), RADIO_PROBE_MS);
    try {
      const res = await providerFetch(String(channel.url), { headers: { Range: "bytes=0-1" }, signal: ctrl.signal });
      res.body?.cancel().catch(() => undefined);
      if (this.radioProbe !== ctrl || this.radioChannelId !== channel.id) return;
      const h = res.headers;
      const type = (h.get("content-type") ?? "").toLowerCase();
      const format = type.includes("aac") ? "AAC" : type.includes("opus") ? "Opus" : type.includes("ogg") ? "OGG" : type.includes("mpeg") ? "MP3" : formatFromAddress(String(channel.url));
      const rate = (h.get("icy-br") ?? "").trim();
      ui.setChip(ui.formatChip, format && rate ? `${format} · ${rate}k` : format || (rate ? `${rate}k` : ""));
      const genre = (h.get("icy-genre") ?? "").trim();
      if (genre) ui.setChip(ui.genreChip, genre);
      const description = (h.get("icy-description") ?? "").trim();
      const icyName = (h.get("icy-name") ?? "").trim();
      if (description && description.toLowerCase() !== icyName.toLowerCase()) {
        ui.desc.textContent = description;
        ui.desc.hidden = false;
      }
    } catch {
      /* the chips keep what the address told */
    } finally {
      clearTimeout(timer);
    }
  }

  // -- timeshift chip and live edge -----------------------------------------------------------------

  timeshift(lines: string[] | null, opts: { pending?: boolean } = {}): void {
    if (!lines) {
      this.timeshiftChip?.remove();
      this.timeshiftChip = null;
      this.pendingSeek = false;
      return;
    }
    if (!this.timeshiftChip) {
      const c = el("div", "timeshift-chip");
      c.dataset.timeshiftChip = "";
      c.setAttribute("role", "status");
      c.setAttribute("aria-live", "polite");
      this.p.wrap.append(c);
      this.timeshiftChip = c;
      this.buffering(false);
    }
    const c = this.timeshiftChip;
    const fresh = lines.map((text) => {
      const line = el("span", "timeshift-chip-line", text);
      line.dir = "auto";
      return line;
    });
    c.replaceChildren(...fresh);
    this.pendingSeek = !!opts.pending;
    this.wakeTimeshiftChip();
  }

  private wakeTimeshiftChip(): void {
    const c = this.timeshiftChip;
    if (!c) return;
    c.classList.remove("is-hidden");
    if (this.timeshiftHide) clearTimeout(this.timeshiftHide);
    this.timeshiftHide = setTimeout(() => {
      if (!this.pendingSeek) c.classList.add("is-hidden");
    }, liveTiming.chipHideMs);
  }

  liveEdge(fraction: number | null): void {
    const wrap = this.p.wrap;
    if (fraction === null) {
      delete wrap.dataset.timeshiftFullSpan;
      wrap.style.removeProperty("--qz-live-edge");
      return;
    }
    wrap.dataset.timeshiftFullSpan = "true";
    wrap.style.setProperty("--qz-live-edge", String(fraction));
  }
}

/** The audio format a radio address names. */
export function formatFromAddress(address: string): string {
  const a = address.toLowerCase();
  if (/\b(aac|m4a)\b/.test(a)) return "AAC";
  if (/\bopus\b/.test(a)) return "Opus";
  if (/\b(ogg|vorbis)\b/.test(a)) return "OGG";
  if (/\bflac\b/.test(a)) return "FLAC";
  if (/\b(mp3|mpeg)\b/.test(a)) return "MP3";
  return "";
}
