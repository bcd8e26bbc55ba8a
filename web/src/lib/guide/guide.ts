// The programme guide's data: the guide sources of a playlist, conditional gzip-aware downloads
// with size caps, parsing in the worker (the page thread as fallback), the four-hour parsed cache,
// merging, the per-playlist clock offset, and the lookups of the pages (now and next, matching).
import { logger } from "../core/logger";
import { providerFetch, providerFetchToFile } from "../core/net";
import { redactSecrets } from "../core/redact";
import { isShellApp } from "../shell/bridge";
import { ACTIVE_CHANGED_EVENT, findEntrySync, loadDocument, type PlaylistEntry } from "../accounts/playlist-doc";
import { isLikelyM3USource, entryToCreds } from "../accounts/creds";
import { fmtBase, stripTrailingSlashes } from "../accounts/urls";
import { getEndpoint, isPanelEntry } from "../portal/endpoints";
import { CHANNEL_EPG_CHANGED_EVENT, getChannelEpgOverride } from "../settings/prefs";
import { HttpStatusError } from "../xtream/errors";
import { retryWithBackoff } from "../xtream/request";
import { adoptWritten, getCachedRaw, hydrate, invalidatePrefix, setCached, whenKeyWritten } from "../catalogue/cache";
import { cacheKey } from "../catalogue/kinds";
import { measureSteps, timed } from "../catalogue/timing";
import type { StagedBody } from "../shell/http";
import { readCapped, tooLarge, xmlBytes } from "./body";
import { fromWire, parseXmltv, type ParsedSource, type ParsedWire, type ParseTimings, type Programme } from "./xmltv";

export { parseXmltv, parseXmltvTime, scanXmltv, type Programme, type ParsedSource } from "./xmltv";
export { GuideTooLargeError, NO_DECOMPRESSION, readCapped } from "./body";

export const EPG_LOADED_EVENT = "qz:epg-loaded";
export const EPG_OFFSET_CHANGED_EVENT = "qz:epg-offset-changed";
export const EPG_SOURCE_STATUS_EVENT = "qz:epg-source-status";
export const EPG_PARSED_TTL_MS = 14_400_000;
export const LOADED_FRESH_MS = 3_600_000;
export const FETCH_LIMIT_MS = 90_000;
export const MAIN_THREAD_PARSE_LIMIT = 8_388_608;

/** Size caps of a guide download: the body as sent, and the XML once decompressed. */
export const guideLimits = { maxBodyBytes: 256 * 1_048_576, maxXmlBytes: 512 * 1_048_576 };
export const guideTiming = { now: (): number => Date.now() };

export type SourceKind = "override" | "custom-sources" | "m3u-header" | "panel-xmltv" | "xtream-default" | "additional";
export interface GuideSource {
  url: string;
  source: SourceKind;
  kind: "primary" | "additional";
}
export type SourceStatus =
  | { url: string; source: SourceKind; kind: string; status: "ok"; count: number; cached: boolean }
  | { url: string; source: SourceKind; kind: string; status: "error"; error: string };

export interface LoadedGuide {
  programmes: Map<string, Programme[]>;
  channelNames: Map<string, string>;
  nameIndex: Map<string, string | null>;
  fetchedAt: number;
  offsetMin: number;
  offsetIsAuto: boolean;
}

interface Creds {
  host?: string;
  port?: string;
  user?: string;
  pass?: string;
}

type Memo = Record<string, { lastModified: string | null; etag: string | null }>;

const offsetKey = (id: string) => `qz_epg_offset:${id}`;
const inferredKey = (id: string) => `qz_epg_offset_inferred:${id}`;
const memoKey = (id: string) => `qz_epg_http:${id}`;
const m3uEpgKey = (id: string) => `qz_m3u_epg:${id}`;
/**
 * The address a source's cached parse and conditional-request memo are filed under: without its
 * password, which for the operator's guide is the playback token and changes with every mint.
 */
export function guideCacheAddress(url: string): string {
  try {
    const u = new URL(url);
    if (!u.searchParams.has("password")) return url;
    u.searchParams.delete("password");
    return u.href;
  } catch {
    return url;
  }
}

function fire(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    /* no document */
  }
}

