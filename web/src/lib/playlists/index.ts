// Playlist files: the M3U parser, the device store of playlist texts and custom playlists.
export { parseM3U, parseExtinf, isHlsPlaylistText, type M3UEntry, type M3UParseResult } from "./m3u";
export * as localContent from "./local-content";
export * as customPlaylist from "./custom";
export { readLocalM3UContent } from "./local-m3u";
