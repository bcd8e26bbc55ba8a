// Picture-in-picture of a player's video, where the engine offers it (not on WebKitGTK).
import { logger } from "../../lib/core/logger";

type PipVideo = HTMLVideoElement & { disablePictureInPicture?: boolean; requestPictureInPicture?: () => Promise<unknown> };

export function pictureInPictureAvailable(video: HTMLVideoElement | null): boolean {
  const d = document as Document & { pictureInPictureEnabled?: boolean };
  const v = video as PipVideo | null;
  return !!v && !!d.pictureInPictureEnabled && typeof v.requestPictureInPicture === "function" && !v.disablePictureInPicture;
}

export async function togglePictureInPicture(handle: { getMediaElement(): HTMLVideoElement | null }): Promise<void> {
  const video = handle.getMediaElement() as PipVideo | null;
  if (!video || !pictureInPictureAvailable(video)) return;
  const d = document as Document & { pictureInPictureElement?: Element | null; exitPictureInPicture?: () => Promise<void> };
  try {
    if (d.pictureInPictureElement === video) {
      await d.exitPictureInPicture?.();
      return;
    }
    if (video.readyState < 2) await video.play().catch(() => undefined);
    await video.requestPictureInPicture!();
  } catch (e) {
    logger.warn("[qz:pip] picture-in-picture toggle failed:", e);
  }
}
