// The credential record the loaders and the player use, made from a playlist entry.
import { getMirrorPin, xtreamCandidatesFor, type Credentials } from "../xtream/candidates";
import { getActiveEntrySync, loadDocument, type PlaylistEntry } from "./playlist-doc";
import { playbackBase, sanitizeLiveContainer } from "./urls";

export type { Credentials } from "../xtream/candidates";
export { playbackBase } from "./urls";

export const LOCAL_M3U_SCHEME = "qz-local://";
export const CUSTOM_PLAYLIST_SCHEME = "qz-custom://";

const EMPTY = (): Credentials => ({ host: "", port: "", user: "", pass: "", liveContainer: "m3u8", playbackHost: "" });

export function entryToCreds(entry: PlaylistEntry | null | undefined): Credentials {
  if (!entry) return EMPTY();
  if (entry.type === "m3u") return { ...EMPTY(), host: typeof entry.url === "string" ? entry.url : "" };
  if (entry.type === "local-m3u") return { ...EMPTY(), host: LOCAL_M3U_SCHEME + entry._id };
  if (entry.type === "custom") return { ...EMPTY(), host: CUSTOM_PLAYLIST_SCHEME + entry._id };
  if (entry.type !== "xtream") return EMPTY();
  const candidates = xtreamCandidatesFor(entry);
  if (candidates.length) return candidates[Math.min(getMirrorPin(entry._id), candidates.length - 1)];
  return {
    host: entry.serverUrl ?? "",
    port: "",
    user: entry.username ?? "",
    pass: entry.password ?? "",
    liveContainer: sanitizeLiveContainer(entry.liveContainer),
    playbackHost: typeof entry.playbackUrl === "string" ? entry.playbackUrl : "",
  };
}

/** The credential record of the selected entry. */
export async function loadCreds(): Promise<Credentials> {
  await loadDocument();
  return entryToCreds(getActiveEntrySync());
}

const preconnected = new Set<string>();

/** Once per origin and page, a preconnect hint for the stream host. */
export function preconnectPlaybackHost(creds: Credentials | null | undefined): void {
  if (typeof document === "undefined") return;
  let origin: string;
  try {
    origin = new URL(playbackBase(creds)).origin;
  } catch {
    return;
  }
  if (!origin || origin === "null" || preconnected.has(origin)) return;
  preconnected.add(origin);
  const link = document.createElement("link");
  link.rel = "preconnect";
  link.href = origin;
  document.head.appendChild(link);
}

export function isLocalM3UHost(host: unknown): boolean {
  return typeof host === "string" && host.startsWith(LOCAL_M3U_SCHEME);
}

export function isCustomHost(host: unknown): boolean {
  return typeof host === "string" && host.startsWith(CUSTOM_PLAYLIST_SCHEME);
}

/** Local files, custom playlists, and plain http(s) addresses without an account are M3U sources. */
export function isLikelyM3USource(host: unknown, user: unknown, pass: unknown): boolean {
  if (isLocalM3UHost(host) || isCustomHost(host)) return true;
  return typeof host === "string" && /^https?:\/\//i.test(host) && !user && !pass;
}
