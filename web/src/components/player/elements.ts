// The player's own control elements, registered once per page run with the video library's UI.
// Their actions live per player container, so several players can exist side by side.
import { t } from "../../lib/i18n";
import { icon } from "../../lib/ui/icons";
import { showScaleChip } from "./chip";

export interface MenuAction {
  run: () => string | void | null | Promise<unknown>;
  available: () => boolean;
}

export interface ContainerActions {
  nextEpisode?: () => string | void | null;
  cycleVideoScale?: () => string | void | null;
  pictureInPicture?: MenuAction;
  subtitleDelay?: MenuAction;
  sleepTimer?: MenuAction;
}

const actions = new WeakMap<HTMLElement, ContainerActions>();

export function setContainerActions(container: HTMLElement, a: ContainerActions): void {
  actions.set(container, a);
}

const ICON_NEXT = icon('<path d="M6 5v14l10-7z"/><path d="M19 5v14"/>');
const ICON_SCALE = icon('<path d="M3 7V5a2 2 0 0 1 2-2h2"/><path d="M17 3h2a2 2 0 0 1 2 2v2"/><path d="M21 17v2a2 2 0 0 1-2 2h-2"/><path d="M7 21H5a2 2 0 0 1-2-2v-2"/><path d="M8 12h8"/><path d="M14 10l2 2-2 2"/><path d="M10 10l-2 2 2 2"/>');
const ICON_PIP = icon('<path d="M11 19H5a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v4"/><rect x="14" y="14" width="7" height="5" rx="1"/>');
const ICON_DELAY = icon('<path d="M3 12a9 9 0 1 0 18 0a9 9 0 0 0-18 0"/><path d="M12 7v5l3 3"/><path d="M7 17h3"/>');
const ICON_SLEEP = icon('<path d="M12 3a6 6 0 0 0 9 9a9 9 0 1 1-9-9"/><path d="M17 4h3l-3 4h3"/>');

type ControlsLike = { getVideoContainer(): HTMLElement };
type Factory = { create(root: HTMLElement, controls: ControlsLike): { release(): void } };
type ShakaUi = {
  ui: {
    Controls: { registerElement(name: string, f: Factory): void };
    OverflowMenu: { registerElement(name: string, f: Factory): void };
  };
};

/** The container whose actions apply: the player container holding the library's video container. */
function containerOf(controls: ControlsLike): HTMLElement {
  const vc = controls.getVideoContainer();
  return (vc.closest("[data-qz-player]") as HTMLElement | null) ?? vc;
}

function barButton(name: string, className: string, labelKey: string, svg: string, pick: (a: ContainerActions) => (() => string | void | null) | undefined): Factory {
  return {
    create(root, controls) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = className;
      b.dataset.qzControl = name;
      b.setAttribute("aria-label", t(labelKey));
      b.title = t(labelKey);
      b.innerHTML = svg;
      const onClick = () => {
        const container = containerOf(controls);
        const fn = pick(actions.get(container) ?? {});
        const label = fn?.();
        if (typeof label === "string" && label) showScaleChip(container, label);
      };
      b.addEventListener("click", onClick);
      root.appendChild(b);
      return { release: () => b.remove() };
    },
  };
}

function menuEntry(name: string, labelKey: string, svg: string, pick: (a: ContainerActions) => MenuAction | undefined): Factory {
  return {
    create(root, controls) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "shaka-no-propagation";
      b.dataset.qzControl = name;
      b.innerHTML = svg.replace("<svg ", '<svg class="qz-menu-icon" ');
      const label = document.createElement("label");
      label.className = "shaka-overflow-button-label shaka-overflow-menu-only shaka-simple-overflow-button-label-inline";
      const span = document.createElement("span");
      span.textContent = t(labelKey);
      label.appendChild(span);
      b.appendChild(label);
      const container = containerOf(controls);
      const action = () => pick(actions.get(container) ?? {});
      const refresh = () => {
        b.hidden = !action()?.available();
      };
      refresh();
      // The overflow menu is about to open: show only the entries that can act now.
      container.addEventListener("click", refresh, true);
      b.addEventListener("click", () => {
        const a = action();
        if (!a?.available()) return;
        const out = a.run();
        if (typeof out === "string" && out) showScaleChip(container, out);
      });
      root.appendChild(b);
      return {
        release() {
          container.removeEventListener("click", refresh, true);
          b.remove();
        },
      };
    },
  };
}

const streamInfo: Factory = {
  create(root) {
    const span = document.createElement("span");
    span.className = "qz-stream-info";
    span.setAttribute("aria-live", "off");
    span.dir = "auto";
    root.appendChild(span);
    return { release: () => span.remove() };
  },
};

let registered = false;

/** Registers the custom elements with the library's UI (once per page run). */
export function registerControlElements(shaka: unknown): void {
  if (registered) return;
  registered = true;
  const ui = (shaka as ShakaUi).ui;
  ui.Controls.registerElement("qz_next", barButton("qz_next", "qz-scale-button", "player.nextEpisode", ICON_NEXT, (a) => a.nextEpisode));
  ui.Controls.registerElement("qz_scale", barButton("qz_scale", "qz-scale-button qz-display-mode", "stream.scale.button", ICON_SCALE, (a) => a.cycleVideoScale));
  ui.Controls.registerElement("qz_stream_info", streamInfo);
  ui.OverflowMenu.registerElement("qz_pip", menuEntry("qz_pip", "detail.action.pip", ICON_PIP, (a) => a.pictureInPicture));
  ui.OverflowMenu.registerElement("qz_subtitle_delay", menuEntry("qz_subtitle_delay", "detail.subtitleDelay", ICON_DELAY, (a) => a.subtitleDelay));
  ui.OverflowMenu.registerElement("qz_sleep_timer", menuEntry("qz_sleep_timer", "player.sleep.menu", ICON_SLEEP, (a) => a.sleepTimer));
}
