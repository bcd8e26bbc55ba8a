// Display modes of the picture (fit, stretch, zoom, 16:9 and 4:3 letterboxes) and their dialog.
import { t } from "../../lib/i18n";
import { registerDialogFocus } from "../../lib/nav/focus-sections";
import { VIDEO_SCALE_MODES, normalizeVideoScale, type VideoScaleMode } from "../../lib/settings/settings";

export { VIDEO_SCALE_MODES, normalizeVideoScale };

const LABEL_KEYS: Record<VideoScaleMode, string> = {
  fit: "stream.scale.fit",
  fill: "stream.scale.fill",
  zoom: "stream.scale.zoom",
  "16:9": "stream.scale.ratio169",
  "4:3": "stream.scale.ratio43",
};

export function scaleModeLabelKey(mode: unknown): string {
  return LABEL_KEYS[normalizeVideoScale(mode)];
}

const STYLE_ID = "qz-video-scale-style";
const VARS = ["--qz-video-scale-left", "--qz-video-scale-top", "--qz-video-scale-width", "--qz-video-scale-height"];

function ensureStyle(): void {
  if (document.getElementById(STYLE_ID)) return;
  const s = document.createElement("style");
  s.id = STYLE_ID;
  s.textContent = `[data-qz-video-scale="fill"] video{object-fit:fill!important;width:100%!important;height:100%!important}
[data-qz-video-scale="zoom"] video{object-fit:cover!important;width:100%!important;height:100%!important}
[data-qz-video-scale="ratio"] video{position:absolute!important;object-fit:fill!important;inset:auto!important;margin:0!important;left:var(--qz-video-scale-left,0)!important;top:var(--qz-video-scale-top,0)!important;width:var(--qz-video-scale-width,100%)!important;height:var(--qz-video-scale-height,100%)!important}`;
  document.head.appendChild(s);
}

/** The letterbox of a W × H box for a ratio: {left, top, width, height}. */
export function letterbox(w: number, h: number, ratio: number): { left: number; top: number; width: number; height: number } {
  if (!(w > 0) || !(h > 0) || !(ratio > 0)) return { left: 0, top: 0, width: w, height: h };
  const width = w / h > ratio ? h * ratio : w;
  const height = w / h > ratio ? h : w / ratio;
  return { left: (w - width) / 2, top: (h - height) / 2, width, height };
}

export function attachVideoScale(getContainer: () => HTMLElement | null) {
  let cleanup: (() => void) | null = null;
  let target: HTMLElement | null = null;
  const clear = () => {
    cleanup?.();
    cleanup = null;
    if (target) {
      target.removeAttribute("data-qz-video-scale");
      for (const v of VARS) target.style.removeProperty(v);
    }
  };
  return {
    apply(mode: unknown) {
      const container = getContainer();
      clear();
      target = container;
      if (!container) return;
      const m = normalizeVideoScale(mode);
      if (m === "fit") return;
      ensureStyle();
      if (m === "fill" || m === "zoom") {
        container.setAttribute("data-qz-video-scale", m);
        return;
      }
      container.setAttribute("data-qz-video-scale", "ratio");
      const ratio = m === "16:9" ? 16 / 9 : 4 / 3;
      const video = container.querySelector("video");
      let observed: Element | null = null;
      const compute = () => {
        const parent = (video?.offsetParent as HTMLElement | null) ?? container;
        if (parent !== observed) {
          if (observed) ro?.unobserve(observed);
          observed = parent;
          ro?.observe(parent);
        }
        const box = letterbox(parent.clientWidth, parent.clientHeight, ratio);
        container.style.setProperty(VARS[0], `${box.left}px`);
        container.style.setProperty(VARS[1], `${box.top}px`);
        container.style.setProperty(VARS[2], `${box.width}px`);
        container.style.setProperty(VARS[3], `${box.height}px`);
      };
      const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(() => compute()) : null;
      ro?.observe(container);
      let frame = 0;
      const later = () => {
        cancelAnimationFrame(frame);
        frame = requestAnimationFrame(compute);
      };
      document.addEventListener("fullscreenchange", later);
      window.addEventListener("resize", later);
      compute();
      cleanup = () => {
        ro?.disconnect();
        cancelAnimationFrame(frame);
        document.removeEventListener("fullscreenchange", later);
        window.removeEventListener("resize", later);
      };
    },
    dispose: clear,
  };
}