function local(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** 32-bit FNV-1a over the UTF-16 code units, as 8 lower-case hex digits. */
export function epgUrlHash(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return (h >>> 0).toString(16).padStart(8, "0");
}

export const isOperatorEntry = isPanelEntry;

function guideQuery(creds: Creds): string {
  return `?username=${encodeURIComponent(creds.user ?? "")}&password=${encodeURIComponent(creds.pass ?? "")}`;
}

// -- sources --------------------------------------------------------------------------------------

async function customSourceAddresses(entry: PlaylistEntry): Promise<string[]> {
  const { loadCustomDoc, collectSourceEntryIds } = await import("../playlists/custom");
  const out: string[] = [];
  for (const id of collectSourceEntryIds(await loadCustomDoc(entry._id))) {
    const src = findEntrySync(id);
    if (!src) continue;
    const creds = entryToCreds(src);
    if (src.type === "xtream") {
      if (creds.host) out.push(`${stripTrailingSlashes(fmtBase(creds.host, creds.port))}${getEndpoint("qzEpg")}${guideQuery(creds)}`);
      continue;
    }
    let url = local(m3uEpgKey(id));
    if (!url) {
      try {
        const { ensureLive } = await import("../catalogue/loader");
        await ensureLive(creds, id);
      } catch (e) {
        logger.warn("[qz:epg-data] custom source load failed:", e);
      }
      url = local(m3uEpgKey(id));
    }
    if (url) out.push(url);
  }
  return out;
}

export async function getEpgSources(creds: Creds, playlistId: string): Promise<GuideSource[]> {
  await loadDocument();
  const entry = findEntrySync(playlistId);
  const list: GuideSource[] = [];
  const add = (url: unknown, source: SourceKind, kind: "primary" | "additional") => {
    const u = typeof url === "string" ? url.trim() : "";
    if (u && !list.some((s) => s.url === u)) list.push({ url: u, source, kind });
  };
  const disabled = !!entry?.disableProviderEpg;
  if (entry?.epgUrl && entry.epgUrl.trim()) {
    add(entry.epgUrl, "override", "primary");
  } else if (!disabled && entry?.type === "custom") {
    for (const u of await customSourceAddresses(entry)) add(u, "custom-sources", "primary");
  } else if (!disabled && isLikelyM3USource(creds?.host, creds?.user, creds?.pass)) {
    add(local(m3uEpgKey(playlistId)), "m3u-header", "primary");
  } else if (!disabled && isOperatorEntry(entry)) {
    add(`${stripTrailingSlashes(getEndpoint("edge"))}${getEndpoint("api")}${getEndpoint("qzEpg")}${guideQuery(creds)}`, "panel-xmltv", "primary");
  } else if (!disabled && creds?.host) {
    add(`${stripTrailingSlashes(fmtBase(creds.host, creds.port))}${getEndpoint("qzEpg")}${guideQuery(creds)}`, "xtream-default", "primary");
  }
  for (const u of entry?.additionalEpgUrls ?? []) add(u, "additional", "additional");
  return list;
}

// -- download -------------------------------------------------------------------------------------

/** Gzip by the address or the answer's head (the body's first bytes are checked where it is read). */
function gzipByHead(url: string, headers: Headers): boolean {
  const path = url.split("?")[0].toLowerCase();
  if (path.endsWith(".gz") || path.endsWith(".gzip")) return true;
  const type = (headers.get("content-type") ?? "").toLowerCase();
  if (/application\/(x-)?gzip|application\/x-gunzip/.test(type)) return true;
  const disposition = headers.get("content-disposition") ?? "";
  return /filename\*?=["']?(?:UTF-8'')?[^"';]*\.gz["']?(;|$)/i.test(disposition.trim());
}

function decodeUtf8(bytes: Uint8Array): string {
  return new TextDecoder("utf-8").decode(bytes);
}

export interface XmltvFetch {
  notModified: boolean;
  /** The guide as UTF-8 bytes, decompressed (decoded where it is parsed); empty when staged. */
  bytes: Uint8Array;
  /** Inside the shell: the body as the shell wrote it to a file (released by the caller). */
  staged?: StagedBody;
  /** The staged body is gzip by its head (its first bytes are checked when it is read). */
  gzip?: boolean;
  lastModified: string | null;
  etag: string | null;
}

const withTimeout = (headers: Record<string, string>) => ({ headers, signal: AbortSignal.timeout(FETCH_LIMIT_MS) });

/** Inside the shell the body goes to a file that the worker reads; it never crosses the bridge. */
async function fetchStaged(url: string, headers: Record<string, string>): Promise<XmltvFetch | null> {
  let res;
  try {
    res = await providerFetchToFile(url, { ...withTimeout(headers), maxBytes: guideLimits.maxBodyBytes });
  } catch (e) {
    if (/^TOO_LARGE:/.test(e instanceof Error ? e.message : String(e))) throw tooLarge("download", guideLimits.maxBodyBytes);
    throw e;
  }
  if (!res) return null;
  if (res.status === 304) return { notModified: true, bytes: new Uint8Array(0), lastModified: null, etag: null };
  if (!res.ok) {
    res.body?.release();
    throw new HttpStatusError(res.status, `EPG ${res.status} ${res.statusText}`);
  }
  const meta = { lastModified: res.headers.get("last-modified"), etag: res.headers.get("etag") };
  if (!res.body) return { notModified: false, bytes: new Uint8Array(0), ...meta };
  return { notModified: false, bytes: new Uint8Array(0), staged: res.body, gzip: gzipByHead(url, res.headers), ...meta };
}

export async function fetchXmltvSource(url: string, memo?: { lastModified?: string | null; etag?: string | null } | null): Promise<XmltvFetch> {
  const headers: Record<string, string> = {};
  if (memo?.lastModified) headers["If-Modified-Since"] = memo.lastModified;
  if (memo?.etag) headers["If-None-Match"] = memo.etag;
  const staged = await fetchStaged(url, headers);
  if (staged) return staged;
  let res: Response;
  try {
    res = await providerFetch(url, withTimeout(headers));
  } catch (e) {
    if (!isShellApp() && e instanceof TypeError && /failed to fetch|load failed|networkerror/i.test(e.message)) {
      throw new Error("The guide source sends no cross-origin permission (Access-Control-Allow-Origin), so a browser cannot read it.");
    }
    throw e;
  }
  if (res.status === 304) return { notModified: true, bytes: new Uint8Array(0), lastModified: null, etag: null };
  if (!res.ok) throw new HttpStatusError(res.status, `EPG ${res.status} ${res.statusText}`);
  const declared = Number(res.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > guideLimits.maxBodyBytes) {
    await res.body?.cancel().catch(() => undefined);
    throw tooLarge("download", guideLimits.maxBodyBytes);
  }
  const body = await readCapped(res.body, guideLimits.maxBodyBytes, "download");
  const bytes = await xmlBytes(body, gzipByHead(url, res.headers), guideLimits.maxXmlBytes);
  return { notModified: false, bytes, lastModified: res.headers.get("last-modified"), etag: res.headers.get("etag") };
}

/** The XML bytes of a staged body, read on the page (the fallback when no worker parses). */
async function stagedXml(reply: XmltvFetch): Promise<Uint8Array> {
  const r = await fetch(reply.staged!.url, { cache: "no-store" });
  if (!r.ok) throw new Error(`EPG body unavailable (${r.status})`);
  return xmlBytes(new Uint8Array(await r.arrayBuffer()), !!reply.gzip, guideLimits.maxXmlBytes);
}

/** Whether the bytes decode to no text at all (nothing, or a byte-order mark alone). */
function decodesEmpty(bytes: Uint8Array): boolean {
  return bytes.byteLength === 0 || (bytes.byteLength === 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf);
}

async function replyIsEmpty(reply: XmltvFetch): Promise<boolean> {
  if (!reply.staged) return decodesEmpty(reply.bytes);
  return reply.staged.bytes <= 3 && (reply.staged.bytes === 0 || decodesEmpty(await stagedXml(reply)));
}

// -- parsing --------------------------------------------------------------------------------------

let worker: Worker | null = null;
let workerBroken = false;
let nextRequest = 1;
/** A worker's answer: the parse, and when it also wrote it into the cache's database, the time it did. */
type Answer = ParsedWire & { fetchedAt: number | null };
const waiting = new Map<number, { parts: ParsedWire["programmes"][]; resolve: (w: Answer) => void; reject: (e: Error) => void }>();

/** Creates the worker; tests and the benchmark may replace how. */
export const workerFactory = {
  create: (): Worker => new Worker(new URL("./xmltv-worker.ts", import.meta.url), { type: "module" }),
};

function failWorker(reason: string): void {
  workerBroken = true;
  try {
    worker?.terminate();
  } catch {
    /* already gone */
  }
  worker = null;
  for (const [, w] of waiting) w.reject(new Error(reason));
  waiting.clear();
}

function usableWorker(): Worker | null {
  if (workerBroken) return null;
  if (worker) return worker;
  if (typeof Worker === "undefined") {
    workerBroken = true;
    return null;
  }
  try {
    const w = workerFactory.create();
    w.addEventListener("message", (ev: MessageEvent) => {
      const data = ev.data as (ParsedWire & { id: number; error?: string; part?: ParsedWire["programmes"]; parts?: number; timings?: ParseTimings; fetchedAt?: number | null }) | null;
      const req = data && waiting.get(data.id);
      if (!req) return;
      if (data.part) return void req.parts.push(data.part);
      waiting.delete(data.id);
      if (typeof data.error === "string") return req.reject(new Error(data.error));
      if (typeof data.parts === "number" && data.parts !== req.parts.length) return req.reject(new Error("epg worker lost a slice"));
      measureSteps("qz:guide:worker:", data.timings);
      const programmes = req.parts.length ? ([] as ParsedWire["programmes"]).concat(...req.parts, data.programmes ?? []) : data.programmes;
      req.resolve({ programmes, channelNames: data.channelNames, hasExplicitTimezones: data.hasExplicitTimezones, fetchedAt: typeof data.fetchedAt === "number" ? data.fetchedAt : null });
    });
    w.addEventListener("error", (ev) => {
      logger.warn("[qz:epg-worker] error:", (ev as ErrorEvent).message ?? ev);
      failWorker("epg worker error");
    });
    worker = w;
    return w;
  } catch (e) {
    logger.warn("[qz:epg-worker] construct failed:", e);
    workerBroken = true;
    return null;
  }
}

const tooLargeForPage = (units: number) => new Error(`EPG source too large to parse without a worker (${Math.round(units / 1_048_576)} MB)`);

function parseOnPage(xml: string): ParsedSource {
  if (xml.length > MAIN_THREAD_PARSE_LIMIT) throw tooLargeForPage(xml.length);
  return parseXmltv(xml);
}

/** One request to the worker; `fallback` answers instead when the worker breaks meanwhile. */
async function parseInWorker(
  w: Worker,
  message: { xml: string } | { bytes: Uint8Array } | { url: string; gzip: boolean; maxXmlBytes: number; store: { key: string; ttl: number } },
  transfer: Transferable[],
  fallback: () => ParsedSource | Promise<ParsedSource>,
): Promise<ParsedSource> {
  return (await askWorker(w, message, transfer, fallback)).parsed;
}

interface WorkerParse {
  parsed: ParsedSource;
  /** What the worker wrote into the cache's database, when it did. */
  stored: { wire: ParsedWire; fetchedAt: number } | null;
}

async function askWorker(
  w: Worker,
  message: Parameters<typeof parseInWorker>[1],
  transfer: Transferable[],
  fallback: () => ParsedSource | Promise<ParsedSource>,
): Promise<WorkerParse> {
  const id = nextRequest++;
  try {
    const answer = await new Promise<Answer>((resolve, reject) => {
      waiting.set(id, { parts: [], resolve, reject });
      w.postMessage({ id, ...message }, transfer);
    });
    return { parsed: fromWire(answer), stored: answer.fetchedAt === null ? null : { wire: answer, fetchedAt: answer.fetchedAt } };
  } catch (e) {
    if ((e as Error).message !== "epg worker error") throw e;
    logger.warn("[qz:epg-data] worker parse failed, parsing on main thread (may jank for large EPGs):", e);
    return { parsed: await fallback(), stored: null };
  }
}

/** Parses in the worker; a broken worker falls back to the page thread (with its size limit). */
export async function parseGuideText(xml: string): Promise<ParsedSource> {
  const w = usableWorker();
  if (!w) return parseOnPage(xml);
  return parseInWorker(w, { xml }, [], () => parseOnPage(xml));
}

/**
 * Parses a guide given as UTF-8 bytes: the worker decodes and reads them, so the page never holds
 * the text nor copies it across. Bytes the page could still parse after a worker crash are copied
 * over; larger ones (over three bytes per code unit of the page's limit, so surely over it) move.
 */
export async function parseGuideBytes(bytes: Uint8Array): Promise<ParsedSource> {
  const w = usableWorker();
  if (!w) return parseOnPage(decodeUtf8(bytes));
  if (bytes.byteLength <= 3 * MAIN_THREAD_PARSE_LIMIT) return parseInWorker(w, { bytes }, [], () => parseOnPage(decodeUtf8(bytes)));
  const size = bytes.byteLength;
  const own = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer ? bytes : bytes.slice();
  return parseInWorker(w, { bytes: own }, [own.buffer as ArrayBuffer], () => {
    throw tooLargeForPage(size);
  });
}

/**
 * Parses a body the shell staged: the worker reads it from the app's scheme and writes the parse
 * into the cache's database under `key` itself; the page only as a fallback.
 */
async function parseStaged(reply: XmltvFetch, key: string): Promise<WorkerParse> {
  const onPage = async () => parseOnPage(decodeUtf8(await stagedXml(reply)));
  const w = usableWorker();
  if (!w) return { parsed: await onPage(), stored: null };
  return askWorker(w, { url: reply.staged!.url, gzip: !!reply.gzip, maxXmlBytes: guideLimits.maxXmlBytes, store: { key, ttl: EPG_PARSED_TTL_MS } }, [], onPage);
}

// -- loading --------------------------------------------------------------------------------------

interface SourceResult {
  parsed: ParsedSource;
  cached: boolean;
  count: number;
}

function readMemo(playlistId: string): Memo {
  try {
    const v = JSON.parse(local(memoKey(playlistId)) ?? "null");
    if (!v || typeof v !== "object" || Array.isArray(v) || "lastModified" in v || "etag" in v) return {};
    return v as Memo;
  } catch {
    return {};
  }
}

function saveMemo(playlistId: string, memo: Memo): void {
  try {
    if (Object.keys(memo).length) localStorage.setItem(memoKey(playlistId), JSON.stringify(memo));
    else localStorage.removeItem(memoKey(playlistId));
  } catch {
    /* ignored */
  }
}

function cachedParse(playlistId: string, kind: string, fresh: boolean): ParsedSource | null {
  const v = getCachedRaw<{ entries?: [string, Programme[]][]; channelNames?: [string, string][]; hasExplicitTimezones?: boolean }>(playlistId, kind);
  if (!v || (fresh && v.stale) || !Array.isArray(v.data?.entries) || !v.data.entries.length) return null;
  return fromWire({ programmes: v.data.entries, channelNames: v.data.channelNames ?? [], hasExplicitTimezones: !!v.data.hasExplicitTimezones });
}

const countOf = (p: ParsedSource) => {
  let n = 0;
  for (const l of p.programmes.values()) n += l.length;
  return n;
};

async function loadEpgSource(playlistId: string, source: GuideSource, memo: Memo, force: boolean): Promise<SourceResult> {
  const hash = epgUrlHash(guideCacheAddress(source.url));
  const kind = `epg_parsed:${hash}`;
  await hydrate(playlistId, kind);
  if (!force) {
    const hit = cachedParse(playlistId, kind, true);
    if (hit) return { parsed: hit, cached: true, count: countOf(hit) };
  }
  let reply = await timed("qz:guide:download", () => retryWithBackoff(() => fetchXmltvSource(source.url, memo[hash])));
  let parsed: ParsedSource;
  let stored: WorkerParse["stored"] = null;
  try {
    if (reply.notModified) {
      const hit = cachedParse(playlistId, kind, false);
      if (hit) return { parsed: hit, cached: true, count: countOf(hit) };
      delete memo[hash];
      reply = await retryWithBackoff(() => fetchXmltvSource(source.url, null));
      if (reply.notModified || (await replyIsEmpty(reply))) throw new Error("304 with no cached body and no fresh payload");
    }
    const fresh = reply;
    // The worker's write of the parse comes after any write of the same entry still running here.
    await whenKeyWritten(playlistId, kind);
    const got = await timed("qz:guide:parse", async (): Promise<WorkerParse> =>
      fresh.staged ? parseStaged(fresh, cacheKey(playlistId, kind)) : { parsed: await parseGuideBytes(fresh.bytes), stored: null },
    );
    parsed = got.parsed;
    stored = got.stored;
  } finally {
    reply.staged?.release();
  }
  if (stored) {
    const { wire, fetchedAt } = stored;
    adoptWritten(playlistId, kind, { entries: wire.programmes, channelNames: wire.channelNames, hasExplicitTimezones: wire.hasExplicitTimezones }, fetchedAt, EPG_PARSED_TTL_MS);
  } else {
    try {
      const ok = await setCached(playlistId, kind, { entries: [...parsed.programmes], channelNames: [...parsed.channelNames], hasExplicitTimezones: parsed.hasExplicitTimezones }, EPG_PARSED_TTL_MS);
      if (!ok) logger.warn("[qz:epg-data] EPG cache write failed:", "not stored");
    } catch (e) {
      logger.warn("[qz:epg-data] EPG cache write failed:", e);
    }
  }
  memo[hash] = { lastModified: reply.lastModified, etag: reply.etag };
  return { parsed, cached: false, count: countOf(parsed) };
}

const loaded = new Map<string, LoadedGuide>();
const loading = new Map<string, Promise<LoadedGuide | null>>();

function findIndex(list: Programme[], at: number): number {
  let lo = 0;
  let hi = list.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].start <= at) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/** The offset (minutes, −720…+840 by 30) under which most sampled channels have a programme now. */
