// The video elements of the feed: only the active clip and its two neighbours hold one, each an
// engine player mounted into the clip's media host. Moving on disposes what left the window at once
// (its element leaves the document before the engine finishes), so no more than three exist.
//
//   createReelMedia({onEvent}) -> {sync(wanted), get(id), active(id, play), all(), unloadAll()}
//   wanted: [{id, host, url, preload, poster}] for the clips that should hold a video now
import { mountPlayer, type PlayerHandle } from "../player/engine";
import { logger } from "../core/logger";

export const MEDIA_EVENTS = ["playing", "pause", "waiting", "stalled", "error", "loadedmetadata", "ended"] as const;

export interface WantedMedia {
  id: string;
  host: HTMLElement;
  url: string;
  preload: "auto" | "metadata";
  poster?: string | null;
  /** Where to start, in seconds (a reload after an error). */
  at?: number;
}

interface Slot {
  id: string;
  url: string;
  host: HTMLElement;
  handle: PlayerHandle | null;
  gone: boolean;
  at: number;
  listeners: [string, EventListener][];
}

export interface ReelMedia {
  sync(wanted: readonly WantedMedia[]): void;
  video(id: string): HTMLVideoElement | null;
  handle(id: string): PlayerHandle | null;
  /** Reloads a clip's video at a position (the first error of a clip). */
  reload(id: string, at: number): void;
  unloadAll(): void;
}

export function createReelMedia(options: { onEvent: (id: string, name: string, video: HTMLVideoElement) => void; onMounted: (id: string) => void }): ReelMedia {
  const slots = new Map<string, Slot>();

  function drop(slot: Slot): void {
    slot.gone = true;
    slots.delete(slot.id);
    const h = slot.handle;
    slot.handle = null;
    if (!h) return;
    const v = h.getMediaElement();
    for (const [name, fn] of slot.listeners) h.off(name, fn);
    try {
      v.pause();
      v.removeAttribute("src");
      v.load();
    } catch {
      /* already gone */
    }
    // The element leaves now; the engine's own teardown finishes on its own.
    h.el().remove();
    void h.dispose().catch((e) => logger.warn("[qz:reels] player dispose failed:", e));
  }

  async function mount(slot: Slot, w: WantedMedia): Promise<void> {
    const placeholder = document.createElement("div");
    placeholder.className = "reel__player";
    slot.host.replaceChildren(placeholder);
    try {
      const { handle } = await mountPlayer(placeholder, { autoplay: false, poster: w.poster ?? null });
      if (slot.gone) {
        handle.el().remove();
        void handle.dispose().catch(() => undefined);
        return;
      }
      slot.handle = handle;
      const v = handle.getMediaElement();
      v.preload = w.preload;
      // No `loop`: on this engine the element's own loop, after its first pass, comes round again
      // well before the end each time and at last stays at 0, "playing" but stopped. The page starts
      // a clip over on "ended" instead.
      v.setAttribute("data-reel-video", slot.id);
      for (const name of MEDIA_EVENTS) {
        const fn: EventListener = () => options.onEvent(slot.id, name, v);
        slot.listeners.push([name, fn]);
        handle.on(name, fn);
      }
      handle.src({ src: w.url, type: "video/mp4", isLive: false, startTimeSeconds: slot.at > 0 ? slot.at : undefined });
      options.onMounted(slot.id);
    } catch (e) {
      logger.warn("[qz:reels] player mount failed:", e);
      if (!slot.gone) options.onEvent(slot.id, "error", document.createElement("video"));
    }
  }

  return {
    sync(wanted) {
      const keep = new Set(wanted.map((w) => w.id));
      for (const slot of [...slots.values()]) if (!keep.has(slot.id)) drop(slot);
      for (const w of wanted) {
        const have = slots.get(w.id);
        if (have && have.host === w.host && have.url === w.url) {
          const v = have.handle?.getMediaElement();
          if (v && v.preload !== w.preload) v.preload = w.preload;
          continue;
        }
        if (have) drop(have);
        const slot: Slot = { id: w.id, url: w.url, host: w.host, handle: null, gone: false, at: w.at ?? 0, listeners: [] };
        slots.set(w.id, slot);
        void mount(slot, w);
      }
    },
    video: (id) => slots.get(id)?.handle?.getMediaElement() ?? null,
    handle: (id) => slots.get(id)?.handle ?? null,
    reload(id, at) {
      const slot = slots.get(id);
      if (!slot) return;
      const w: WantedMedia = { id, host: slot.host, url: slot.url, preload: "auto", at };
      drop(slot);
      const fresh: Slot = { id, url: w.url, host: w.host, handle: null, gone: false, at, listeners: [] };
      slots.set(id, fresh);
      void mount(fresh, w);
    },
    unloadAll() {
      for (const slot of [...slots.values()]) drop(slot);
    },
  };
}
