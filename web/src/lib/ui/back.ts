// Back handling for hosts with a hardware back key: close the top overlay, leave fullscreen,
// else a double press within 2 s lets the host go back.
import { t } from "../i18n";
import { toast } from "./toast";

const OVERLAYS = [
  "[data-open='true']",
  "[role='menu']",
  "[role='listbox']",
  ".qz-player-settings[data-open]",
  ".qz-player-overflow[data-open]",
  ".qz-player-submenu[data-open]",
  ".qz-up-next",
].join(", ");

let skipOverlay: Element | null = null;
let lastUnhandled = 0;

function visible(el: Element): boolean {
  if (el.closest("[inert]")) return false;
  const check = (el as Element & { checkVisibility?: (o: object) => boolean }).checkVisibility;
  if (typeof check === "function") return check.call(el, { checkVisibilityCSS: true, checkOpacity: true });
  return el.getClientRects().length > 0;
}

function escapeOn(el: Element): void {
  el.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", keyCode: 27, bubbles: true, cancelable: true } as KeyboardEventInit));
}

export function closeTopOverlay(): boolean {
  const dialogs = Array.from(document.querySelectorAll("dialog[open]")) as HTMLDialogElement[];
  if (dialogs.length) {
    const d = dialogs[dialogs.length - 1] as HTMLDialogElement & { requestClose?: () => void };
    if (typeof d.requestClose === "function") d.requestClose();
    else d.close();
    return true;
  }
  const gate = document.querySelector(".pg[aria-modal='true']");
  if (gate) {
    if (!gate.querySelector(".pg-close") && gate.querySelector(".pg-grid")) return false;
    escapeOn(gate);
    return true;
  }
  if (skipOverlay && !visible(skipOverlay)) skipOverlay = null;
  const overlays = Array.from(document.querySelectorAll(OVERLAYS)).filter((el) => visible(el) && el !== skipOverlay);
  const top = overlays[overlays.length - 1];
  if (!top) return false;
  const active = document.activeElement;
  escapeOn(active && top.contains(active) ? active : top);
  setTimeout(() => {
    if (visible(top)) skipOverlay = top;
  }, 300);
  return true;
}

export function handleBack(force?: unknown): "handled" | "default" {
  if (closeTopOverlay()) return "handled";
  if (document.fullscreenElement) {
    void document.exitFullscreen().catch(() => {});
    return "handled";
  }
  if (force === true) return "default";
  const now = Date.now();
  if (lastUnhandled && now - lastUnhandled < 2000) {
    lastUnhandled = 0;
    return "default";
  }
  lastUnhandled = now;
  toast({ title: t("app.backAgainToExit"), duration: 2000 });
  return "handled";
}

declare global {
  interface Window {
    __qzBack?: (force?: unknown) => "handled" | "default";
  }
}

export function installBackHandling(): void {
  window.__qzBack = handleBack;
  const ua = navigator.userAgent;
  if (!/\bWeb0S\b|webOS/.test(ua)) return;
  window.addEventListener(
    "keydown",
    (e) => {
      if (e.keyCode !== 461) return;
      e.preventDefault();
      if (closeTopOverlay()) return;
      if (history.length > 1) history.back();
      else (window as unknown as { webOS?: { platformBack?: () => void } }).webOS?.platformBack?.();
    },
    true,
  );
}