export function inferEpgOffset(programmes: Map<string, Programme[]>, previous: number | null | undefined, now: number = guideTiming.now()): number {
  if (!programmes || programmes.size === 0) return 0;
  const sample: Programme[][] = [];
  for (const list of programmes.values()) {
    if (list.length) sample.push(list);
    if (sample.length >= 50) break;
  }
  if (!sample.length) return 0;
  const counts = new Map<number, number>();
  let best = 0;
  let bestCount = -1;
  for (let off = -720; off <= 840; off += 30) {
    const shift = off * 60_000;
    let n = 0;
    for (const list of sample) {
      const i = findIndex(list, now - shift);
      if (i >= 0 && list[i].stop + shift > now) n++;
    }
    counts.set(off, n);
    if (n > bestCount || (n === bestCount && Math.abs(off) < Math.abs(best))) {
      best = off;
      bestCount = n;
    }
  }
  if (typeof previous === "number" && Number.isFinite(previous) && previous !== best) {
    const own = counts.get(previous) ?? -1;
    if (bestCount < own + 2) return previous;
  }
  return best;
}

// Quality tokens standing alone (bounded by a word boundary, a blank, "_", "." or "-").
const QUALITY = /(^|[\s_.-]|\b)(h\.264|h\.265|hevc|h264|h265|fhd|uhd|sd1|hd1|hd|sd|hq|4k)(?=$|[\s_.-]|\b)/g;

