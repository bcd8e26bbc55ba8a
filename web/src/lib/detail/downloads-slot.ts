// Where the offline downloads plug into the detail pages. The downloads client registers itself
// here; until it does, the pages show no download button, play no local copy and hold nothing.
export type DownloadKind = "vod" | "episode";

export interface DetailDownloads {
  supported(): boolean;
  /** The loopback address of a finished download of this title, or null. */
  localPlaybackUrl(playlistId: string, kind: DownloadKind, contentId: string): Promise<string | null>;
  /** A finished download of an episode (its subtitle, season and number), or null. */
  finishedEpisode(playlistId: string, contentId: string): { subtitle?: string; season?: number; episodeNum?: number } | null;
  holdForPlayback(seconds?: number): void;
  releaseHold(): void;
  /** Paints and wires a film's button ("#movie-detail-download"); returns its teardown. */
  mountFilmButton(button: HTMLElement, film: { playlistId: string; id: string; name: string; logo: string | null; categoryName?: string | null; url: () => Promise<string> }): () => void;
  /** Paints and wires an episode's button and the season button of the series page. */
  mountEpisodeButton(button: HTMLElement, episode: DetailEpisode): () => void;
  mountSeasonButton(button: HTMLElement, season: { number: number; episodes: DetailEpisode[]; others: DetailEpisode[] }): () => void;
}

/** An episode as its download needs it. */
export interface DetailEpisode {
  playlistId: string;
  seriesId: string;
  seriesName: string;
  logo: string | null;
  id: string;
  title: string;
  season: number;
  episodeNum: number;
  categoryName?: string | null;
  ageRating?: string | null;
  url: () => Promise<string>;
}

let impl: DetailDownloads | null = null;

export function registerDetailDownloads(d: DetailDownloads | null): void {
  impl = d;
}

/** The downloads client when it is present and usable here, else null. */
export function detailDownloads(): DetailDownloads | null {
  return impl?.supported() ? impl : null;
}
