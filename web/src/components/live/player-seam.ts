// Everything the live-TV page takes from the player: mounting, the audio proxy client, the codec
// and failure rules, and the display-mode and picture-in-picture controls. One file, so the page
// reads the player in one place.
import type { PlayerLike } from "../../lib/live/tuning/ports";

export interface MountOptionsLike {
  autoplay?: boolean;
  poster?: string;
  streamInfo?: boolean;
  fullscreenOnRotate?: boolean;
  onCycleVideoScale?: () => string;
}

export async function mountPlayer(_element: HTMLElement, _options: MountOptionsLike): Promise<{ handle: PlayerLike } | null> {
  return null;
}

export function preloadPlayerEngine(): void {}

export const isAudioTranscodeAvailable = async (): Promise<boolean> => false;
export const recheckAudioTranscode = async (): Promise<boolean> => false;
export const registerAudioTranscode = async (_url: string, _ua?: string | null): Promise<{ sessionId: string; localUrl: string } | null> => null;
export const unregisterAudioTranscode = async (_id?: string): Promise<void> => {};
export const onAudioProxyError = (_cb: (p: { sessionId: string; detail: string }) => void): (() => void) => () => {};

export const addAudioFixChannel = (_pl: string, _id: string | number): void => {};
export const removeAudioFixChannel = (_pl: string, _id: string | number): void => {};
export const isAudioFixChannel = (_pl: string, _id: string | number): boolean => false;

export function classifyStartFailure(r: { videoCodec?: string | null; audioCodec?: string | null; errorDetail?: string | null }): {
  kind: "audio" | "hevc" | "codec" | "unknown";
  codec: string | null;
} {
  return { kind: "unknown", codec: r.videoCodec ?? null };
}
export const looksHevcByName = (name: unknown): boolean => typeof name === "string" && /(?:\bhevc\b|\bhvec\b|\bh\.?\s?265\b|\bx\.?265\b)/i.test(name);
export { isHevcSupported } from "../../lib/live/diagnostics/codecs";
export const isSuspectAudioCodec = (_c: unknown): boolean => false;
export const audioCodecLabel = (c: unknown): string => (typeof c === "string" && c.trim() ? c.trim() : "?");
export const isDroppedFrameFailure = (total: number, dropped: number): boolean => total >= 50 && dropped >= 0 && dropped / total >= 0.9;
export const denyReasonOf = (_text: unknown): string | null => null;
export const denialMessageFor = (_text: unknown): { key: string; retry: boolean } | null => null;
export const CONNECTION_LIMIT_EVENT = "qz:connection-limit";
export const PLAY_TOKEN_EXPIRED_EVENT = "qz:play-token-expired";

export function keepPlayerControlsActive(_handle: unknown): () => void {
  return () => {};
}
export function attachVideoScale(_getContainer: () => HTMLElement | null): { apply(mode: string): void; dispose(): void } {
  return { apply: () => {}, dispose: () => {} };
}
export async function openVideoScaleDialog(_o: { currentMode: string; onPreview?: (mode: string) => void }): Promise<{ mode: string; applyToAll: boolean } | null> {
  return null;
}
export function togglePictureInPicture(_handle: unknown): void {}
export function pictureInPicturePossible(): boolean {
  return false;
}