export function normalizeEpgChannelName(name: string | null | undefined): string {
  if (!name) return "";
  const s = String(name).toLowerCase().normalize("NFD").replace(/[\u0300-\u036f]/g, "");
  return s.replace(QUALITY, "$1 ").replace(/[^\p{L}\p{N}+]/gu, "");
}

function buildNameIndex(names: Map<string, string>): Map<string, string | null> {
  const index = new Map<string, string | null>();
  for (const [id, name] of names) {
    const n = normalizeEpgChannelName(name);
    if (!n) continue;
    if (!index.has(n)) index.set(n, id);
    else if (index.get(n) !== id) index.set(n, null);
  }
  return index;
}

function offsetSetting(playlistId: string): number | "auto" {
  return getEpgOffset(playlistId);
}

async function runLoad(playlistId: string, creds: Creds, force: boolean): Promise<LoadedGuide | null> {
  const sources = await getEpgSources(creds, playlistId);
  if (!sources.length) {
    fire(EPG_SOURCE_STATUS_EVENT, { playlistId, sources: [] });
    return null;
  }
  const memo = readMemo(playlistId);
  const settled = await Promise.allSettled(sources.map((s) => loadEpgSource(playlistId, s, memo, force)));
  const statuses: SourceStatus[] = [];
  const ok: ParsedSource[] = [];
  settled.forEach((r, i) => {
    const s = sources[i];
    if (r.status === "fulfilled") {
      ok.push(r.value.parsed);
      statuses.push({ ...s, status: "ok", count: r.value.count, cached: r.value.cached });
    } else {
      const message = redactSecrets((r.reason as Error)?.message || "") || "Unknown error";
      logger.warn(`[qz:epg-data] source failed (${redactSecrets(`${s.source} ${s.url}`)}):`, message);
      statuses.push({ ...s, status: "error", error: message });
    }
  });
  saveMemo(playlistId, memo);
  fire(EPG_SOURCE_STATUS_EVENT, { playlistId, sources: statuses });
  if (!ok.length) return null;
  const merged = new Map<string, Programme[]>();
  const names = new Map<string, string>();
  for (const p of ok) {
    for (const [id, list] of p.programmes) if (!merged.has(id)) merged.set(id, list);
    for (const [id, name] of p.channelNames) if (name && !names.has(id)) names.set(id, name);
  }
  if (!merged.size) return null;
  const setting = offsetSetting(playlistId);
  let offsetMin: number;
  if (setting === "auto") {
    if (ok.some((p) => p.hasExplicitTimezones)) offsetMin = 0;
    else {
      const prevText = local(inferredKey(playlistId));
      const prev = prevText === null ? null : Number(prevText);
      offsetMin = inferEpgOffset(merged, Number.isFinite(prev) ? prev : null);
      try {
        localStorage.setItem(inferredKey(playlistId), String(offsetMin));
      } catch {
        /* ignored */
      }
    }
  } else offsetMin = Number.isFinite(setting) ? setting : 0;
  // Shifted lists are copies (the cached parse stays on the source's clock); unshifted ones are
  // the parsed lists themselves, which nothing changes.
  const shift = offsetMin * 60_000;
  const programmes = shift ? new Map<string, Programme[]>() : merged;
  if (shift) for (const [id, list] of merged) programmes.set(id, list.map((p) => ({ ...p, start: p.start + shift, stop: p.stop + shift })));
  const guide: LoadedGuide = { programmes, channelNames: names, nameIndex: buildNameIndex(names), fetchedAt: guideTiming.now(), offsetMin, offsetIsAuto: setting === "auto" };
  loaded.set(playlistId, guide);
  fire(EPG_LOADED_EVENT, { playlistId, offsetMin, offsetIsAuto: guide.offsetIsAuto });
  return guide;
}