let dialog: HTMLDialogElement | null = null;
let settlePending: ((v: { mode: VideoScaleMode; applyToAll: boolean } | null) => void) | null = null;

const GLYPHS: Record<VideoScaleMode, string> = {
  fit: '<rect x="5" y="7" width="14" height="10" rx="1"/>',
  fill: '<rect x="3" y="5" width="18" height="14" rx="1"/><path d="M7 12h10"/>',
  zoom: '<rect x="3" y="5" width="18" height="14" rx="1"/><path d="M12 9v6M9 12h6"/>',
  "16:9": '<rect x="3" y="7" width="18" height="10" rx="1"/>',
  "4:3": '<rect x="5" y="5" width="14" height="14" rx="1"/>',
};

export function openVideoScaleDialog(o: {
  currentMode: unknown;
  onPreview?: (mode: VideoScaleMode) => void;
  applyAllLabelKey?: string;
  applyAllDefault?: boolean;
}): Promise<{ mode: VideoScaleMode; applyToAll: boolean } | null> {
  settlePending?.(null);
  settlePending = null;
  if (!dialog) {
    dialog = document.createElement("dialog");
    dialog.id = "qz-video-scale-dialog";
    dialog.className = "qz-player-dialog";
    dialog.addEventListener("click", (e) => e.target === dialog && dialog.close());
    dialog.addEventListener("close", () => {
      settlePending?.(null);
      settlePending = null;
    });
  }
  const d = dialog;
  const current = normalizeVideoScale(o.currentMode);
  d.innerHTML = `<div class="qz-player-dialog__body"><h2 class="qz-player-dialog__title"></h2><div role="radiogroup" class="qz-scale-options"></div>
<label class="qz-scale-all"><input type="checkbox"><span></span></label><div class="qz-player-dialog__actions"><button type="button" class="btn" data-close></button></div></div>`;
  d.querySelector(".qz-player-dialog__title")!.textContent = t("stream.scale.title");
  const group = d.querySelector(".qz-scale-options")!;
  let previewed: VideoScaleMode | null = null;
  for (const mode of VIDEO_SCALE_MODES) {
    const b = document.createElement("button");
    b.type = "button";
    b.setAttribute("role", "radio");
    b.dataset.mode = mode;
    b.setAttribute("aria-checked", String(mode === current));
    b.className = "qz-scale-option";
    b.innerHTML = `<svg viewBox="0 0 24 24" width="1.4em" height="1.4em" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true">${GLYPHS[mode]}</svg><span></span><i class="qz-radio-dot" aria-hidden="true"></i>`;
    b.querySelector("span")!.textContent = t(LABEL_KEYS[mode]);
    const preview = () => {
      if (previewed === mode) return;
      previewed = mode;
      o.onPreview?.(mode);
    };
    b.addEventListener("pointerenter", preview);
    b.addEventListener("focus", preview);
    b.addEventListener("click", () => {
      const p = settlePending;
      settlePending = null;
      p?.({ mode, applyToAll: (d.querySelector(".qz-scale-all input") as HTMLInputElement).checked });
      d.close();
    });
    group.appendChild(b);
  }
  (d.querySelector(".qz-scale-all input") as HTMLInputElement).checked = !!o.applyAllDefault;
  d.querySelector(".qz-scale-all span")!.textContent = t(o.applyAllLabelKey ?? "stream.scale.applyAll");
  const close = d.querySelector<HTMLButtonElement>("[data-close]")!;
  close.textContent = t("common.close");
  close.addEventListener("click", () => d.close());
  const host = document.fullscreenElement ?? document.body;
  if (d.parentElement !== host) host.appendChild(d);
  if (window.SpatialNavigation) registerDialogFocus(d, { defaultElement: '#qz-video-scale-dialog [aria-checked="true"]' });
  const result = new Promise<{ mode: VideoScaleMode; applyToAll: boolean } | null>((r) => (settlePending = r));
  if (!d.open) d.showModal();
  d.querySelector<HTMLButtonElement>('[aria-checked="true"]')?.focus();
  return result;
}
