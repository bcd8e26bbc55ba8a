// The card over the player (or the poster) when an episode ends: the next episode with a
// countdown, the end of a season or of the series, or the "still watching?" question.
import { t } from "../i18n";

export const UP_NEXT_SECONDS = 10;

export type UpNextSpec =
  | { kind: "next"; code: string; title: string; playNow: () => void; countdownDone: () => void }
  | { kind: "end" | "still"; title: string; body: string; action?: { label: string; run: () => void }; secondary?: { label: string; run: () => void } };

export interface UpNext {
  close(): void;
}

const tvMode = () => document.documentElement.hasAttribute("data-tv");

export function createUpNext(host: HTMLElement | null, spec: UpNextSpec, seconds = UP_NEXT_SECONDS): UpNext {
  const card = document.createElement("div");
  card.className = "up-next-card";
  card.setAttribute("role", "dialog");
  card.setAttribute("aria-live", "polite");
  let timer: ReturnType<typeof setInterval> | null = null;
  const close = () => {
    if (timer) clearInterval(timer);
    timer = null;
    document.removeEventListener("keydown", onKey, true);
    card.remove();
  };
  const button = (label: string, primary: boolean, run: () => void) => {
    const b = document.createElement("button");
    b.type = "button";
    b.className = primary ? "btn-primary" : "btn";
    b.textContent = label;
    b.addEventListener("click", () => {
      close();
      run();
    });
    return b;
  };
  const line = (cls: string, text: string) => {
    const el = document.createElement("div");
    el.className = cls;
    el.dir = "auto";
    el.textContent = text;
    return el;
  };
  const actions = document.createElement("div");
  actions.className = "up-next-card__actions";
  let primary: (() => void) | null = null;

  if (spec.kind === "next") {
    const bar = document.createElement("div");
    bar.className = "up-next-card__bar";
    const fill = document.createElement("i");
    bar.appendChild(fill);
    const count = line("up-next-card__count", t("series.upNext.playingIn", { seconds }));
    card.append(line("up-next-card__eyebrow", t("detail.upNext")), line("up-next-card__code", spec.code), line("up-next-card__title", spec.title), bar, count);
    actions.append(button(t("common.cancel"), false, () => undefined), button(t("detail.action.playNow"), true, spec.playNow));
    primary = spec.playNow;
    let left = seconds;
    timer = setInterval(() => {
      left -= 1;
      fill.style.width = `${Math.round(((seconds - left) / seconds) * 100)}%`;
      count.textContent = t("series.upNext.playingIn", { seconds: Math.max(0, left) });
      if (left <= 0) {
        close();
        spec.countdownDone();
      }
    }, 1_000);
  } else {
    card.append(line("up-next-card__title", spec.title), line("up-next-card__count", spec.body));
    if (spec.secondary) actions.appendChild(button(spec.secondary.label, false, spec.secondary.run));
    else if (spec.action) actions.appendChild(button(t("common.close"), false, () => undefined));
    if (spec.action) {
      actions.appendChild(button(spec.action.label, true, spec.action.run));
      primary = spec.action.run;
    }
  }
  card.appendChild(actions);

  // Enter (outside the card) plays now; Escape, and outside television mode any other key, dismisses.
  function onKey(e: KeyboardEvent): void {
    if (card.contains(e.target as Node)) {
      if (e.key === "Escape") close();
      return;
    }
    if (e.key === "Enter" && primary) {
      e.preventDefault();
      const run = primary;
      close();
      run();
    } else if (e.key === "Escape" || !tvMode()) close();
  }
  document.addEventListener("keydown", onKey, true);
  (host ?? document.body).appendChild(card);
  return { close };
}