export function loadEpg(playlistId: string, creds: Creds | null | undefined, options: { force?: boolean } = {}): Promise<LoadedGuide | null> {
  if (!playlistId || !creds?.host) return Promise.resolve(null);
  if (!options.force) {
    const g = loaded.get(playlistId);
    if (g && guideTiming.now() - g.fetchedAt < LOADED_FRESH_MS) return Promise.resolve(g);
    const running = loading.get(playlistId);
    if (running) return running;
  }
  const p = runLoad(playlistId, creds, !!options.force)
    .catch((e) => {
      logger.warn("[qz:epg-data] load failed:", e);
      return null;
    })
    .finally(() => {
      if (loading.get(playlistId) === p) loading.delete(playlistId);
    });
  loading.set(playlistId, p);
  return p;
}

export function getLoadedEpg(playlistId: string): LoadedGuide | null {
  return loaded.get(playlistId) ?? null;
}

export async function clearEpgCache(playlistId: string): Promise<void> {
  loaded.delete(playlistId);
  loading.delete(playlistId);
  try {
    localStorage.removeItem(memoKey(playlistId));
  } catch {
    /* ignored */
  }
  await invalidatePrefix(playlistId, "epg_parsed:");
}

// -- offset ---------------------------------------------------------------------------------------

export function getEpgOffset(playlistId: string): number | "auto" {
  if (!playlistId) return "auto";
  const v = local(offsetKey(playlistId));
  if (v === null || v === "auto" || v.trim() === "") return "auto";
  const n = Number(v);
  return Number.isFinite(n) ? n : "auto";
}

