// The stream test: one address probed in stages (endpoint, HLS playlist or DASH manifest, first
// segment, the browser engine's own access) and summed up in one verdict. Credentials carried in
// the address are sent only to the stream's own origin: a variant or segment on another host is
// asked for without them.
import { providerFetch } from "../../core/net";
import { splitUrlCredentials } from "../../core/url-credentials";
import { findHevcCodec, isHevcSupported } from "../../player/codec-rules";

export const REQUEST_LIMIT_MS = 12_000;
const CLEARKEY_SYSTEM_ID = "1077efec-c0b2-4d02-ace3-3c1e52e2fb4b";

export interface EndpointProbe {
  ok: boolean;
  status: number;
  statusText?: string;
  contentType?: string | null;
  contentLength?: number | null;
  acao?: string | null;
  finalUrl?: string;
  latencyMs: number;
  method: "HEAD" | "GET (range)" | "HEAD+GET";
  fallback?: string;
  headStatus?: number;
  error?: string;
}

export interface Variant {
  bandwidth: number | null;
  resolution: string | null;
  codecs: string | null;
}

export type PlaylistStage =
  | {
      ok: boolean;
      status: number;
      latencyMs: number;
      bytes: number;
      isMaster: boolean;
      variantCount: number;
      segmentCount: number;
      targetDuration: number | null;
      totalDuration: number;
      topVariant: Variant | null;
      descendedVariant: { url: string; segmentCount: number; targetDuration: number | null } | { url: string; error: string } | null;
    }
  | { ok: false; error: string };

export type DashStage =
  | { ok: boolean; status: number; latencyMs: number; bytes: number; videoCodecs: string[]; hevc: boolean; encrypted: boolean; clearKey: boolean }
  | { ok: false; error: string };

export type FirstSegment = EndpointProbe & { url: string; declaredDuration: number };

export type WebviewProbe =
  | { ok: boolean; status: number; acao: string | null; finalUrl: string; latencyMs: number; target: string; segmentOriginDiffers?: string }
  | { ok: false; blocked: true; latencyMs: number; error: string; target: string }
  | { skipped: true; target: string };

export interface StreamReport {
  url: string;
  startedAt: number;
  finishedAt: number | null;
  appOrigin: string;
  secureContext: boolean;
  mixedContent: boolean;
  nonHttp: boolean;
  scheme: string;
  head: EndpointProbe | null;
  dash: DashStage | null;
  playlist: PlaylistStage | null;
  firstSegment: FirstSegment | null;
  webviewProbe: WebviewProbe | null;
  error: string;
}

/** The outside the test talks to; tests replace it. */
export const streamTestDeps = {
  fetch: (url: string, init: RequestInit): Promise<Response> => providerFetch(url, init),
  browserFetch: (url: string, init: RequestInit): Promise<Response> => fetch(url, init),
  now: (): number => Date.now(),
};

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return "";
  }
}

/** An address resolved against another, without user information. */
function resolve(ref: string, base: string): string {
  const u = new URL(ref, base);
  u.username = "";
  u.password = "";
  return u.href;
}

interface Target {
  /** The address without credentials. */
  url: string;
  origin: string;
  authorization: string | null;
}

