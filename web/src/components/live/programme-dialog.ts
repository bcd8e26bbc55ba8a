// The programme details dialog: channel, state and times of one programme, its description, and
// the actions that apply (watch live, watch from the start, watch the replay). One dialog, reused.
import { LOCALE_EVENT, t } from "../../lib/i18n";
import { registerDialogFocus } from "../../lib/nav/focus-sections";
import { ICON_CLOSE } from "../../lib/ui/icons";

export interface ProgrammeDialogOptions {
  title: string;
  desc?: string;
  start: number;
  stop: number;
  channelName?: string;
  channelId?: number | string | null;
  onWatch?: () => void;
  onCatchup?: () => void;
  onWatchFromStart?: () => void;
  now?: () => number;
}

const DIALOG_ID = "programme-dialog";
let dialog: HTMLDialogElement | null = null;
let current: ProgrammeDialogOptions | null = null;
let focusRegistered = false;

/** "1h 30m", "2h", "45m"; empty under half a minute. */
export function programmeLength(ms: number): string {
  if (!(ms >= 30_000)) return "";
  const minutes = Math.round(ms / 60_000);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h && m) return `${h}h ${m}m`;
  if (h) return `${h}h`;
  return `${m}m`;
}

const hhmm = (ms: number) => new Date(ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });

function build(): HTMLDialogElement {
  const existing = document.getElementById(DIALOG_ID);
  const d = existing instanceof HTMLDialogElement ? existing : document.createElement("dialog");
  d.id = DIALOG_ID;
  d.className = "qz-programme-dialog";
  d.setAttribute("aria-labelledby", `${DIALOG_ID}-title`);
  d.replaceChildren();
  const close = document.createElement("button");
  close.type = "button";
  close.className = "qz-programme-dialog__close";
  close.dataset.close = "";
  close.innerHTML = ICON_CLOSE;
  close.addEventListener("click", () => d.close());
  const body = document.createElement("div");
  body.className = "qz-programme-dialog__body";
  d.append(close, body);
  d.addEventListener("click", (e) => {
    if (e.target === d) d.close();
  });
  d.addEventListener("close", () => {
    current = null;
  });
  document.addEventListener(LOCALE_EVENT, () => {
    if (d.open && current) render(d, current);
  });
  return d;
}

function render(d: HTMLDialogElement, o: ProgrammeDialogOptions): void {
  const now = (o.now ?? Date.now)();
  const live = o.start <= now && now < o.stop;
  const state = live ? t("programme.live") : o.start > now ? t("programme.upcoming") : t("programme.ended");
  const close = d.querySelector<HTMLButtonElement>("[data-close]")!;
  close.setAttribute("aria-label", t("common.close"));
  const body = d.querySelector<HTMLElement>(".qz-programme-dialog__body")!;
  // The line keeps the page's direction (it clears the close button); a channel name in the other
  // script is isolated within it.
  const meta = document.createElement("p");
  meta.className = "qz-programme-dialog__meta";
  const date = new Date(o.start).toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" });
  [o.channelName, state, live ? "" : date].filter(Boolean).forEach((text, i) => {
    if (i) meta.append(" · ");
    const part = document.createElement("bdi");
    part.textContent = String(text);
    meta.append(part);
  });
  const title = document.createElement("h2");
  title.id = `${DIALOG_ID}-title`;
  title.className = "qz-programme-dialog__title";
  title.dir = "auto";
  title.textContent = o.title || t("programme.untitled");
  const times = document.createElement("p");
  times.className = "qz-programme-dialog__times";
  times.dir = "ltr";
  const length = programmeLength(o.stop - o.start);
  times.textContent = `${hhmm(o.start)}–${hhmm(o.stop)}${length ? ` · ${length}` : ""}`;
  const desc = document.createElement("div");
  desc.className = "qz-programme-dialog__desc";
  desc.dir = "auto";
  const text = (o.desc ?? "").trim();
  if (text) {
    for (const para of text.split(/\r?\n/)) {
      if (!para.trim()) continue;
      const p = document.createElement("p");
      p.textContent = para;
      desc.append(p);
    }
  } else {
    const em = document.createElement("em");
    em.textContent = t("detail.noDescription");
    desc.append(em);
  }
  const footer = document.createElement("div");
  footer.className = "qz-programme-dialog__actions";
  const add = (key: string, run: () => void, primary = false) => {
    const b = document.createElement("button");
    b.type = "button";
    b.className = primary ? "btn-primary" : "btn";
    b.textContent = t(key);
    b.dataset.programmeAction = key;
    b.addEventListener("click", () => {
      d.close();
      run();
    });
    footer.append(b);
  };
  if (live && (o.onWatch || o.channelId != null)) {
    add("programme.watchNow", o.onWatch ?? (() => location.assign(`/livetv?channel=${encodeURIComponent(String(o.channelId))}`)), true);
  }
  if (live && o.onWatchFromStart) add("programme.watchFromStart", o.onWatchFromStart);
  if (o.stop <= now && o.onCatchup) add("programme.watchCatchup", o.onCatchup, true);
  footer.hidden = !footer.children.length;
  body.replaceChildren(meta, title, times, desc, footer);
}

export function openProgrammeDialog(o: ProgrammeDialogOptions): void {
  if (!dialog) dialog = build();
  if (!dialog.isConnected) document.body.append(dialog);
  if (!focusRegistered && window.SpatialNavigation) {
    focusRegistered = true;
    registerDialogFocus(dialog, { defaultElement: `#${DIALOG_ID} .qz-programme-dialog__actions button` });
  }
  current = o;
  render(dialog, o);
  if (!dialog.open) {
    if (typeof dialog.showModal === "function") dialog.showModal();
    else dialog.setAttribute("open", "");
  }
  const first = dialog.querySelector<HTMLButtonElement>(".qz-programme-dialog__actions:not([hidden]) button") ?? dialog.querySelector<HTMLButtonElement>("[data-close]");
  first?.focus({ preventScroll: true });
}
