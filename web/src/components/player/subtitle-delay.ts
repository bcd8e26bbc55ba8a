// The subtitle-delay control: a small dialog (earlier, value, later, reset) and the Z / X keys.
import { t } from "../../lib/i18n";
import { registerDialogFocus } from "../../lib/nav/focus-sections";
import { toast } from "../../lib/ui/toast";

export const DELAY_STEP = 0.1;

/** "+0.3s", "-1.2s", "+0.0s". */
export function formatDelay(value: number): string {
  const v = Math.round(value * 10) / 10;
  return `${v >= 0 ? "+" : "-"}${Math.abs(v).toFixed(1)}s`;
}

function typingTarget(el: Element | null): boolean {
  if (!el) return false;
  const h = el as HTMLElement;
  return /^(INPUT|TEXTAREA|SELECT)$/.test(h.tagName) || h.isContentEditable || !!h.closest?.("dialog[open]");
}

export function createSubtitleDelayControl(o: { dialogId: string; nudge: (seconds: number) => number | null }) {
  let dialog: HTMLDialogElement | null = null;
  let value: HTMLElement | null = null;
  let reset: HTMLButtonElement | null = null;
  let dismissToast: (() => void) | null = null;

  const render = (delay: number) => {
    if (value) value.textContent = formatDelay(delay);
    if (reset) reset.disabled = Math.abs(delay) <= 0.05;
  };
  const nudge = (step: number) => {
    const next = o.nudge(step);
    if (next === null) return;
    render(next);
    if (!dialog?.open) {
      dismissToast?.();
      dismissToast = toast({ title: t("player.subtitleDelay", { value: formatDelay(next) }), duration: 1_500 });
    }
  };
  const build = () => {
    const d = document.createElement("dialog");
    d.id = o.dialogId;
    d.className = "qz-player-dialog";
    d.setAttribute("aria-labelledby", `${o.dialogId}-title`);
    d.innerHTML = `<div class="qz-player-dialog__body">
<h2 class="qz-player-dialog__title" id="${o.dialogId}-title"></h2>
<div class="qz-delay-row"><button type="button" class="btn" data-delay="-" dir="ltr">-</button><output class="qz-delay-value" dir="ltr"></output><button type="button" class="btn" data-delay="+" dir="ltr">+</button></div>
<div class="qz-player-dialog__actions"><button type="button" class="btn" data-delay-reset></button><button type="button" class="btn-primary" data-delay-close></button></div>
</div>`;
    d.querySelector(".qz-player-dialog__title")!.textContent = t("detail.subtitleDelay");
    const minus = d.querySelector<HTMLButtonElement>('[data-delay="-"]')!;
    const plus = d.querySelector<HTMLButtonElement>('[data-delay="+"]')!;
    minus.setAttribute("aria-label", t("detail.subtitleDelayEarlier"));
    plus.setAttribute("aria-label", t("detail.subtitleDelayLater"));
    reset = d.querySelector<HTMLButtonElement>("[data-delay-reset]")!;
    reset.textContent = t("detail.subtitleDelayReset");
    const close = d.querySelector<HTMLButtonElement>("[data-delay-close]")!;
    close.textContent = t("common.close");
    value = d.querySelector(".qz-delay-value");
    minus.addEventListener("click", () => nudge(-DELAY_STEP));
    plus.addEventListener("click", () => nudge(DELAY_STEP));
    reset.addEventListener("click", () => {
      const current = o.nudge(0) ?? 0;
      nudge(-Math.round(current * 10) / 10);
    });
    close.addEventListener("click", () => d.close());
    d.addEventListener("click", (e) => e.target === d && d.close());
    if (window.SpatialNavigation) registerDialogFocus(d, { defaultElement: `#${o.dialogId} [data-delay="-"]` });
    return d;
  };
  return {
    available: () => typeof o.nudge(0) === "number",
    open() {
      const current = o.nudge(0);
      if (current === null) return;
      dialog ??= build();
      const host = document.fullscreenElement ?? document.body;
      if (dialog.parentElement !== host) host.appendChild(dialog);
      render(current);
      if (!dialog.open) dialog.showModal();
      dialog.querySelector<HTMLButtonElement>('[data-delay="-"]')?.focus();
    },
    handleKeydown(e: KeyboardEvent) {
      if (e.ctrlKey || e.altKey || e.metaKey || typingTarget(document.activeElement)) return;
      const k = e.key.toLowerCase();
      if (k !== "z" && k !== "x") return;
      nudge(k === "z" ? -DELAY_STEP : DELAY_STEP);
    },
  };
}