/** A request with the time limit; the stream's credentials only for its own origin. */
async function request(target: Target, url: string, label: string, init: RequestInit, browser = false): Promise<Response> {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), REQUEST_LIMIT_MS);
  const headers = new Headers(init.headers);
  if (!browser && target.authorization && originOf(url) === target.origin) headers.set("Authorization", target.authorization);
  try {
    const run = browser ? streamTestDeps.browserFetch : streamTestDeps.fetch;
    return await run(url, { ...init, headers, signal: ctrl.signal });
  } catch (e) {
    if (ctrl.signal.aborted) throw new Error(`${label} timed out after ${REQUEST_LIMIT_MS}ms`);
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

async function readText(res: Response): Promise<string> {
  return res.text();
}

function cancelBody(res: Response): void {
  res.body?.cancel().catch(() => undefined);
}

function lengthOf(res: Response): number | null {
  const len = Number(res.headers.get("content-length"));
  if (res.headers.get("content-length") !== null && Number.isFinite(len)) return len;
  const range = /\/(\d+)\s*$/.exec(res.headers.get("content-range") ?? "");
  return range ? Number(range[1]) : null;
}

function probeOf(res: Response, method: EndpointProbe["method"], latencyMs: number): EndpointProbe {
  return {
    ok: res.ok || res.status === 206,
    status: res.status,
    statusText: res.statusText,
    contentType: res.headers.get("content-type"),
    contentLength: lengthOf(res),
    acao: res.headers.get("access-control-allow-origin"),
    finalUrl: res.url || undefined,
    latencyMs,
    method,
  };
}

/** HEAD; when it fails or is refused, a one-byte ranged GET. */
async function probeEndpoint(target: Target, url: string): Promise<EndpointProbe> {
  const t0 = streamTestDeps.now();
  let headError: string | undefined;
  let headStatus: number | undefined;
  try {
    const res = await request(target, url, "HEAD", { method: "HEAD" });
    cancelBody(res);
    const probe = probeOf(res, "HEAD", streamTestDeps.now() - t0);
    if (probe.ok) return probe;
    headStatus = res.status;
  } catch (e) {
    headError = messageOf(e);
  }
  const t1 = streamTestDeps.now();
  try {
    const res = await request(target, url, "GET", { method: "GET", headers: { Range: "bytes=0-0" } });
    cancelBody(res);
    const probe = probeOf(res, "GET (range)", streamTestDeps.now() - t1);
    return headError !== undefined ? { ...probe, fallback: headError } : { ...probe, headStatus };
  } catch (e) {
    return {
      ok: false,
      status: headStatus ?? 0,
      latencyMs: streamTestDeps.now() - t0,
      method: headStatus !== undefined ? "HEAD+GET" : "HEAD",
      error: messageOf(e),
    };
  }
}

const pathOf = (url: string) => url.split(/[?#]/, 1)[0].toLowerCase();

interface ParsedPlaylist {
  isMaster: boolean;
  targetDuration: number | null;
  totalDuration: number;
  variants: (Variant & { url: string })[];
  segments: { url: string; duration: number }[];
}

function attr(line: string, name: string): string | null {
  const m = new RegExp(`(?:^|,)${name}=("([^"]*)"|[^,]*)`, "i").exec(line);
  if (!m) return null;
  return m[2] ?? m[1];
}

export function parseHlsPlaylist(text: string): ParsedPlaylist {
  const out: ParsedPlaylist = { isMaster: /^#EXT-X-STREAM-INF/im.test(text), targetDuration: null, totalDuration: 0, variants: [], segments: [] };
  let pendingVariant: Variant | null = null;
  let pendingDuration = 0;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    const upper = line.toUpperCase();
    if (upper.startsWith("#EXT-X-TARGETDURATION:")) {
      const n = Number(line.slice(22));
      out.targetDuration = Number.isFinite(n) ? n : null;
    } else if (upper.startsWith("#EXTINF:")) {
      const n = parseFloat(line.slice(8));
      pendingDuration = Number.isFinite(n) ? n : 0;
      out.totalDuration += pendingDuration;
    } else if (upper.startsWith("#EXT-X-STREAM-INF:")) {
      const rest = line.slice(18);
      const bw = Number(attr(rest, "BANDWIDTH"));
      pendingVariant = { bandwidth: Number.isFinite(bw) ? bw : null, resolution: attr(rest, "RESOLUTION"), codecs: attr(rest, "CODECS") };
    } else if (line.startsWith("#")) {
      continue;
    } else if (out.isMaster && pendingVariant) {
      out.variants.push({ ...pendingVariant, url: line });
      pendingVariant = null;
    } else {
      out.segments.push({ url: line, duration: pendingDuration });
      pendingDuration = 0;
    }
  }
  return out;
}

async function fetchPlaylist(target: Target, url: string, label: string): Promise<{ res: Response; text: string; latencyMs: number }> {
  const t0 = streamTestDeps.now();
  const res = await request(target, url, label, { method: "GET" });
  const text = await readText(res);
  return { res, text, latencyMs: streamTestDeps.now() - t0 };
}

async function hlsStage(target: Target, report: StreamReport): Promise<{ segment: { url: string; duration: number } | null }> {
  try {
    const { res, text, latencyMs } = await fetchPlaylist(target, target.url, "Playlist GET");
    const parsed = parseHlsPlaylist(text);
    const stage: Extract<PlaylistStage, { isMaster: boolean }> = {
      ok: res.ok,
      status: res.status,
      latencyMs,
      bytes: text.length,
      isMaster: parsed.isMaster,
      variantCount: parsed.variants.length,
      segmentCount: parsed.segments.length,
      targetDuration: parsed.targetDuration,
      totalDuration: parsed.totalDuration,
      topVariant: parsed.variants[0] ? { bandwidth: parsed.variants[0].bandwidth, resolution: parsed.variants[0].resolution, codecs: parsed.variants[0].codecs } : null,
      descendedVariant: null,
    };
    report.playlist = stage;
    if (!res.ok) return { segment: null };
    if (!parsed.isMaster) {
      const first = parsed.segments[0];
      return { segment: first ? { url: resolve(first.url, target.url), duration: first.duration } : null };
    }
    const first = parsed.variants[0];
    if (!first) return { segment: null };
    const variantUrl = resolve(first.url, target.url);
    try {
      const v = await fetchPlaylist(target, variantUrl, "Variant GET");
      if (!v.res.ok) {
        stage.descendedVariant = { url: variantUrl, error: `HTTP ${v.res.status}` };
        return { segment: null };
      }
      const media = parseHlsPlaylist(v.text);
      stage.descendedVariant = { url: variantUrl, segmentCount: media.segments.length, targetDuration: media.targetDuration };
      const seg = media.segments[0];
      return { segment: seg ? { url: resolve(seg.url, variantUrl), duration: seg.duration } : null };
    } catch (e) {
      stage.descendedVariant = { url: variantUrl, error: messageOf(e) };
      return { segment: null };
    }
  } catch (e) {
    report.playlist = { ok: false, error: messageOf(e) };
    return { segment: null };
  }
}

async function dashStage(target: Target, report: StreamReport): Promise<void> {
  try {
    const { res, text, latencyMs } = await fetchPlaylist(target, target.url, "Manifest GET");
    const codecs = [...text.matchAll(/codecs="([^"]*)"/gi)].map((m) => m[1]);
    report.dash = {
      ok: res.ok,
      status: res.status,
      latencyMs,
      bytes: text.length,
      videoCodecs: codecs,
      hevc: codecs.some((c) => findHevcCodec(c) !== null),
      encrypted: /<ContentProtection/i.test(text),
      clearKey: /clearkey/i.test(text) || text.toLowerCase().includes(CLEARKEY_SYSTEM_ID),
    };
  } catch (e) {
    report.dash = { ok: false, error: messageOf(e) };
  }
}

async function webviewStage(target: Target, report: StreamReport, hadCredentials: boolean): Promise<void> {
  if (hadCredentials) {
    report.webviewProbe = { skipped: true, target: target.url };
    return;
  }
  const t0 = streamTestDeps.now();
  try {
    const res = await request(target, target.url, "WebView GET", { method: "GET", mode: "cors" }, true);
    cancelBody(res);
    const probe: Extract<WebviewProbe, { status: number }> = {
      ok: res.ok || res.status === 206,
      status: res.status,
      acao: res.headers.get("access-control-allow-origin"),
      finalUrl: res.url || target.url,
      latencyMs: streamTestDeps.now() - t0,
      target: target.url,
    };
    const segment = report.firstSegment?.url;
    if (segment && originOf(segment) !== target.origin) probe.segmentOriginDiffers = originOf(segment);
    report.webviewProbe = probe;
  } catch (e) {
    report.webviewProbe = { ok: false, blocked: true, latencyMs: streamTestDeps.now() - t0, error: messageOf(e), target: target.url };
  }
}

/** Loopback hosts are trustworthy: a secure page may fetch them over plain http. */
function isLoopbackHost(url: string): boolean {
  try {
    const h = new URL(url).hostname.replace(/^\[|\]$/g, "");
    return h === "localhost" || h.endsWith(".localhost") || h === "::1" || /^127\.\d+\.\d+\.\d+$/.test(h);
  } catch {
    return false;
  }
}

function pageFacts(): { appOrigin: string; secureContext: boolean } {
  if (typeof window === "undefined") return { appOrigin: "", secureContext: false };
  const appOrigin = window.location?.origin ?? "";
  return { appOrigin, secureContext: window.isSecureContext ?? appOrigin.startsWith("https:") };
}

export async function diagnoseStream(address: string, onProgress?: (report: StreamReport) => void): Promise<StreamReport> {
  const { appOrigin, secureContext } = pageFacts();
  const scheme = (/^([a-z][a-z0-9+.-]*):/i.exec(address)?.[1] ?? "").toLowerCase();
  const report: StreamReport = {
    url: address,
    startedAt: streamTestDeps.now(),
    finishedAt: null,
    appOrigin,
    secureContext,
    mixedContent: secureContext && /^http:\/\//i.test(address) && !isLoopbackHost(address),
    nonHttp: false,
    scheme,
    head: null,
    dash: null,
    playlist: null,
    firstSegment: null,
    webviewProbe: null,
    error: "",
  };
  const progress = () => {
    try {
      onProgress?.(clone(report));
    } catch {
      /* a painter's fault is not the test's */
    }
  };
  progress();
  if (scheme !== "http" && scheme !== "https") {
    report.nonHttp = true;
    report.finishedAt = streamTestDeps.now();
    progress();
    return report;
  }
  const split = splitUrlCredentials(address);
  const target: Target = { url: split.url, origin: originOf(split.url), authorization: split.authorization };

  report.head = await probeEndpoint(target, target.url);
  progress();

  const contentType = (report.head.contentType ?? "").toLowerCase();
  const finalUrl = report.head.finalUrl ?? "";
  let segment: { url: string; duration: number } | null = null;
  if (pathOf(target.url).endsWith(".m3u8") || contentType.includes("mpegurl")) {
    segment = (await hlsStage(target, report)).segment;
    progress();
  } else if (pathOf(target.url).endsWith(".mpd") || pathOf(finalUrl).endsWith(".mpd") || contentType.includes("dash+xml")) {
    await dashStage(target, report);
    progress();
  }
  if (segment) {
    const probe = await probeEndpoint(target, segment.url);
    report.firstSegment = { ...probe, url: segment.url, declaredDuration: segment.duration };
    progress();
  }
  await webviewStage(target, report, !!split.authorization);
  report.finishedAt = streamTestDeps.now();
  progress();
  return report;
}