export function setEpgOffset(playlistId: string, value: number | "auto"): void {
  try {
    if (value === "auto") localStorage.removeItem(offsetKey(playlistId));
    else localStorage.setItem(offsetKey(playlistId), String(value));
  } catch {
    /* ignored */
  }
  loaded.delete(playlistId);
  fire(EPG_OFFSET_CHANGED_EVENT, { playlistId, value });
}

export function epgTimeToLocal(playlistId: string, ms: number): number {
  const g = loaded.get(playlistId);
  return g && g.offsetMin ? ms - g.offsetMin * 60_000 : ms;
}

export function localTimeToEpg(playlistId: string, ms: number): number {
  const g = loaded.get(playlistId);
  return g && g.offsetMin ? ms + g.offsetMin * 60_000 : ms;
}

// -- lookups --------------------------------------------------------------------------------------

export function findNowNext(programmes: Map<string, Programme[]> | null | undefined, channelId: string, at: number = guideTiming.now()): { current: Programme | null; next: Programme | null } {
  const list = programmes?.get(String(channelId ?? "").toLowerCase());
  if (!list?.length) return { current: null, next: null };
  const i = findIndex(list, at);
  const current = i >= 0 && list[i].stop > at ? list[i] : null;
  return { current, next: list[i + 1] ?? null };
}

