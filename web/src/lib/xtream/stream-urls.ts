// Stream addresses of the Xtream service: "/live/", "/movie/" and "/series/" with the account in
// the path. For the operator's server the candidate already carries "app" and the playback token.
import { playbackBase, stripTrailingSlashes } from "../accounts/urls";
import type { Credentials } from "./candidates";
import { isObj } from "../core/values";

type Obj = Record<string, unknown>;
const enc = (v: unknown) => encodeURIComponent(String(v ?? ""));
/** An extension without leading dots, lower case; "mp4" when nothing is left. */
export function cleanExtension(ext: unknown): string {
  const e = String(ext ?? "").replace(/^\.+/, "").toLowerCase();
  return e || "mp4";
}

function hasAccount(c: Partial<Credentials> | null | undefined): c is Credentials {
  return !!c && !!c.host && !!c.user && !!c.pass;
}

/** A live channel: ".ts" for the "ts" container, else ".m3u8". */
export function xtreamLiveUrl(creds: Credentials, streamId: string | number): string {
  const ext = creds.liveContainer === "ts" ? "ts" : "m3u8";
  return `${playbackBase(creds)}/live/${enc(creds.user)}/${enc(creds.pass)}/${enc(streamId)}.${ext}`;
}

/** A film from its details ({info, movieData}); "" when no address can be made. */
export function xtreamMovieUrl(creds: Credentials | null, streamId: string | number, details?: { info?: Obj; movieData?: Obj } | null): string {
  const movieData = isObj(details?.movieData) ? details!.movieData! : {};
  const info = isObj(details?.info) ? details!.info! : {};
  const direct = typeof movieData.stream_url === "string" ? movieData.stream_url.trim() : "";
  if (/^https?:\/\//i.test(direct)) return direct;
  const base = creds ? playbackBase(creds) : "";
  if (direct) return `${stripTrailingSlashes(base)}/${direct.replace(/^\/+/, "")}`;
  if (!hasAccount(creds)) return "";
  const ext = cleanExtension(movieData.container_extension || info.container_extension);
  return `${base}/movie/${enc(creds.user)}/${enc(creds.pass)}/${enc(streamId)}.${ext}`;
}

/** An episode: its own http(s) address, else "/series/…/<episode id>.<ext>"; "" without an account. */
export function xtreamEpisodeUrl(creds: Credentials | null, episode: Obj): string {
  const direct = typeof episode.direct_source === "string" && episode.direct_source.trim()
    ? episode.direct_source.trim()
    : typeof episode.stream_url === "string" && episode.stream_url.trim()
      ? episode.stream_url.trim()
      : "";
  // A provider's own address plays only when it is http(s); anything else takes the built address.
  if (/^https?:\/\//i.test(direct)) return direct;
  if (!hasAccount(creds)) return "";
  const ext = cleanExtension(episode.container_extension);
  return `${playbackBase(creds)}/series/${enc(creds.user)}/${enc(creds.pass)}/${enc(episode.id)}.${ext}`;
}
