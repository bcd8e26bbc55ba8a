// The sign-out row and its confirmation dialog. A sign-out that leaves something behind says what
// and keeps the user here; a complete one goes to the sign-in page.
import { t } from "../i18n";
import { logger } from "../core/logger";
import { signOut } from "../accounts/playlists";
import { makeFocusable } from "../nav/focus-sections";
import { bindModal } from "../../components/kit/modal";
import type { Visit } from "./visit";

const LEAVE_DELAY_MS = 400;

export function installSignOut(visit: Visit, root: HTMLElement, leave: (path: string) => void = (p) => location.assign(p)): void {
  const open = root.querySelector<HTMLButtonElement>("#settings-signout-open");
  const dialog = root.querySelector<HTMLDialogElement>("#settings-reset-dialog");
  const message = root.querySelector<HTMLElement>("#settings-signout-message");
  if (!open || !dialog || !message) return;
  const cancel = dialog.querySelector<HTMLButtonElement>("[data-signout-cancel]")!;
  const confirm = dialog.querySelector<HTMLButtonElement>("[data-signout-confirm]")!;
  const inDialog = dialog.querySelector<HTMLElement>("[data-signout-message]");
  let busy = false;
  // The block's line, and the dialog's while it stays open over the page.
  const say = (text: string) => {
    message.textContent = text;
    if (inDialog) {
      inDialog.textContent = text;
      inDialog.hidden = !text || !dialog.open;
    }
  };

  const modal = bindModal(dialog, { defaultElement: "#settings-reset-dialog [data-signout-cancel]" });
  visit.add(() => modal.destroy());

  visit.on(open, "click", () => {
    say("");
    modal.open(open);
    visit.frame(() => {
      makeFocusable(`${dialog.id}-section`);
      cancel.focus();
    });
  });
  visit.on(cancel, "click", () => {
    if (!busy) modal.close();
  });
  visit.on(dialog, "cancel", (e) => {
    if (busy) e.preventDefault();
  });

  visit.on(confirm, "click", async () => {
    if (busy) return;
    busy = true;
    confirm.disabled = cancel.disabled = true;
    confirm.setAttribute("data-loading", "true");
    confirm.setAttribute("aria-busy", "true");
    let left: string[];
    try {
      left = await signOut();
    } catch (e) {
      logger.error("[settings] sign-out failed:", e);
      left = [e instanceof Error ? e.message : String(e)];
    }
    busy = false;
    confirm.disabled = cancel.disabled = false;
    confirm.removeAttribute("data-loading");
    confirm.removeAttribute("aria-busy");
    if (left.length) {
      say(t("settings.signOut.incomplete", { what: left.join(", ") }));
      return;
    }
    modal.close();
    say(t("settings.signOut.done"));
    setTimeout(() => leave("/login"), LEAVE_DELAY_MS);
  });
}