interface ChannelLike {
  id?: unknown;
  name?: unknown;
  tvgId?: unknown;
}

const nameMatches = new Map<string, { fetchedAt: number; byChannel: Map<string, string | null> }>();
const channelLists = new Map<string, { fetchedAt: number; list: { tvgId: string; name: string; count: number }[] }>();

function nameMatch(channel: ChannelLike, playlistId: string, guide: LoadedGuide): string | null {
  let memo = nameMatches.get(playlistId);
  if (!memo || memo.fetchedAt !== guide.fetchedAt) nameMatches.set(playlistId, (memo = { fetchedAt: guide.fetchedAt, byChannel: new Map() }));
  const key = `${String(channel.id)}\u0000${String(channel.name)}`;
  if (memo.byChannel.has(key)) return memo.byChannel.get(key)!;
  const n = normalizeEpgChannelName(String(channel.name ?? ""));
  const id = n ? guide.nameIndex.get(n) ?? null : null;
  memo.byChannel.set(key, id);
  return id;
}

export function resolveEpgChannelId(channel: ChannelLike | null | undefined, playlistId: string): string {
  if (!channel) return "";
  const override = playlistId ? getChannelEpgOverride(playlistId, channel.id) : "";
  if (override) return override.toLowerCase();
  const tvg = typeof channel.tvgId === "string" ? channel.tvgId.toLowerCase() : "";
  const guide = loaded.get(playlistId);
  if (!guide || (tvg && guide.programmes.has(tvg)) || !channel.name) return tvg;
  return nameMatch(channel, playlistId, guide) ?? tvg;
}

