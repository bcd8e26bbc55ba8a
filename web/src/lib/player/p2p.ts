// Peer-assisted HLS loading: the stream server says whether a swarm exists for a title (trackers,
// SHA-256 of each segment); when one is known before a load, the peer loader is plugged into the
// video library, segments from peers are verified, traffic shares are reported back, and the loader
// is removed at the first sign of trouble (and stays off until the interface reloads).
// Without WebRTC in the engine the loader runs with peers off: segments come over HTTP and the
// traffic reports still go out.
import { logger } from "../core/logger";
import { providerFetch } from "../core/net";
import { getAppVersion } from "../portal-services/qoe";

export const P2P_CONFIG_TIMEOUT_MS = 4_000;
export const P2P_CACHE_SIZE = 4;
export const P2P_REPORT_EVERY_MS = 60_000;
export const P2P_FIRST_FRAME_MS = 10_000;
export const P2P_STALL_NO_PEERS_MS = 3_000;
export const P2P_STALL_WITH_PEERS_MS = 10_000;

export interface Swarm {
  swarmId: string;
  trackers: string[];
  reportUrl: string;
  segmentHashes?: Record<string, string>;
}

type Lookup = { swarm: Swarm | null; transient: boolean };

export function deviceClass(ua: string): string {
  const has = (re: RegExp) => re.test(ua);
  if (has(/android/i)) return has(/\bTV\b|BRAVIA|AFT[A-Za-z]|SHIELD|GoogleTV|Google TV/i) ? "android-tv" : "android";
  if (has(/iphone|ipad|ipod/i)) return "ios";
  if (has(/tizen/i)) return "tizen";
  if (has(/web0s|webos/i)) return "webos";
  if (has(/windows/i)) return "windows";
  if (has(/mac os x|macintosh/i)) return "macos";
  if (has(/linux|x11/i)) return "linux";
  return "web";
}

/** The peer loader's settings for this device. */
export function loaderSettings(ua: string) {
  const constrained = /android|iphone|ipad|tizen|web0s|webos/i.test(ua);
  return {
    segmentMemoryStorageLimit: constrained ? 192 : 512,
    highDemandTimeWindow: 40,
    httpDownloadTimeWindow: 45,
    p2pDownloadTimeWindow: 150,
    simultaneousP2PDownloads: constrained ? 2 : 3,
    p2pMaxPeers: constrained ? 8 : 25,
  };
}

function hasSwarmPath(u: URL): boolean {
  return /^\/(?:movie|series|hls)\//.test(u.pathname);
}

