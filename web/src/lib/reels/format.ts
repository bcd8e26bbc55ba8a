// How a clip is drawn and linked: fit and layout from its size, the title's address at the clip's
// scene, and the compact like count.
import { titleHref } from "../../components/kit/links";
import { getActiveLocale } from "../i18n";
import type { ReelClip } from "./types";

export const FRAMED_MIN_RATIO = 1.6;
export const LIKES_SHOWN_FROM = 100;

export function reelObjectFit(clip: Pick<ReelClip, "width" | "height">): "contain" | "cover" {
  return clip.width && clip.height && clip.width > clip.height ? "contain" : "cover";
}

/** "full" when the size is unknown or the clip is tall (height ≥ 1.6 × width), else "framed". */
export function reelLayout(clip: Pick<ReelClip, "width" | "height">): "full" | "framed" {
  if (!clip.width || !clip.height) return "full";
  return clip.height >= FRAMED_MIN_RATIO * clip.width ? "full" : "framed";
}

/** The clip's aspect ratio as "w / h", 9:16 when unknown. */
export function reelAspect(clip: Pick<ReelClip, "width" | "height">): string {
  return clip.width && clip.height ? `${clip.width} / ${clip.height}` : "9 / 16";
}

export function reelTitleHref(title: ReelClip["title"]): string | null {
  if (!title) return null;
  const t = typeof title.startSeconds === "number" && title.startSeconds > 0 ? Math.floor(title.startSeconds) : null;
  if (title.kind === "series") {
    if (title.episodeId === null || title.episodeId === undefined || title.episodeId === "") return titleHref("series", title.id);
    return titleHref("series", title.id, { autoplay: true, episode: title.episodeId, t });
  }
  return titleHref("vod", title.id, { autoplay: true, t });
}

export function fmtCompactCount(n: number): string {
  try {
    return new Intl.NumberFormat(getActiveLocale(), { notation: "compact", maximumFractionDigits: 1 }).format(n);
  } catch {
    return String(n);
  }
}

export function showLikeCount(likes: unknown): likes is number {
  return typeof likes === "number" && likes >= LIKES_SHOWN_FROM;
}
