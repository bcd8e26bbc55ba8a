// Mono downmix of a player's sound through the shared audio context. A graph can only be built for
// a video whose source is a blob or this page's own origin; once built it stays with the video.
import { logger } from "../../lib/core/logger";
import { isMonoAudio, MONO_AUDIO_CHANGED_EVENT } from "../../lib/settings/settings";
import { getAudioContext, trackMediaElement } from "../../lib/ui/sounds";

interface Graph {
  source: MediaElementAudioSourceNode;
  gain: GainNode;
}

const graphs = new WeakMap<HTMLMediaElement, Graph>();
const warned = new WeakSet<HTMLMediaElement>();
let current: { getMediaElement(): HTMLMediaElement | null } | null = null;
let documentListener = false;

function setMono(gain: GainNode, mono: boolean): void {
  if (mono) {
    gain.channelCount = 1;
    gain.channelCountMode = "explicit";
    gain.channelInterpretation = "speakers";
  } else {
    gain.channelCount = 2;
    gain.channelCountMode = "max";
  }
}

function sameOriginOrBlob(src: string): boolean {
  if (src.startsWith("blob:")) return true;
  try {
    return new URL(src, location.href).origin === location.origin;
  } catch {
    return false;
  }
}

/** Applies the mono setting to a video; `src` is the address about to play, when known. */
export function applyMono(video: HTMLMediaElement | null, src?: string): void {
  if (!video) return;
  const mono = isMonoAudio();
  const address = src ?? video.currentSrc ?? video.src ?? "";
  const graph = graphs.get(video);
  if (graph) {
    setMono(graph.gain, mono);
    if (address && !sameOriginOrBlob(address) && !warned.has(video)) {
      warned.add(video);
      logger.warn(
        "[qz:audio-effects] mono graph is attached and this source is cross-origin - mono downmix is inactive for it. Turn mono audio off and reopen the player if audio is missing.",
      );
    }
    return;
  }
  if (!mono || !address || !sameOriginOrBlob(address)) return;
  const ctx = getAudioContext();
  if (!ctx) return;
  try {
    const source = ctx.createMediaElementSource(video);
    const gain = ctx.createGain();
    source.connect(gain);
    gain.connect(ctx.destination);
    trackMediaElement(video);
    setMono(gain, true);
    graphs.set(video, { source, gain });
  } catch (e) {
    logger.warn("[qz:audio-effects] mono graph failed:", e);
  }
}

export function bindMonoAudio(handle: { getMediaElement(): HTMLMediaElement | null }): () => void {
  current = handle;
  const video = handle.getMediaElement();
  const apply = () => applyMono(video);
  video?.addEventListener("loadedmetadata", apply);
  video?.addEventListener("playing", apply);
  if (!documentListener) {
    documentListener = true;
    document.addEventListener(MONO_AUDIO_CHANGED_EVENT, () => applyMono(current?.getMediaElement() ?? null));
  }
  return () => {
    if (current === handle) current = null;
    video?.removeEventListener("loadedmetadata", apply);
    video?.removeEventListener("playing", apply);
    const graph = video ? graphs.get(video) : undefined;
    if (graph && video) {
      try {
        graph.source.disconnect();
        graph.gain.disconnect();
      } catch {
        /* already disconnected */
      }
      graphs.delete(video);
    }
  };
}
