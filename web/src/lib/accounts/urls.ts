// Address helpers shared by the playlist entries, the Xtream client and the stream addresses.

export const LIVE_CONTAINER_DEFAULT = "m3u8";
export const LIVE_CONTAINER_VALUES = ["m3u8", "ts"] as const;
export type LiveContainer = (typeof LIVE_CONTAINER_VALUES)[number];

export function sanitizeLiveContainer(value: unknown): LiveContainer {
  return value === "ts" ? "ts" : "m3u8";
}

export function stripTrailingSlashes(s: string): string {
  return s.replace(/\/+$/, "");
}

const HAS_SCHEME = /^https?:\/\//i;
const ENDS_IN_PORT = /:\d+$/;

/** Appends ":port" unless the host part (up to the first slash after the scheme) already has one. */
function withPort(base: string, port: string): string {
  if (!port) return base;
  const scheme = /^[a-z]+:\/\//i.exec(base)?.[0] ?? "";
  const rest = base.slice(scheme.length);
  const slash = rest.indexOf("/");
  const host = slash >= 0 ? rest.slice(0, slash) : rest;
  if (ENDS_IN_PORT.test(host)) return base;
  return slash >= 0 ? `${scheme}${host}:${port}${rest.slice(slash)}` : `${base}:${port}`;
}

/** The base address of a host and port: "http://" added when no scheme, slashes cut, port added. */
export function fmtBase(host: unknown, port?: unknown): string {
  let h = typeof host === "string" ? host.trim() : "";
  if (!h) return "";
  if (!HAS_SCHEME.test(h)) h = `http://${h}`;
  h = stripTrailingSlashes(h);
  const p = port === undefined || port === null ? "" : String(port).trim();
  return withPort(h, p);
}

/** The value resolved against the page address when it is an http(s) address, else "". */
export function safeHttpUrl(value: unknown): string {
  if (typeof value !== "string" || !value.trim()) return "";
  try {
    const base = typeof location !== "undefined" ? location.href : undefined;
    const u = base ? new URL(value.trim(), base) : new URL(value.trim());
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : "";
  } catch {
    return "";
  }
}

/** The playback host of an account's server information: scheme, no trailing slash, port. */
export function serverInfoPlaybackUrl(info: unknown): string {
  if (!info || typeof info !== "object") return "";
  const si = info as Record<string, unknown>;
  let url = typeof si.url === "string" ? si.url.trim() : "";
  if (!url) return "";
  if (!HAS_SCHEME.test(url)) {
    const proto = typeof si.server_protocol === "string" ? si.server_protocol.trim().toLowerCase() : "";
    url = `${proto === "https" ? "https://" : "http://"}${url}`;
  }
  url = stripTrailingSlashes(url);
  const port = si.port === undefined || si.port === null ? "" : String(si.port).trim();
  return withPort(url, port);
}

/** The base of stream addresses: the playback host when set (no port), else host and port. */
export function playbackBase(creds: { host?: string; port?: string; playbackHost?: string } | null | undefined): string {
  if (!creds) return "";
  if (creds.playbackHost) return fmtBase(creds.playbackHost);
  return fmtBase(creds.host, creds.port);
}
