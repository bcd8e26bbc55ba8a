// What kind of stream an address is: by its text and media type, by one tiny ranged request per
// origin when the text says nothing, and whether a failing ".ts" address really serves HLS.
import { providerFetch } from "../core/net";
import { logger } from "../core/logger";

export type StreamKind = "hls" | "dash" | "ts" | "native" | "unknown";

export const PROBE_TIMEOUT_MS = 4_000;

const NATIVE_EXTENSIONS = "mp4|m4v|mkv|webm|mov|avi|m4a|mp3|aac|flac|ogg";

export function classifyStreamUrl(url: string, type?: string | null): StreamKind {
  const text = String(url ?? "");
  const ends = (ext: string) => new RegExp(`\\.(?:${ext})(?:\\?|$)`, "i").test(text);
  if (ends("m3u8")) return "hls";
  if (ends("mpd")) return "dash";
  if (ends("ts")) return "ts";
  if (ends(NATIVE_EXTENSIONS)) return "native";
  const t = String(type ?? "").toLowerCase();
  if (t.includes("dash+xml")) return "dash";
  if (t === "video/mp2t" || t === "video/mpeg") return "ts";
  if (t.startsWith("video/") || t.startsWith("audio/")) return "native";
  return "unknown";
}

export function isDashSource(drm: { manifestType?: string | null } | null | undefined, url: string, type?: string | null): boolean {
  const m = String(drm?.manifestType ?? "").toLowerCase();
  return m === "mpd" || m === "dash" || classifyStreamUrl(url, type) === "dash";
}

export const IS_MACOS: boolean = (() => {
  if (typeof navigator === "undefined") return false;
  return /Mac/.test(navigator.platform ?? "") || /macintosh|mac os x/i.test(navigator.userAgent ?? "");
})();

const sniffCache = new Map<string, Exclude<StreamKind, "unknown">>();
const knownHls = new Set<string>();
const knownNotHls = new Set<string>();

function timed(): { signal: AbortSignal; done: () => void } {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(new DOMException("probe timed out", "TimeoutError")), PROBE_TIMEOUT_MS);
  return { signal: ctrl.signal, done: () => clearTimeout(timer) };
}

function cancelBody(res: Response): void {
  try {
    void res.body?.cancel().catch(() => undefined);
  } catch {
    /* already read or locked */
  }
}

/** The kind of an address the text does not classify: one "bytes=0-0" request per origin. */
export async function sniffStreamKind(url: string): Promise<Exclude<StreamKind, "unknown">> {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return "hls";
  }
  const path = u.pathname.toLowerCase();
  if (path.endsWith(".m3u") || path.endsWith(".m3u8")) return "hls";
  if (path.endsWith(".mpd")) return "dash";
  const cached = sniffCache.get(u.origin);
  if (cached) return cached;
  const t = timed();
  try {
    const res = await providerFetch(url, { headers: { Range: "bytes=0-0" }, signal: t.signal });
    const type = (res.headers.get("content-type") ?? "").toLowerCase();
    let kind: Exclude<StreamKind, "unknown"> = "hls";
    if (type.includes("dash+xml") || /\.mpd(?:[?#]|$)/i.test(res.url || "")) kind = "dash";
    else if (type.includes("mp2t") || type.includes("mpeg-ts") || type.includes("mpegts")) kind = "ts";
    else if (type.startsWith("video/") || type.startsWith("audio/")) kind = "native";
    cancelBody(res);
    sniffCache.set(u.origin, kind);
    return kind;
  } catch {
    return "hls";
  } finally {
    t.done();
  }
}

export function isKnownHls(url: string): boolean {
  return knownHls.has(url);
}

type ProbeAnswer = "hls" | "not-hls" | "inconclusive";

async function probeOnce(url: string): Promise<ProbeAnswer> {
  const t = timed();
  try {
    const res = await providerFetch(url, { headers: { Range: "bytes=0-511" }, signal: t.signal });
    if ((res.headers.get("content-type") ?? "").toLowerCase().includes("mpegurl")) {
      cancelBody(res);
      return "hls";
    }
    const reader = res.body?.getReader();
    if (!reader) return "inconclusive";
    const bytes: number[] = [];
    while (bytes.length < 64) {
      const { value, done } = await reader.read();
      if (done || !value) break;
      for (const b of value) {
        if (bytes.length >= 64) break;
        bytes.push(b);
      }
    }
    void reader.cancel().catch(() => undefined);
    if (!bytes.length) return "inconclusive";
    const text = new TextDecoder().decode(new Uint8Array(bytes));
    return /^\uFEFF?\s*#EXTM3U/.test(text) ? "hls" : "not-hls";
  } catch {
    return "inconclusive";
  } finally {
    t.done();
  }
}

/** Whether a ".ts" address that failed in mpegts.js answers with an HLS playlist. */
export async function probeTsServesHls(url: string, stillCurrent: () => boolean): Promise<"hls" | "error"> {
  if (!stillCurrent() || knownNotHls.has(url)) return "error";
  if (knownHls.has(url)) return "hls";
  const answer = await probeOnce(url);
  if (!stillCurrent()) return "error";
  if (answer === "hls") {
    knownHls.add(url);
    return "hls";
  }
  if (answer === "not-hls") knownNotHls.add(url);
  else logger.info("[qz:player] .ts probe was inconclusive for", url);
  return "error";
}

/** Test hook. */
export function __resetProbeForTests(): void {
  sniffCache.clear();
  knownHls.clear();
  knownNotHls.clear();
}
