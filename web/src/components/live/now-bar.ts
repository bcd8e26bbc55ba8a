// The now-playing bar under the player: the tuned channel's logo, name and what is on, its state
// (connecting, playing, failed, replay), back to live, the favourite star and the more button.
import { t } from "../../lib/i18n";
import { isFavorite, toggleFavorite } from "../../lib/settings/prefs";
import type { LiveChannel } from "../../lib/live/channel";
import type { ReplayState } from "../../lib/live/replay/replayer";
import { logoBox } from "./overlays";

export interface NowBarParts {
  bar: HTMLElement;
  logo: HTMLElement;
  title: HTMLElement;
  sub: HTMLElement;
  backLive: HTMLButtonElement;
  star: HTMLButtonElement;
  more: HTMLButtonElement;
  wrap: HTMLElement;
}

export type NowState = "tuning" | "playing" | "failed" | "catchup";

const hhmm = (ms: number) => new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });

export class NowBar {
  channel: LiveChannel | null = null;
  state: NowState | null = null;
  private replay: ReplayState | null = null;

  constructor(
    private p: NowBarParts,
    private host: { playlistId(): string; nowTitle(channel: LiveChannel): string | null; closeMoreMenu(): void },
  ) {
    p.star.addEventListener("click", () => {
      const ch = this.channel;
      if (!ch) return;
      toggleFavorite(host.playlistId(), "live", ch.id, { name: ch.name, logo: ch.logo });
      this.paintStar();
    });
  }

  tuning(channel: LiveChannel): void {
    this.channel = channel;
    this.replay = null;
    this.host.closeMoreMenu();
    this.p.bar.hidden = false;
    this.p.logo.replaceChildren(logoBox(channel, "now-logo__img", false));
    this.p.title.replaceChildren(Object.assign(document.createElement("span"), { textContent: channel.name, dir: "auto" }));
    this.p.backLive.hidden = true;
    this.p.more.hidden = false;
    this.setState("tuning");
    this.paintStar();
  }

  setState(state: NowState): void {
    if (this.replay && state === "playing") return;
    this.state = state;
    this.p.bar.dataset.state = state;
    this.paintSub();
  }

  /** Replay mode (a state) or back to live (null). */
  replayMode(st: ReplayState | null): void {
    this.replay = st;
    if (!st) {
      this.p.backLive.hidden = true;
      if (this.channel) this.p.more.hidden = false;
      if (this.channel) this.p.title.replaceChildren(Object.assign(document.createElement("span"), { textContent: this.channel.name, dir: "auto" }));
      return;
    }
    this.channel = st.channel;
    this.p.bar.hidden = false;
    this.p.logo.replaceChildren(logoBox(st.channel, "now-logo__img", false));
    const badge = document.createElement("span");
    badge.className = "status-badge status-badge--catchup";
    badge.textContent = t("catchup.watchingLabel");
    const title = document.createElement("span");
    title.dir = "auto";
    title.textContent = st.title || st.channelName;
    this.p.title.replaceChildren(badge, title);
    this.p.backLive.hidden = false;
    this.p.more.hidden = true;
    this.p.wrap.removeAttribute("data-live");
    this.state = "catchup";
    this.p.bar.dataset.state = "catchup";
    this.paintSub();
    this.paintStar();
  }

  paintSub(): void {
    const sub = this.p.sub;
    sub.dataset.tone = this.state === "failed" ? "bad" : "";
    const st = this.replay;
    if (st) {
      const parts: string[] = [];
      if (st.title) parts.push(st.channelName);
      parts.push(st.kind === "programme" ? `${hhmm(st.startUtcMs)}–${hhmm(st.stopUtcMs)}` : hhmm(st.startUtcMs));
      sub.textContent = parts.join(" · ");
      return;
    }
    if (this.state === "tuning") sub.textContent = t("livetv.connecting");
    else if (this.state === "failed") sub.textContent = t("stream.error.cantPlayTitle");
    else if (this.state === "playing" && this.channel) sub.textContent = this.host.nowTitle(this.channel) ?? "";
  }

  paintStar(): void {
    const ch = this.channel;
    if (!ch) return;
    const on = isFavorite(this.host.playlistId(), "live", ch.id);
    this.p.star.setAttribute("aria-pressed", String(on));
    this.p.star.setAttribute("aria-label", t(on ? "list.favoriteRemoveAria" : "list.favoriteAddAria", { name: ch.name }));
  }
}
