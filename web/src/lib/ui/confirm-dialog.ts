// One reusable modal confirm dialog; a new call settles a pending one with false.
import { t } from "../i18n";
import { registerDialogFocus } from "../nav/focus-sections";

export interface ConfirmOptions {
  title?: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
  link?: { label: string; onClick: () => void };
}

let dialog: HTMLDialogElement | null = null;
let parts: { title: HTMLElement; message: HTMLElement; link: HTMLButtonElement; cancel: HTMLButtonElement; confirm: HTMLButtonElement } | null = null;
let pending: ((v: boolean) => void) | null = null;
let linkAction: (() => void) | null = null;
let focusRegistered = false;

function settle(value: boolean): void {
  const p = pending;
  pending = null;
  p?.(value);
}

function close(value: boolean): void {
  settle(value);
  if (dialog?.open) dialog.close();
}

function build(): HTMLDialogElement {
  const d = document.createElement("dialog");
  d.id = "qz-confirm-dialog";
  d.className = "qz-confirm-dialog";
  d.setAttribute("aria-labelledby", "qz-confirm-title");
  d.innerHTML = `<form method="dialog" class="qz-confirm-body">
<h2 id="qz-confirm-title" class="qz-confirm-title" dir="auto"></h2>
<p class="qz-confirm-message" dir="auto"></p>
<button type="button" class="qz-confirm-link" hidden></button>
<div class="qz-confirm-actions"><button type="button" class="btn" data-confirm-cancel></button><button type="button" class="btn-primary" data-confirm-ok></button></div>
</form>`;
  parts = {
    title: d.querySelector(".qz-confirm-title")!,
    message: d.querySelector(".qz-confirm-message")!,
    link: d.querySelector(".qz-confirm-link")!,
    cancel: d.querySelector("[data-confirm-cancel]")!,
    confirm: d.querySelector("[data-confirm-ok]")!,
  };
  parts.confirm.addEventListener("click", () => close(true));
  parts.cancel.addEventListener("click", () => close(false));
  parts.link.addEventListener("click", () => {
    const action = linkAction;
    close(false);
    action?.();
  });
  d.addEventListener("cancel", (e) => {
    e.preventDefault();
    close(false);
  });
  d.addEventListener("close", () => settle(false));
  d.addEventListener("click", (e) => {
    if (e.target === d) close(false);
  });
  return d;
}

export function confirmDialog(options: ConfirmOptions = {}): Promise<boolean> {
  if (!dialog) dialog = build();
  if (!dialog.isConnected) {
    if (dialog.open) dialog.close();
    document.body.appendChild(dialog);
  }
  if (!focusRegistered && window.SpatialNavigation) {
    focusRegistered = true;
    registerDialogFocus(dialog, { defaultElement: "#qz-confirm-dialog [data-confirm-cancel]" });
  }
  settle(false);
  const p = parts!;
  p.title.textContent = options.title ?? t("common.confirmTitle");
  p.message.textContent = options.message ?? "";
  p.message.hidden = !options.message;
  p.confirm.textContent = options.confirmLabel ?? t("common.confirm");
  p.cancel.textContent = options.cancelLabel ?? t("common.cancel");
  p.confirm.className = options.destructive ? "btn-danger" : "btn-primary";
  linkAction = options.link?.onClick ?? null;
  p.link.hidden = !options.link;
  p.link.textContent = options.link?.label ?? "";
  const result = new Promise<boolean>((resolve) => {
    pending = resolve;
  });
  if (!dialog.open) {
    if (typeof dialog.showModal === "function") dialog.showModal();
    else dialog.setAttribute("open", "");
  }
  requestAnimationFrame(() => {
    if (!dialog?.contains(document.activeElement)) p.cancel.focus();
  });
  return result;
}
