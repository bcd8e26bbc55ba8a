// A modal <dialog> with its own spatial-navigation section while open.
//
//   bindModal(dialog, {defaultElement?, onOpen?, onClose?}) -> {open(opener?), close(), isOpen(),
//     destroy()}: open shows it modally (Escape, the Back key and a click on the backdrop close
//     it); on close the focus returns to the opener. The dialog needs an id (its focus section is
//     "<id>-section"); defaultElement is a selector of what takes the focus first.
import { registerDialogFocus } from "../../lib/nav/focus-sections";

export interface ModalOptions {
  defaultElement?: string;
  onOpen?: () => void;
  onClose?: () => void;
}

export interface Modal {
  open(opener?: HTMLElement | null): void;
  close(): void;
  isOpen(): boolean;
  destroy(): void;
}

export function bindModal(dialog: HTMLDialogElement, options: ModalOptions = {}): Modal {
  let opener: HTMLElement | null = null;
  const stopFocus = registerDialogFocus(dialog, { defaultElement: options.defaultElement });
  const onBackdrop = (e: MouseEvent) => {
    if (e.target !== dialog) return;
    const r = dialog.getBoundingClientRect();
    const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
    if (!inside) dialog.close();
  };
  const onClose = () => {
    options.onClose?.();
    const back = opener;
    opener = null;
    if (back?.isConnected) back.focus({ preventScroll: true });
  };
  dialog.addEventListener("click", onBackdrop);
  dialog.addEventListener("close", onClose);
  return {
    open(from) {
      if (dialog.open) return;
      opener = from ?? (document.activeElement instanceof HTMLElement ? document.activeElement : null);
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
      options.onOpen?.();
    },
    close() {
      if (!dialog.open) return;
      if (typeof dialog.close === "function") dialog.close();
      else {
        dialog.removeAttribute("open");
        onClose();
      }
    },
    isOpen: () => dialog.open,
    destroy() {
      dialog.removeEventListener("click", onBackdrop);
      dialog.removeEventListener("close", onClose);
      stopFocus?.();
      if (dialog.open && typeof dialog.close === "function") dialog.close();
    },
  };
}
