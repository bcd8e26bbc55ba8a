// The keyboard-shortcuts dialog, opened with "?".
import { t } from "../i18n";
import { escapeHtml } from "../core/format";

type Row = { keys: string[]; joiner?: string; desc: string };
const SECTIONS: { title: string; rows: Row[] }[] = [
  {
    title: "keyboardHelp.section.global",
    rows: [
      { keys: ["Ctrl", "K"], joiner: "+", desc: "keyboardHelp.desc.openSearch" },
      { keys: ["?"], desc: "keyboardHelp.desc.showHelp" },
      { keys: ["Esc"], desc: "keyboardHelp.desc.closeDialogs" },
    ],
  },
  {
    title: "keyboardHelp.section.livetvList",
    rows: [
      { keys: ["0", "9"], joiner: "keyboardHelp.joiner.to", desc: "keyboardHelp.desc.jumpChannelNumber" },
      { keys: ["Enter"], desc: "keyboardHelp.desc.commitNumber" },
      { keys: ["[", "Ch-"], joiner: "keyboardHelp.joiner.slash", desc: "keyboardHelp.desc.previousChannel" },
      { keys: ["]", "Ch+"], joiner: "keyboardHelp.joiner.slash", desc: "keyboardHelp.desc.nextChannel" },
      { keys: ["\\"], desc: "keyboardHelp.desc.lastChannel" },
      { keys: ["↑", "↓"], joiner: "keyboardHelp.joiner.slash", desc: "keyboardHelp.desc.moveRow" },
      { keys: ["PgUp", "PgDn"], joiner: "keyboardHelp.joiner.slash", desc: "keyboardHelp.desc.movePage" },
      { keys: ["Home", "End"], joiner: "keyboardHelp.joiner.slash", desc: "keyboardHelp.desc.firstLast" },
    ],
  },
  {
    title: "keyboardHelp.section.player",
    rows: [
      { keys: ["Space"], desc: "keyboardHelp.desc.playPause" },
      { keys: ["M"], desc: "keyboardHelp.desc.muteToggle" },
      { keys: ["F"], desc: "keyboardHelp.desc.fullscreenToggle" },
      { keys: ["J"], desc: "keyboardHelp.desc.seekBack" },
      { keys: ["L"], desc: "keyboardHelp.desc.seekForward" },
      { keys: ["Z", "X"], joiner: "keyboardHelp.joiner.slash", desc: "keyboardHelp.desc.subtitleDelay" },
    ],
  },
];

let dialog: HTMLDialogElement | null = null;
let returnFocus: HTMLElement | null = null;

function render(): string {
  const kbd = (k: string) => `<kbd class="qz-kbd">${escapeHtml(k)}</kbd>`;
  const sections = SECTIONS.map((s) => {
    const rows = s.rows
      .map((r) => {
        const joiner = r.joiner ? (r.joiner === "+" ? "+" : t(r.joiner)) : "+";
        const keys = r.keys.map(kbd).join(`<span class="qz-kbd-join">${escapeHtml(joiner)}</span>`);
        return `<li class="qz-kbd-row"><span class="qz-kbd-keys" dir="ltr">${keys}</span><span class="qz-kbd-desc">${escapeHtml(t(r.desc))}</span></li>`;
      })
      .join("");
    return `<section><h3 class="text-eyebrow">${escapeHtml(t(s.title))}</h3><ul>${rows}</ul></section>`;
  }).join("");
  return `<div class="qz-keyboard-help-head"><h2 id="qz-keyboard-help-title">${escapeHtml(t("keyboardHelp.title"))}</h2>
<button type="button" class="btn" data-close aria-label="${escapeHtml(t("common.close"))}">${escapeHtml(t("common.close"))}</button></div>
<div class="qz-keyboard-help-body">${sections}</div>`;
}

function ensure(): HTMLDialogElement {
  if (dialog && dialog.isConnected) return dialog;
  const d = document.createElement("dialog");
  d.id = "qz-keyboard-help";
  d.setAttribute("aria-labelledby", "qz-keyboard-help-title");
  d.addEventListener("click", (e) => {
    if (e.target === d || (e.target instanceof Element && e.target.closest("[data-close]"))) d.close();
  });
  d.addEventListener("close", () => {
    returnFocus?.focus({ preventScroll: true });
    returnFocus = null;
  });
  document.body.appendChild(d);
  dialog = d;
  return d;
}

export function openKeyboardHelp(): void {
  const d = ensure();
  if (d.open) return;
  d.innerHTML = render();
  returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  if (typeof d.showModal === "function") d.showModal();
  else d.setAttribute("open", "");
  requestAnimationFrame(() => {
    try {
      window.SpatialNavigation?.makeFocusable();
    } catch {
      /* not started */
    }
    (d.querySelector("[data-close]") as HTMLElement | null)?.focus();
  });
}

function typingTarget(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) return !["checkbox", "radio", "button", "submit", "range", "reset"].includes(el.type);
  return (el as HTMLElement).isContentEditable;
}

let installed = false;
export function initKeyboardHelp(): void {
  if (installed) return;
  installed = true;
  document.addEventListener("keydown", (e) => {
    if (e.key !== "?" || e.ctrlKey || e.altKey || e.metaKey) return;
    if (typingTarget(document.activeElement) || dialog?.open) return;
    e.preventDefault();
    openKeyboardHelp();
  });
}
