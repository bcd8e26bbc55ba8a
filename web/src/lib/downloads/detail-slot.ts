// Plugs the downloads into the film and series pages: their buttons, the local copy a title plays
// first, and the hold on downloads while something streams. Imported by those two pages.
import { registerDetailDownloads, type DetailDownloads } from "../detail/downloads-slot";
import { downloadsSupported, holdDownloadsForPlayback, localPlaybackUrl, releaseDownloadHold } from "./client";
import { mountEpisodeButton, mountFilmButton, mountSeasonButton } from "./detail";
import { getDownload } from "./records";

/** Whole numbers from a record's text fields; undefined when not numeric. */
const num = (v: string | null) => (v !== null && v.trim() !== "" && Number.isFinite(Number(v)) ? Number(v) : undefined);

export const detailSlot: DetailDownloads = {
  supported: downloadsSupported,
  localPlaybackUrl,
  finishedEpisode(playlistId, contentId) {
    const rec = getDownload(playlistId, "episode", contentId);
    if (rec?.state !== "done") return null;
    return { subtitle: rec.subtitle ?? undefined, season: num(rec.season), episodeNum: num(rec.episodeNum) };
  },
  holdForPlayback: (seconds) => void holdDownloadsForPlayback(seconds),
  releaseHold: () => void releaseDownloadHold(),
  mountFilmButton,
  mountEpisodeButton,
  mountSeasonButton,
};

registerDetailDownloads(detailSlot);
