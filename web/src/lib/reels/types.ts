// The clip record of the reels feed and the watch statistics reported per clip.
import type { ReelSubtitle } from "./cues";

export interface ReelTitle {
  id: number | string;
  kind: "vod" | "series";
  name?: string;
  episodeId?: number | string | null;
  startSeconds?: number | null;
}

export interface ReelClip {
  id: number | string;
  url: string;
  poster?: string | null;
  width?: number | null;
  height?: number | null;
  caption?: string | null;
  likes?: number | null;
  liked?: boolean;
  subtitles?: ReelSubtitle[];
  title?: ReelTitle;
}

export interface FeedPage {
  items: ReelClip[];
  nextCursor: string | null;
}

export interface WatchStats {
  watchedMs: number;
  durationMs?: number;
  loops: number;
  completed: boolean;
  profileId?: string;
}
