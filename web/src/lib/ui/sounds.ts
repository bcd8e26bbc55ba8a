// Interface sounds for keyboard and remote use, through one shared AudioContext.
import { logger } from "../core/logger";
import { isUiSoundsEnabled } from "../settings/settings";

export type UiSound = "nav" | "select" | "confirm" | "launch";
const FILES: Record<UiSound, string> = { nav: "ui-nav.wav", select: "ui-select.wav", confirm: "ui-confirm.wav", launch: "ui-launch.mp3" };
const SUSPEND_AFTER_MS = 2000;
const KEY_WINDOW_MS = 200;

let ctx: AudioContext | null = null;
let suspendTimer: ReturnType<typeof setTimeout> | null = null;
const buffers = new Map<UiSound, Promise<AudioBuffer>>();
const tracked = new Set<HTMLMediaElement>();
let lastNav = 0;
let selectTimer: ReturnType<typeof setTimeout> | null = null;
let playing = 0;

/** The interface's shared audio context, or null where the engine has none. */
export function getAudioContext(): AudioContext | null {
  if (ctx) return ctx;
  const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Ctor) return null;
  try {
    ctx = new Ctor();
  } catch {
    return null;
  }
  scheduleSuspend(SUSPEND_AFTER_MS);
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) scheduleSuspend(0);
  });
  return ctx;
}

function cancelSuspend(): void {
  if (suspendTimer !== null) clearTimeout(suspendTimer);
  suspendTimer = null;
}

function scheduleSuspend(ms: number): void {
  cancelSuspend();
  suspendTimer = setTimeout(() => {
    suspendTimer = null;
    if (!ctx || playing > 0) return;
    for (const el of [...tracked]) {
      if (!el.isConnected) tracked.delete(el);
      else if (!el.paused) return;
    }
    void ctx.suspend().catch(() => {});
  }, ms);
}

async function resumeContext(): Promise<AudioContext | null> {
  const c = getAudioContext();
  if (!c) return null;
  cancelSuspend();
  if (c.state !== "running") await c.resume();
  return c;
}

/** A media element: the shared context resumes when it plays and may suspend when it pauses. */
export function trackMediaElement(el: HTMLMediaElement): void {
  if (tracked.has(el)) return;
  tracked.add(el);
  el.addEventListener("play", () => void resumeContext().catch(() => {}));
  el.addEventListener("pause", () => scheduleSuspend(SUSPEND_AFTER_MS));
}

function loadBuffer(name: UiSound, c: AudioContext): Promise<AudioBuffer> {
  let p = buffers.get(name);
  if (!p) {
    p = fetch(`/sounds/${FILES[name]}`)
      .then((r) => {
        if (!r.ok) throw new Error(`HTTP ${r.status}`);
        return r.arrayBuffer();
      })
      .then((data) => c.decodeAudioData(data));
    buffers.set(name, p);
    p.catch(() => buffers.delete(name));
  }
  return p;
}

export async function playUiSound(name: UiSound): Promise<void> {
  if (!isUiSoundsEnabled()) return;
  if (name !== "select" && selectTimer !== null) {
    clearTimeout(selectTimer);
    selectTimer = null;
  }
  if (name === "nav") {
    const now = performance.now();
    if (now - lastNav < 45) return;
    lastNav = now;
  }
  let c: AudioContext | null;
  try {
    c = await resumeContext();
  } catch {
    return;
  }
  if (!c) return;
  let buffer: AudioBuffer;
  try {
    buffer = await loadBuffer(name, c);
  } catch (e) {
    logger.warn("[qz:ui-sounds] failed to load", name, e);
    return;
  }
  const src = c.createBufferSource();
  src.buffer = buffer;
  src.connect(c.destination);
  playing++;
  src.onended = () => {
    playing = Math.max(0, playing - 1);
    if (playing === 0) scheduleSuspend(SUSPEND_AFTER_MS);
  };
  src.start();
}

let soundsInstalled = false;

export function initUiSounds(): void {
  if (soundsInstalled) return;
  soundsInstalled = true;
  let lastNavKey = -Infinity;
  let lastActivationKey = -Infinity;
  let lastPointerDown = -Infinity;
  const NAV = ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home", "End"];
  document.addEventListener(
    "keydown",
    (e) => {
      if (NAV.includes(e.key)) lastNavKey = performance.now();
      else if (e.key === "Enter" || e.key === " ") lastActivationKey = performance.now();
    },
    true,
  );
  document.addEventListener("keyup", (e) => {
    if (e.key === " ") lastActivationKey = performance.now();
  }, true);
  document.addEventListener("pointerdown", (e) => {
    if (e.isTrusted) lastPointerDown = performance.now();
  }, true);
  document.addEventListener("focusin", () => {
    if (performance.now() - lastNavKey < KEY_WINDOW_MS) void playUiSound("nav");
  });
  document.addEventListener(
    "click",
    (e) => {
      if ((e as MouseEvent).detail !== 0 || performance.now() - lastActivationKey >= KEY_WINDOW_MS) return;
      const target = e.target instanceof Element ? e.target : null;
      if (!target?.closest("button, a, [role='button'], [role='menuitem'], [tabindex]")) return;
      if (selectTimer !== null) clearTimeout(selectTimer);
      selectTimer = setTimeout(() => {
        selectTimer = null;
        void playUiSound("select");
      }, 20);
    },
    true,
  );
  const confirmAfterKey = () =>
    performance.now() - lastActivationKey < KEY_WINDOW_MS && lastPointerDown < lastActivationKey && void playUiSound("confirm");
  document.addEventListener("qz:favorites-changed", (e) => {
    if ((e as CustomEvent).detail?.isFav === true) confirmAfterKey();
  });
  document.addEventListener("qz:watchlist-changed", (e) => {
    if ((e as CustomEvent).detail?.onWatchlist === true) confirmAfterKey();
  });
  if (!isUiSoundsEnabled()) return;
  const preload = () => {
    const c = getAudioContext();
    if (c) void loadBuffer("nav", c).catch(() => {});
  };
  if ("requestIdleCallback" in window) window.requestIdleCallback(preload);
  else setTimeout(preload, 300);
  try {
    if (ctx?.state === "running" && !sessionStorage.getItem("qz_ui_launch_chimed")) {
      sessionStorage.setItem("qz_ui_launch_chimed", "1");
      void playUiSound("launch");
    }
  } catch {
    /* storage unavailable */
  }
}

/** Test hook. */
export function __resetSoundsForTests(): void {
  ctx = null;
  buffers.clear();
  tracked.clear();
  lastNav = 0;
  cancelSuspend();
}