export function epgMatchKind(channel: ChannelLike | null | undefined, playlistId: string): "override" | "tvg-id" | "name" | "none" {
  if (!channel || !playlistId) return "none";
  if (getChannelEpgOverride(playlistId, channel.id)) return "override";
  const tvg = typeof channel.tvgId === "string" ? channel.tvgId.toLowerCase() : "";
  const guide = loaded.get(playlistId);
  if (!guide) return tvg ? "tvg-id" : "none";
  if (tvg && guide.programmes.has(tvg)) return "tvg-id";
  if (channel.name && nameMatch(channel, playlistId, guide)) return "name";
  return "none";
}

const englishCollator = new Intl.Collator("en", { sensitivity: "base" });

export function listEpgChannels(playlistId: string): { tvgId: string; name: string; count: number }[] {
  const guide = loaded.get(playlistId);
  if (!guide) return [];
  const memo = channelLists.get(playlistId);
  if (memo && memo.fetchedAt === guide.fetchedAt) return memo.list;
  const list: { tvgId: string; name: string; count: number }[] = [];
  for (const [id, progs] of guide.programmes) {
    if (!progs.length) continue;
    list.push({ tvgId: id, name: guide.channelNames.get(id) || id, count: progs.length });
  }
  list.sort((a, b) => englishCollator.compare(a.name, b.name));
  channelLists.set(playlistId, { fetchedAt: guide.fetchedAt, list });
  return list;
}

if (typeof document !== "undefined") {
  const dropMatches = (ev: Event) => {
    const id = (ev as CustomEvent<{ playlistId?: string }>).detail?.playlistId;
    if (id) nameMatches.delete(id);
  };
  document.addEventListener(EPG_LOADED_EVENT, dropMatches);
  document.addEventListener(CHANNEL_EPG_CHANGED_EVENT, dropMatches);
  document.addEventListener(ACTIVE_CHANGED_EVENT, (ev) => {
    const keep = (ev as CustomEvent<PlaylistEntry | null>).detail?._id;
    nameMatches.clear();
    channelLists.clear();
    for (const id of [...loaded.keys()]) if (id !== keep) loaded.delete(id);
  });
}

/** Test hook. */
export function __resetGuideForTests(): void {
  loaded.clear();
  loading.clear();
  nameMatches.clear();
  channelLists.clear();
  try {
    worker?.terminate();
  } catch {
    /* ignored */
  }
  worker = null;
  workerBroken = false;
  waiting.clear();
}
