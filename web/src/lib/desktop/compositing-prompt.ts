// The rendering-mode commands for the settings page, and the prompt that asks, during the one
// launch of a fast-rendering trial, whether to keep it.
import { invoke, isShellApp } from "../shell/bridge";
import { logger } from "../core/logger";
import { t } from "../i18n";
import { registerDialogFocus } from "../nav/focus-sections";
import { toastError, toastSuccess } from "../ui/toast";

export type CompositingSetting = "auto" | "fast" | "safe" | "fast-trial";

export interface CompositingState {
  platformSupported: boolean;
  detection: "raspberry-pi" | "nvidia" | "vm" | null;
  setting: CompositingSetting;
  active: "fast" | "safe";
  envOverride: boolean;
  trialActive: boolean;
}

const DIALOG_ID = "qz-compositing-trial-dialog";
const SPLASH_WAIT_MS = 6000;

/** Inside the shell on Linux (not Android). */
export function isLinuxDesktopShell(): boolean {
  const ua = typeof navigator !== "undefined" ? navigator.userAgent : "";
  return isShellApp() && /linux/i.test(ua) && !/android/i.test(ua);
}

/** The native rendering state, or null outside a Linux shell or when the call fails. */
export async function getCompositingState(): Promise<CompositingState | null> {
  if (!isLinuxDesktopShell()) return null;
  try {
    return await invoke<CompositingState>("compositing_state");
  } catch (e) {
    logger.error("[compositing] state fetch failed:", e);
    return null;
  }
}

/** Stores the setting for the next launch; a failure reaches the caller. */
export async function setCompositingSetting(setting: CompositingSetting): Promise<void> {
  await invoke("compositing_set", { setting });
}

/** Restarts the program (the process plugin's page module is loaded on first use). */
export async function relaunchApp(): Promise<void> {
  const { relaunch } = await import("../shell/process");
  await relaunch();
}

/** Resolves once the splash has gone, or after 6 s whatever happens. */
function afterSplash(): Promise<void> {
  const root = document.documentElement;
  if (root.hasAttribute("data-splash-done")) return Promise.resolve();
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!root.hasAttribute("data-splash-done")) return;
      observer.disconnect();
      clearTimeout(timer);
      resolve();
    });
    const timer = setTimeout(() => {
      observer.disconnect();
      resolve();
    }, SPLASH_WAIT_MS);
    observer.observe(root, { attributes: true, attributeFilter: ["data-splash-done"] });
  });
}

function buildDialog(): { dialog: HTMLDialogElement; keep: HTMLButtonElement; back: HTMLButtonElement } {
  const dialog = document.createElement("dialog");
  dialog.id = DIALOG_ID;
  dialog.className = "qz-confirm-dialog m-auto"; // preflight drops the centring margin of dialogs
  dialog.setAttribute("aria-labelledby", `${DIALOG_ID}-title`);
  const body = document.createElement("div");
  body.className = "qz-confirm-body";
  const title = document.createElement("h2");
  title.id = `${DIALOG_ID}-title`;
  title.className = "qz-confirm-title";
  title.dir = "auto";
  title.textContent = t("rendering.trial.title");
  const text = document.createElement("p");
  text.className = "qz-confirm-message";
  text.dir = "auto";
  text.textContent = t("rendering.trial.body");
  const actions = document.createElement("div");
  actions.className = "qz-confirm-actions";
  const back = document.createElement("button");
  back.type = "button";
  back.className = "btn";
  back.dataset.trialChoice = "switch-back";
  back.textContent = t("rendering.trial.switchBack");
  const keep = document.createElement("button");
  keep.type = "button";
  keep.className = "btn-primary bg-accent text-bg";
  keep.dataset.trialChoice = "keep";
  keep.textContent = t("rendering.trial.keep");
  actions.append(back, keep);
  body.append(title, text, actions);
  dialog.append(body);
  return { dialog, keep, back };
}

async function showTrialPrompt(): Promise<void> {
  if (document.getElementById(DIALOG_ID)) return;
  const state = await getCompositingState();
  // Once the user has answered (the stored setting is no longer the trial's "auto"), later
  // documents of the same launch do not ask again.
  if (!state?.trialActive || state.setting !== "auto") return;
  if (document.getElementById(DIALOG_ID)) return;

  const { dialog, keep, back } = buildDialog();
  document.body.appendChild(dialog);
  const stopFocus = registerDialogFocus(dialog, { defaultElement: `#${DIALOG_ID} [data-trial-choice="keep"]` });
  let busy = false;
  const close = () => {
    if (dialog.open && typeof dialog.close === "function") dialog.close();
    else {
      dialog.removeAttribute("open");
      dialog.dispatchEvent(new Event("close"));
    }
  };
  dialog.addEventListener("close", () => {
    stopFocus?.();
    dialog.remove();
  });
  dialog.addEventListener("click", (e) => {
    if (e.target === dialog) close();
  });

  keep.addEventListener("click", async () => {
    if (busy) return;
    busy = true;
    try {
      await setCompositingSetting("fast");
      toastSuccess(t("rendering.trial.keptToast"));
    } catch (e) {
      logger.error("[compositing] failed to keep fast rendering:", e);
      toastError(t("rendering.trial.errorToast"));
    }
    close();
  });
  back.addEventListener("click", async () => {
    if (busy) return;
    busy = true;
    try {
      await setCompositingSetting("safe");
    } catch (e) {
      logger.error("[compositing] failed to switch back to safe rendering:", e);
      toastError(t("rendering.trial.errorToast"));
      close();
      return;
    }
    close();
    try {
      await relaunchApp();
    } catch (e) {
      logger.error("[compositing] relaunch failed:", e);
    }
  });

  if (typeof dialog.showModal === "function") dialog.showModal();
  else dialog.setAttribute("open", "");
  keep.focus();
}

let started = false;

/** Sets up the trial prompt for this document (once; the boot script calls it). */
export function initCompositingPrompt(): void {
  if (started || !isLinuxDesktopShell()) return;
  started = true;
  void afterSplash()
    .then(showTrialPrompt)
    .catch((e) => logger.error("[compositing] trial prompt failed:", e));
}

/** Test hook. */
export function __resetCompositingPromptForTests(): void {
  started = false;
}