/** The configuration address of a stream, or null for addresses that have no swarm. */
export function p2pConfigUrl(streamUrl: string): string | null {
  let u: URL;
  try {
    u = new URL(streamUrl);
  } catch {
    return null;
  }
  if (!hasSwarmPath(u)) return null;
  let out = `${u.origin}/p2p/config${u.pathname}`;
  if (u.pathname.startsWith("/hls/")) {
    const m = /[?&]token=([^&#]*)/.exec(u.search);
    if (m && m[1]) out += `?token=${m[1]}`;
  }
  return out;
}

/** A server's configuration answer as a swarm description, or null when it is not a usable one. */
export function validateSwarm(answer: unknown, streamUrl: string): Swarm | null {
  const a = answer as Record<string, unknown> | null;
  if (!a || typeof a !== "object") return null;
  const swarmId = typeof a.swarmId === "string" ? a.swarmId.trim() : "";
  const trackers = Array.isArray(a.trackers) ? a.trackers.filter((x): x is string => typeof x === "string" && /^wss?:\/\//i.test(x)) : [];
  if (!swarmId || !trackers.length) return null;
  let origin: string;
  try {
    origin = new URL(streamUrl).origin;
  } catch {
    return null;
  }
  const swarm: Swarm = { swarmId, trackers, reportUrl: `${origin}/p2p/report` };
  if (a.segmentHashes && typeof a.segmentHashes === "object") {
    const hashes: Record<string, string> = {};
    for (const [k, v] of Object.entries(a.segmentHashes as Record<string, unknown>)) {
      if (k && typeof v === "string" && /^[0-9a-f]{64}$/i.test(v)) hashes[k] = v.toLowerCase();
    }
    if (Object.keys(hashes).length) swarm.segmentHashes = hashes;
  }
  return swarm;
}

/**
 * The expected hash of a segment: the entries whose key is the segment's file name or ends in "/"
 * and that name; among several, the one whose key is the path or a "/"-separated suffix of it.
 */
export function findSegmentHash(hashes: Record<string, string> | undefined, segmentUrl: string): string | null {
  if (!hashes) return null;
  let path: string;
  try {
    path = new URL(segmentUrl).pathname;
  } catch {
    path = segmentUrl.split(/[?#]/, 1)[0];
  }
  const name = path.slice(path.lastIndexOf("/") + 1);
  if (!name) return null;
  const endsOnBoundary = (key: string, tail: string) => key === tail || key.endsWith(`/${tail}`) || (tail.startsWith("/") && key.endsWith(tail));
  const candidates = Object.keys(hashes).filter((k) => endsOnBoundary(k, name));
  if (candidates.length === 1) return hashes[candidates[0]];
  const exact = candidates.find((k) => k === path || endsOnBoundary(path, k) || endsOnBoundary(k, path));
  return exact ? hashes[exact] : null;
}

async function sha256Hex(data: ArrayBuffer): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", data);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// ---- swarm lookups ----------------------------------------------------------------------------

const lookups = new Map<string, Promise<Lookup>>();
let disabled = false;

async function fetchSwarm(streamUrl: string, configUrl: string): Promise<Lookup> {
  const started = Date.now();
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), P2P_CONFIG_TIMEOUT_MS);
  try {
    const res = await providerFetch(configUrl, { signal: ctrl.signal });
    if (!res.ok) {
      logger.info(`[qz:p2p] node has no swarm for this title (HTTP ${res.status}); staying on HTTP`);
      void res.body?.cancel().catch(() => undefined);
      return { swarm: null, transient: res.status >= 500 };
    }
    const swarm = validateSwarm(await res.json(), streamUrl);
    if (swarm) {
      const hashes = swarm.segmentHashes ? "verified" : "no hashes yet, HTTP for now";
      logger.info(`[qz:p2p] swarm ${swarm.swarmId}: ${swarm.trackers.length} tracker(s), ${hashes}, ${Date.now() - started} ms`);
    }
    return { swarm, transient: false };
  } catch {
    return { swarm: null, transient: true };
  } finally {
    clearTimeout(timer);
  }
}

/** The (cached) swarm lookup of a stream; null for addresses without a swarm. */
export function lookupSwarm(streamUrl: string): Promise<Lookup> | null {
  const configUrl = p2pConfigUrl(streamUrl);
  if (!configUrl) return null;
  const known = lookups.get(streamUrl);
  if (known) return known;
  if (lookups.size >= P2P_CACHE_SIZE) lookups.delete(lookups.keys().next().value as string);
  const p = fetchSwarm(streamUrl, configUrl);
  lookups.set(streamUrl, p);
  void p.then((r) => {
    if ((r.transient || (r.swarm && !r.swarm.segmentHashes)) && lookups.get(streamUrl) === p) lookups.delete(streamUrl);
  });
  return p;
}

/** Starts the swarm lookup of a stream ahead of its load. */
export function prefetchP2pConfig(streamUrl: string): void {
  void lookupSwarm(streamUrl)?.catch(() => undefined);
}

// ---- traffic reports --------------------------------------------------------------------------

export interface TrafficSession {
  bytesPeer: number;
  bytesOrigin: number;
  peersMax: number;
  peers: number;
}

type ReportSession = { add(peer: boolean, bytes: number): void; finish(): void };
const reporting = new Set<ReportSession>();
let pageHideWatched = false;

function sendReport(url: string, body: string): void {
  try {
    if (typeof navigator.sendBeacon === "function" && navigator.sendBeacon(url, new Blob([body], { type: "application/json" }))) return;
  } catch {
    /* fall through to a POST */
  }
  providerFetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body }).then(
    (r) => void r.body?.cancel().catch(() => undefined),
    () => undefined,
  );
}

/** Counts a playback's traffic and reports it every minute and once at the end. */
function startTraffic(swarm: Swarm, counters: TrafficSession): ReportSession {
  let version: string | null = null;
  void getAppVersion().then((v) => (version = v), () => undefined);
  let totalPeer = 0;
  let totalAll = 0;
  const report = () => {
    if (!counters.bytesPeer && !counters.bytesOrigin) return;
    const body: Record<string, unknown> = { swarmId: swarm.swarmId, platform: deviceClass(navigator.userAgent) };
    if (version) body.appVersion = version;
    Object.assign(body, { bytesPeer: counters.bytesPeer, bytesOrigin: counters.bytesOrigin, peersMax: counters.peersMax });
    sendReport(swarm.reportUrl, JSON.stringify(body));
    counters.bytesPeer = 0;
    counters.bytesOrigin = 0;
    counters.peersMax = counters.peers;
  };
  const timer = setInterval(report, P2P_REPORT_EVERY_MS);
  const session: ReportSession = {
    add(peer, bytes) {
      if (peer) {
        counters.bytesPeer += bytes;
        totalPeer += bytes;
      } else counters.bytesOrigin += bytes;
      totalAll += bytes;
    },
    finish() {
      if (!reporting.delete(session)) return;
      clearInterval(timer);
      report();
      if (totalAll) logger.info(`[qz:p2p] session ${swarm.swarmId}: ${Math.round((totalPeer / totalAll) * 100)}% from peers`);
    },
  };
  reporting.add(session);
  if (!pageHideWatched && typeof window !== "undefined") {
    pageHideWatched = true;
    window.addEventListener("pagehide", (e) => {
      if (!e.persisted) for (const s of [...reporting]) s.finish();
    });
  }
  return session;
}

// ---- attaching the loader ---------------------------------------------------------------------

/* The parts of the video library the loader and its teardown touch. */
type ShakaNs = {
  media: { ManifestParser: { registerParserByMime(m: string, f: () => unknown): void } };
  hls: { HlsParser: new () => unknown };
  dash: { DashParser: new () => unknown };
  net: {
    NetworkingEngine: { registerScheme(s: string, p: unknown, prio?: number): void };
    HttpFetchPlugin: { parse: unknown; isSupported(): boolean };
    HttpXHRPlugin: { parse: unknown };
    DataUriPlugin: { parse: unknown };
  };
};

type PlayerLike = {
  addEventListener(name: string, fn: (e: Event & { buffering?: boolean }) => void): void;
  removeEventListener(name: string, fn: (e: Event & { buffering?: boolean }) => void): void;
  getMediaElement?(): HTMLMediaElement | null;
};

export interface P2pAttachment {
  bind(player: PlayerLike): void;
  destroy(): void;
  abandon(reason: string): void;
  session: TrafficSession;
}

function restoreStockPipeline(shaka: ShakaNs, engineClass: { unregisterPlugins(s: unknown): void }): void {
  try {
    engineClass.unregisterPlugins(shaka);
    const { ManifestParser } = shaka.media;
    const hls = () => new shaka.hls.HlsParser();
    ManifestParser.registerParserByMime("application/x-mpegurl", hls);
    ManifestParser.registerParserByMime("application/vnd.apple.mpegurl", hls);
    ManifestParser.registerParserByMime("application/dash+xml", () => new shaka.dash.DashParser());
    const { NetworkingEngine, HttpFetchPlugin, HttpXHRPlugin, DataUriPlugin } = shaka.net;
    const http = HttpFetchPlugin.isSupported() ? HttpFetchPlugin.parse : HttpXHRPlugin.parse;
    NetworkingEngine.registerScheme("http", http);
    NetworkingEngine.registerScheme("https", http);
    NetworkingEngine.registerScheme("data", DataUriPlugin.parse);
  } catch (e) {
    logger.warn("[qz:p2p] restoring stock shaka pipeline failed:", e);
  }
}

function raceNow<T>(p: Promise<T>): Promise<T | undefined> {
  return Promise.race([p, new Promise<undefined>((r) => setTimeout(() => r(undefined), 0))]);
}

/** The peer loader for an HLS load, when its swarm is already known; null otherwise. */
export async function attachP2p(shaka: unknown, streamUrl: string, options: { onFatal: () => void }): Promise<P2pAttachment | null> {
  if (disabled) return null;
  const pending = lookupSwarm(streamUrl);
  if (!pending) return null;
  const known = await raceNow(pending.catch((): Lookup => ({ swarm: null, transient: true })));
  const swarm = known?.swarm;
  if (!swarm) return null;
  if (!swarm.segmentHashes) {
    logger.info(`[qz:p2p] swarm ${swarm.swarmId} sent no segment hashes; staying on HTTP (cannot verify peers)`);
    return null;
  }
  const ns = shaka as ShakaNs;
  type Engine = {
    bindShakaPlayer(p: unknown): void;
    addEventListener(n: string, f: (...a: unknown[]) => void): void;
    removeEventListener(n: string, f: (...a: unknown[]) => void): void;
    destroy(): void;
  };
  let EngineClass: { new (cfg: unknown, shaka: unknown): Engine; registerPlugins(s: unknown): void; unregisterPlugins(s: unknown): void };
  let engine: Engine;
  const ua = navigator.userAgent;
  try {
    EngineClass = (await import("p2p-media-loader-shaka")).ShakaP2PEngine as unknown as typeof EngineClass;
    EngineClass.registerPlugins(shaka);
    const hashes = swarm.segmentHashes;
    engine = new EngineClass(
      {
        core: {
          swarmId: swarm.swarmId,
          announceTrackers: swarm.trackers,
          isP2PDisabled: typeof RTCPeerConnection === "undefined",
          validateP2PSegment: async (url: string, _range: unknown, data: ArrayBuffer) => {
            const expected = findSegmentHash(hashes, url);
            return !!expected && (await sha256Hex(data)) === expected;
          },
          ...loaderSettings(ua),
        },
      },
      shaka,
    );
  } catch (e) {
    logger.warn("[qz:p2p] shaka engine unavailable, staying on HTTP:", e);
    return null;
  }

  const counters: TrafficSession = { bytesPeer: 0, bytesOrigin: 0, peersMax: 0, peers: 0 };
  const traffic = startTraffic(swarm, counters);
  const onChunk = (...a: unknown[]) => traffic.add(a[1] === "p2p", Number(a[0]) || 0);
  const onConnect = () => {
    counters.peers += 1;
    counters.peersMax = Math.max(counters.peersMax, counters.peers);
    rearmStall();
  };
  const onClose = () => {
    counters.peers = Math.max(0, counters.peers - 1);
    rearmStall();
  };
  engine.addEventListener("onChunkDownloaded", onChunk);
  engine.addEventListener("onPeerConnect", onConnect);
  engine.addEventListener("onPeerClose", onClose);

  let player: PlayerLike | null = null;
  let video: HTMLMediaElement | null = null;
  let started = false;
  let buffering = false;
  let firstFrameTimer: ReturnType<typeof setTimeout> | null = null;
  let stallTimer: ReturnType<typeof setTimeout> | null = null;
  let torn = false;

  const clearTimers = () => {
    if (firstFrameTimer) clearTimeout(firstFrameTimer);
    if (stallTimer) clearTimeout(stallTimer);
    firstFrameTimer = stallTimer = null;
  };
  const armFirstFrame = () => {
    if (firstFrameTimer) clearTimeout(firstFrameTimer);
    firstFrameTimer = setTimeout(() => {
      if (!started) attachment.abandon(`no first frame after ${P2P_FIRST_FRAME_MS / 1000}s`);
    }, P2P_FIRST_FRAME_MS);
  };
  function rearmStall() {
    if (!started || !buffering) return;
    if (stallTimer) clearTimeout(stallTimer);
    const peers = counters.peers;
    stallTimer = setTimeout(() => {
      if (!buffering) return;
      const who = peers ? `${peers} peer(s) connected` : "no peers connected";
      attachment.abandon(`buffering too long with ${who}`);
    }, peers ? P2P_STALL_WITH_PEERS_MS : P2P_STALL_NO_PEERS_MS);
  }
  const onBuffering = (e: Event & { buffering?: boolean }) => {
    buffering = !!e.buffering;
    if (!started) {
      if (!buffering) {
        started = true;
        if (firstFrameTimer) clearTimeout(firstFrameTimer);
        firstFrameTimer = null;
      }
      return;
    }
    if (buffering) rearmStall();
    else if (stallTimer) {
      clearTimeout(stallTimer);
      stallTimer = null;
    }
  };
  const onSeeking = () => {
    started = false;
    armFirstFrame();
  };

  const teardown = (fatal: boolean) => {
    if (torn) return;
    torn = true;
    clearTimers();
    player?.removeEventListener("buffering", onBuffering);
    video?.removeEventListener("seeking", onSeeking);
    engine.removeEventListener("onChunkDownloaded", onChunk);
    engine.removeEventListener("onPeerConnect", onConnect);
    engine.removeEventListener("onPeerClose", onClose);
    traffic.finish();
    try {
      engine.destroy();
    } catch (e) {
      logger.warn("[qz:p2p] engine destroy failed:", e);
    }
    restoreStockPipeline(ns, EngineClass);
    if (fatal) {
      disabled = true;
      options.onFatal();
    }
  };

  const attachment: P2pAttachment = {
    session: counters,
    bind(p) {
      player = p;
      engine.bindShakaPlayer(p);
      p.addEventListener("buffering", onBuffering);
      video = p.getMediaElement?.() ?? null;
      video?.addEventListener("seeking", onSeeking);
      armFirstFrame();
    },
    destroy: () => teardown(false),
    abandon(reason) {
      if (torn) return;
      logger.warn(`[qz:p2p] ${reason}; disabling P2P for this session`);
      teardown(true);
    },
  };
  return attachment;
}

/** Test hook. */
export function __resetP2pForTests(): void {
  lookups.clear();
  disabled = false;
  for (const s of [...reporting]) s.finish();
}
