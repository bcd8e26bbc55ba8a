// The page side of the native catalogue warm-up: plans which lists go to the native job, starts or
// joins it, follows it through its events and a status poll, turns the staged files into catalogue
// lists (stored in the cache with the catalogue's lifetimes), acknowledges them and reports
// progress with the catalogue events. Loaded on demand through the wiring, inside the shell; sets
// the catalogue's native gate when it loads.
import { logger } from "../core/logger";
import { redactSecrets } from "../core/redact";
import { splitUrlCredentials } from "../core/url-credentials";
import { getNetworkTimeoutSeconds, getUserAgent, DEFAULT_BROWSER_UA } from "../core/net-settings";
import { invoke, isShellApp, listen, type Unlisten } from "../shell/bridge";
import { entryToCreds, isCustomHost, isLikelyM3USource, isLocalM3UHost, type Credentials } from "../accounts/creds";
import { findEntrySync, loadDocument, type PlaylistEntry } from "../accounts/playlist-doc";
import { ensureUserInfo } from "../portal/account-info";
import { isPanelServer } from "../portal/endpoints";
import { buildApiUrl, getMirrorPin, setMirrorPin, xtreamCandidatesFor } from "../xtream/candidates";
import { categoryNameMap, listOfAnswer, normalizeLiveStreams, normalizeSeriesList, normalizeVodStreams } from "../xtream/normalize";
import { parseM3U } from "../playlists/m3u";
import { adoptWritten, cachedRows, getCachedRaw, hasInflightFetch, hydrate, invalidateCustomDependents, setCached, whenKeyWritten } from "../catalogue/cache";
import { dispatchBytes, dispatchProgress, dispatchWarmed, dispatchWarmingStart } from "../catalogue/events";
import { CATALOG_KINDS, CHANNELS_TTL_MS, PANEL_CATALOG_TTL_MS, SERIES_TTL_MS, VOD_TTL_MS, cacheKey, type CatalogKind } from "../catalogue/kinds";
import { adoptXtreamRefill, isCompleteTitleList } from "../catalogue/panel-sync";
import { ensureLive, ensureSeries, ensureVod, m3uToChannelList, M3U_EPG_KEY, setNativeGate } from "../catalogue/kind-loaders";
import { measureSteps, timed, timedSync } from "../catalogue/timing";

export const POLL_INTERVAL_MS = 2_500;
export const POLL_FAILURE_LIMIT = 3;
export const MIN_JOB_TIMEOUT_MS = 8_000;

export const driverTiming = {
  setInterval: (fn: () => void, ms: number): unknown => setInterval(fn, ms),
  clearInterval: (h: unknown): void => clearInterval(h as ReturnType<typeof setInterval>),
};

type Row = Record<string, unknown>;
type CacheKind = "live" | "m3u" | "vod" | "series";

const STEPS: Record<CatalogKind, { categories: string; streams: string; member: string }> = {
  live: { categories: "get_live_categories", streams: "get_live_streams", member: "streams" },
  vod: { categories: "get_vod_categories", streams: "get_vod_streams", member: "movies" },
  series: { categories: "get_series_categories", streams: "get_series", member: "series" },
};

interface StagedFile {
  step: string;
  path: string;
}

interface KindStatus {
  kind: CatalogKind;
  state: string;
  bytes?: number;
  totalBytes?: number;
  winningMirrorIndex?: number | null;
  stagedFiles?: StagedFile[];
  error?: string | null;
}

interface JobStatus {
  jobId: string;
  playlistId: string;
  force?: boolean;
  state: string;
  kinds: KindStatus[];
}

export interface WarmupContext {
  pid: string;
  isM3U: boolean;
  entry: PlaylistEntry;
  sourceUrl: string;
  creds: Credentials;
}

export type WarmupSource =
  | { type: "xtream"; candidates: { host: string; port: string; user: string; pass: string }[]; startIndex: number }
  | { type: "m3u"; url: string };

export interface PlanFacts {
  isM3U: boolean;
  force: boolean;
  allHot: boolean;
  liveCached: boolean;
  liveInflightJs: boolean;
  vodCached: boolean;
  vodInflightJs: boolean;
  seriesCached: boolean;
  seriesInflightJs: boolean;
  runningStatusKinds: { kind: CatalogKind; state: string }[] | null;
}

export interface Plan {
  nativeKinds: CatalogKind[];
  cachedKinds: CatalogKind[];
  jsKinds: CatalogKind[];
  showWarming: boolean;
  joinedRunningJob: boolean;
}

interface KindTracker {
  cacheKind: CacheKind;
  /** Bytes of the kind's list as the job last reported them. */
  bytes: number;
  rows: Row[];
  error: string | null;
  settled: boolean;
  ingesting: boolean;
  settlePromise: Promise<void>;
  resolveSettle: () => void;
}

interface JobTracker {
  jobId: string;
  playlistId: string;
  context: WarmupContext;
  trackers: Map<CatalogKind, KindTracker>;
  pollFailureCount: number;
  closed: boolean;
  cleanup: () => void;
}

let currentJob: JobTracker | null = null;
let statusQuery: Promise<JobStatus | null> | null = null;

const messageOf = (e: unknown) => redactSecrets(e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

// -- planning and specs ---------------------------------------------------------------------------

export function planKinds(f: PlanFacts): Plan {
  const jsKinds: CatalogKind[] = f.isM3U ? ["vod", "series"] : [];
  const needs = (cached: boolean, inflight: boolean) => f.force || (!cached && !inflight);
  let nativeKinds: CatalogKind[] = [];
  if (needs(f.liveCached, f.liveInflightJs)) nativeKinds.push("live");
  if (!f.isM3U) {
    if (needs(f.vodCached, f.vodInflightJs)) nativeKinds.push("vod");
    if (needs(f.seriesCached, f.seriesInflightJs)) nativeKinds.push("series");
  }
  let joinedRunningJob = false;
  if (!nativeKinds.length && f.runningStatusKinds?.length) {
    const open = f.runningStatusKinds.filter((k) => k.state !== "ingested" && (!f.isM3U || k.kind === "live")).map((k) => k.kind);
    if (open.length) {
      nativeKinds = open;
      joinedRunningJob = true;
    }
  }
  const cachedKinds = CATALOG_KINDS.filter((k) => !nativeKinds.includes(k) && !jsKinds.includes(k));
  return { nativeKinds, cachedKinds, jsKinds, showWarming: !f.allHot || joinedRunningJob, joinedRunningJob };
}

export function warmupSource(entry: PlaylistEntry, creds: Credentials, isM3U: boolean): WarmupSource {
  if (isM3U) return { type: "m3u", url: creds.host };
  const candidates = xtreamCandidatesFor(entry).map(({ host, port, user, pass }) => ({ host, port, user, pass }));
  return { type: "xtream", candidates, startIndex: Math.min(getMirrorPin(entry._id), Math.max(0, candidates.length - 1)) };
}

export interface SpecInput {
  playlistId: string;
  force: boolean;
  timeoutSeconds: number;
  userAgent: string;
  kinds: CatalogKind[];
  source: WarmupSource;
}

export function buildWarmupSpec(input: SpecInput): Record<string, unknown> {
  const timeoutMs = Math.max(MIN_JOB_TIMEOUT_MS, input.timeoutSeconds * 1000);
  const kinds: Record<string, unknown>[] = [];
  const src = input.source;
  if (src.type === "xtream") {
    const n = src.candidates.length;
    const start = n ? src.startIndex % n : 0;
    const order = Array.from({ length: n }, (_, i) => (start + i) % n);
    for (const kind of input.kinds) {
      const s = STEPS[kind];
      const step = (name: string, action: string, emitBytes: boolean) => ({
        name,
        emitBytes,
        candidates: order.map((i) => ({ url: buildApiUrl(src.candidates[i], action), authorization: null, userAgent: input.userAgent, mirrorIndex: i })),
      });
      kinds.push({ kind, steps: [step("categories", s.categories, false), step("streams", s.streams, true)] });
    }
  } else if (input.kinds.includes("live")) {
    const { url, authorization } = splitUrlCredentials(src.url);
    kinds.push({ kind: "live", steps: [{ name: "playlist", emitBytes: true, candidates: [{ url, authorization, userAgent: input.userAgent, mirrorIndex: 0 }] }] });
  }
  return { playlistId: input.playlistId, force: input.force, timeoutMs, kinds };
}

// -- entry test -----------------------------------------------------------------------------------

async function contextFor(pid: string): Promise<WarmupContext | null> {
  if (!isShellApp()) return null;
  await loadDocument();
  const entry = findEntrySync(pid);
  if (!entry || entry.type === "custom" || entry.type === "local-m3u") return null;
  const creds = entryToCreds(entry);
  if (!creds.host || isCustomHost(creds.host) || isLocalM3UHost(creds.host)) return null;
  return { pid, isM3U: isLikelyM3USource(creds.host, creds.user, creds.pass), entry, sourceUrl: creds.host, creds };
}

function cacheKindOf(kind: CatalogKind, isM3U: boolean): CacheKind {
  return kind === "live" && isM3U ? "m3u" : kind;
}

function lifetimeOf(ctx: WarmupContext, kind: CatalogKind): number {
  if (isPanelServer(ctx.creds.host)) return PANEL_CATALOG_TTL_MS;
  return kind === "live" ? CHANNELS_TTL_MS : kind === "vod" ? VOD_TTL_MS : SERIES_TTL_MS;
}

// -- ingestion ------------------------------------------------------------------------------------

/** Creates the staged-list worker; replaceable by tests. */
export const ingestWorkerFactory = {
  create: (): Worker => new Worker(new URL("./ingest-worker.ts", import.meta.url), { type: "module" }),
};

let ingestWorkerBroken = false;
let nextIngest = 1;
/** Workers at work, each on one part of a list; a crash of any fails its own list only. */
const ingestWorkers = new Set<Worker>();

/** Bytes of a list per worker reading it; a list is read in as many parts as that makes, up to PARTS_MAX. */
export const PART_BYTES = 16 * 1_048_576;
export const PARTS_MAX = 4;

/** How many workers read a list of `bytes` (the machine's cores allowing). */
export function partsFor(bytes: number): number {
  const cores = typeof navigator !== "undefined" && navigator.hardwareConcurrency > 0 ? navigator.hardwareConcurrency : 2;
  return Math.max(1, Math.min(PARTS_MAX, cores - 1, Math.ceil(bytes / PART_BYTES)));
}

interface Ingested {
  rows: Row[];
  /** When the worker wrote the list into the database itself: the time it wrote it. */
  fetchedAt: number | null;
}

function endWorker(w: Worker): void {
  ingestWorkers.delete(w);
  try {
    w.terminate();
  } catch {
    /* gone */
  }
}

/**
 * One list read, parsed and normalised by workers of its own (one per part, the first gathering
 * the list), ended with the list. Null when no worker can be made here.
 */
function ingestInWorkers(kind: CatalogKind, categoriesUrl: string | null, partUrls: (string | null)[], store: { key: string; ttl: number } | null): Promise<Ingested> | null {
  if (ingestWorkerBroken || typeof Worker === "undefined") return null;
  const workers: Worker[] = [];
  try {
    for (let i = 0; i < partUrls.length; i++) workers.push(ingestWorkerFactory.create());
  } catch (e) {
    logger.warn("[qz:warmup-native] ingest worker unavailable:", e);
    ingestWorkerBroken = true;
    workers.forEach(endWorker);
    return null;
  }
  for (const w of workers) ingestWorkers.add(w);
  const id = nextIngest++;
  const slices: Row[][] = [];
  return new Promise<Ingested>((resolve, reject) => {
    const endAll = () => workers.forEach(endWorker);
    const [first, ...others] = workers;
    for (const w of workers) {
      w.addEventListener("error", (ev) => {
        logger.warn("[qz:warmup-native] ingest worker error:", (ev as ErrorEvent).message ?? ev);
        ingestWorkerBroken = true;
        endAll();
        reject(new Error("ingest worker error"));
      });
    }
    first.addEventListener("message", (ev: MessageEvent) => {
      const d = ev.data as { id: number; part?: Row[]; length?: number; error?: string; timings?: Record<string, number>; fetchedAt?: number | null };
      if (!d || d.id !== id) return;
      if (d.part) return void slices.push(d.part);
      endAll();
      if (typeof d.error === "string") return reject(new Error(d.error));
      measureSteps("qz:warmup:worker:", d.timings, `:${kind}`);
      const rows = slices.length === 1 ? slices[0] : ([] as Row[]).concat(...slices);
      if (rows.length !== d.length) return reject(new Error("ingest worker lost rows"));
      resolve({ rows, fetchedAt: typeof d.fetchedAt === "number" ? d.fetchedAt : null });
    });
    const ports = others.map((w, i) => {
      const channel = new MessageChannel();
      w.postMessage({ kind, categoriesUrl, streamsUrl: partUrls[i + 1], port: channel.port2 }, [channel.port2]);
      return channel.port1;
    });
    first.postMessage({ id, kind, categoriesUrl, streamsUrl: partUrls[0], ports, store }, ports);
  });
}

function normaliseOnPage(kind: CatalogKind, categories: string | null, streams: string | null): Row[] {
  const names = categoryNameMap(categories === null ? [] : JSON.parse(categories));
  const rows = timedSync(`qz:warmup:parse:${kind}`, () => listOfAnswer(streams === null ? null : JSON.parse(streams), STEPS[kind].member));
  return timedSync(`qz:warmup:normalise:${kind}`, () => {
    if (kind === "live") return normalizeLiveStreams(rows, names) as unknown as Row[];
    if (kind === "vod") return normalizeVodStreams(rows, names) as unknown as Row[];
    return normalizeSeriesList(rows, names) as unknown as Row[];
  });
}

/**
 * Where the shell serves a staged file to this window's pages (streamed from disk), or part `part`
 * of `parts` of it (a JSON array of whole elements).
 */
export function stagedUrl(jobId: string, kind: CatalogKind, step: string, part?: { index: number; count: number }): string {
  const whole = `/__staged/${encodeURIComponent(jobId)}/${kind}/${encodeURIComponent(step)}`;
  return part ? `${whole}/${part.index}/${part.count}` : whole;
}

async function fetchStaged(url: string): Promise<string | null> {
  // Only the app's own scheme serves staged files.
  if (typeof location === "undefined" || location.protocol !== "plim:") return null;
  try {
    const r = await fetch(url, { cache: "no-store" });
    return r.ok ? await r.text() : null;
  } catch {
    return null;
  }
}

const WORKER_FALLBACK = new Set(["ingest worker error", "staged file unavailable"]);

/**
 * The normalised rows of a kind's staged files: fetched and parsed by workers (the list in parts
 * by its size, `store` then written by the workers too), else read and parsed on the page.
 */
async function normaliseStaged(jobId: string, kind: CatalogKind, files: StagedFile[], bytes: number, store: { key: string; ttl: number } | null): Promise<Ingested> {
  const href = (path: string) => new URL(path, location.href).href;
  const categories = files.find((x) => x.step === "categories");
  const streams = files.find((x) => x.step === "streams");
  const count = streams ? partsFor(bytes) : 1;
  const partUrls = Array.from({ length: count }, (_, index) => (streams ? href(stagedUrl(jobId, kind, streams.step, count > 1 ? { index, count } : undefined)) : null));
  const inWorkers = ingestInWorkers(kind, categories ? href(stagedUrl(jobId, kind, categories.step)) : null, partUrls, store);
  if (inWorkers) {
    try {
      return await timed(`qz:warmup:worker:${kind}`, () => inWorkers);
    } catch (e) {
      if (!WORKER_FALLBACK.has((e as Error).message)) throw e;
    }
  }
  const catText = await readStep(jobId, kind, files, "categories");
  const streamsText = await readStep(jobId, kind, files, "streams");
  return { rows: normaliseOnPage(kind, catText, streamsText), fetchedAt: null };
}

async function readStep(jobId: string, kind: CatalogKind, files: StagedFile[], step: string): Promise<string | null> {
  const f = files.find((x) => x.step === step);
  if (!f) return null;
  return timed(`qz:warmup:read:${kind}:${step}`, async () =>
    (await fetchStaged(stagedUrl(jobId, kind, f.step))) ??
    invoke<string>("warmup_read_staged", { jobId, kind, step: f.step }));
}

/**
 * Turns a kind's staged files into its list and puts it into the cache: in memory at once (the
 * list is usable from then on), in the database by the returned `stored`.
 */
export async function ingestStagedKind(jobId: string, kind: CatalogKind, cacheKind: CacheKind, files: StagedFile[], mirror: number, ctx: WarmupContext, bytes = 0): Promise<{ rows: Row[]; stored: Promise<boolean> }> {
  if (cacheKind === "m3u") {
    const text = await readStep(jobId, kind, files, "playlist");
    if (text === null) return { rows: [], stored: Promise.resolve(true) };
    const epg = parseM3U(text).epgUrl;
    if (epg) {
      try {
        localStorage.setItem(M3U_EPG_KEY(ctx.pid), epg);
      } catch (e) {
        logger.warn("[qz:warmup] failed to persist x-tvg-url:", e);
      }
    }
    const e = ctx.entry as PlaylistEntry & Record<string, unknown>;
    const channels = m3uToChannelList(text, ctx.sourceUrl, e.streamHeaders as never, (e.logo as string) ?? null, (e.manifestType as string) ?? null, (e.drmScheme as string) ?? null, (e.licenseKey as string) ?? null);
    return { rows: channels, stored: setCached(ctx.pid, "m3u", channels, lifetimeOf(ctx, "live")) };
  }
  setMirrorPin(ctx.pid, mirror);
  const ttl = lifetimeOf(ctx, kind);
  // The workers write the list into the database as they hand it over, unless the page still has
  // to complete it (a film or series list without the portal's metadata takes it from the cache).
  await whenKeyWritten(ctx.pid, kind);
  const { rows, fetchedAt } = await normaliseStaged(jobId, kind, files, bytes, { key: cacheKey(ctx.pid, kind), ttl });
  const list: Row[] = kind === "live" ? rows : adoptXtreamRefill(ctx.pid, kind, rows);
  if (fetchedAt !== null && (kind === "live" || isCompleteTitleList(rows))) {
    adoptWritten(ctx.pid, kind, list, fetchedAt, ttl);
    return { rows: list, stored: Promise.resolve(true) };
  }
  return { rows: list, stored: timed(`qz:warmup:store:${kind}`, () => setCached(ctx.pid, kind, list, ttl)) };
}

// -- job trackers ---------------------------------------------------------------------------------

function kindTracker(cacheKind: CacheKind): KindTracker {
  let resolveSettle!: () => void;
  const settlePromise = new Promise<void>((r) => (resolveSettle = r));
  return { cacheKind, bytes: 0, rows: [], error: null, settled: false, ingesting: false, settlePromise, resolveSettle };
}

function settle(job: JobTracker, t: KindTracker): void {
  if (t.settled) return;
  t.settled = true;
  t.resolveSettle();
  if ([...job.trackers.values()].every((x) => x.settled)) {
    job.cleanup();
    if (currentJob === job) currentJob = null;
  }
}

async function ingestAndSettle(job: JobTracker, kind: CatalogKind, mirror: number, files: StagedFile[]): Promise<void> {
  const t = job.trackers.get(kind);
  if (!t || t.settled || t.ingesting) return;
  t.ingesting = true;
  try {
    const ingested = await ingestStagedKind(job.jobId, kind, t.cacheKind, files ?? [], mirror, job.context, t.bytes);
    // Acknowledged (its staged files deleted) only once the database write has ended.
    await ingested.stored;
    t.rows = ingested.rows;
    await invoke("warmup_ack", { jobId: job.jobId, kind });
    dispatchProgress(job.playlistId, kind, { status: "done", count: t.rows.length });
  } catch (e) {
    t.error = messageOf(e);
    logger.warn(`[qz:warmup-native] ingest failed for ${kind}:`, t.error);
    dispatchProgress(job.playlistId, kind, { status: "error", error: t.error });
  }
  settle(job, t);
}

function errorAndSettle(job: JobTracker, kind: CatalogKind, error: string): void {
  const t = job.trackers.get(kind);
  if (!t || t.settled) return;
  t.error = messageOf(error);
  dispatchProgress(job.playlistId, kind, { status: "error", error: t.error });
  settle(job, t);
}

function abandonJob(job: JobTracker, reason: string): void {
  for (const t of job.trackers.values()) {
    if (t.settled) continue;
    t.error ??= reason;
    t.settled = true;
    t.resolveSettle();
  }
  job.cleanup();
}

function applyStatus(job: JobTracker, status: JobStatus): void {
  for (const k of status.kinds ?? []) {
    const t = job.trackers.get(k.kind);
    if (!t || t.settled) continue;
    if (k.state === "ingested") {
      t.rows = cachedRows<Row>(job.playlistId, t.cacheKind);
      dispatchProgress(job.playlistId, k.kind, { status: "done", count: t.rows.length });
      settle(job, t);
    } else if (k.state === "done") {
      t.bytes = Number(k.bytes) || t.bytes;
      void ingestAndSettle(job, k.kind, k.winningMirrorIndex ?? 0, k.stagedFiles ?? []);
    } else if (k.state === "error") {
      errorAndSettle(job, k.kind, k.error ?? "OTHER:unknown");
    } else {
      dispatchBytes(job.playlistId, k.kind, Number(k.bytes) || 0, Number(k.totalBytes) || 0);
    }
  }
}

function setCurrentJob(job: JobTracker): void {
  if (currentJob && currentJob !== job) abandonJob(currentJob, "OTHER:superseded");
  currentJob = job;
}

async function pollStatus(job: JobTracker): Promise<void> {
  if (job.closed) return;
  try {
    const status = await invoke<JobStatus | null>("warmup_status");
    job.pollFailureCount = 0;
    if (!status || status.jobId !== job.jobId || job.closed) return;
    applyStatus(job, status);
  } catch (e) {
    job.pollFailureCount += 1;
    logger.warn("[qz:warmup-native] status poll failed:", e);
    if (job.pollFailureCount >= POLL_FAILURE_LIMIT) {
      logger.warn("[qz:warmup-native] abandoning unreachable job:", job.jobId);
      abandonJob(job, "OTHER:poll_unavailable");
      if (currentJob === job) currentJob = null;
    }
  }
}

function attachToJob(jobId: string, playlistId: string, kinds: CatalogKind[], context: WarmupContext): JobTracker {
  const unlisteners: Promise<Unlisten>[] = [];
  let timer: unknown = null;
  const job: JobTracker = {
    jobId,
    playlistId,
    context,
    trackers: new Map(kinds.map((k) => [k, kindTracker(cacheKindOf(k, context.isM3U))])),
    pollFailureCount: 0,
    closed: false,
    cleanup: () => {
      if (job.closed) return;
      job.closed = true;
      if (timer !== null) driverTiming.clearInterval(timer);
      for (const u of unlisteners) {
        u.then((fn) => fn()).catch((e) => logger.warn("[qz:warmup-native] unlisten failed:", e));
      }
    },
  };
  try {
    unlisteners.push(
      listen<{ jobId: string; kind: CatalogKind; bytes: number; totalBytes: number }>("qz:warmup-progress", ({ payload }) => {
        if (payload?.jobId !== jobId || job.closed) return;
        const t = job.trackers.get(payload.kind);
        if (t) t.bytes = Number(payload.bytes) || t.bytes;
        dispatchBytes(playlistId, payload.kind, Number(payload.bytes) || 0, Number(payload.totalBytes) || 0);
      }),
      listen<{ jobId: string; kind: CatalogKind; winningMirrorIndex: number; stagedFiles: StagedFile[] }>("qz:warmup-kind-done", ({ payload }) => {
        if (payload?.jobId === jobId && !job.closed) void ingestAndSettle(job, payload.kind, payload.winningMirrorIndex ?? 0, payload.stagedFiles ?? []);
      }),
      listen<{ jobId: string; kind: CatalogKind; error: string }>("qz:warmup-kind-error", ({ payload }) => {
        if (payload?.jobId === jobId && !job.closed) errorAndSettle(job, payload.kind, payload.error ?? "OTHER:unknown");
      }),
    );
    for (const u of unlisteners) u.catch((e) => logger.warn("[qz:warmup-native] listen setup failed:", e));
  } catch (e) {
    logger.warn("[qz:warmup-native] listen setup failed:", e);
  }
  timer = driverTiming.setInterval(() => void pollStatus(job), POLL_INTERVAL_MS);
  return job;
}

async function startOrJoinJob(playlistId: string, spec: Record<string, unknown>, wanted: CatalogKind[], context: WarmupContext): Promise<{ job: JobTracker; coveredKinds: CatalogKind[] }> {
  const answer = await invoke<{ jobId: string; joined: boolean; status: JobStatus }>("warmup_start", { spec });
  const inJob = new Set((answer.status?.kinds ?? []).map((k) => k.kind));
  const coveredKinds = wanted.filter((k) => inJob.has(k));
  if (currentJob && currentJob.jobId === answer.jobId && !currentJob.closed) {
    for (const k of coveredKinds) if (!currentJob.trackers.has(k)) currentJob.trackers.set(k, kindTracker(cacheKindOf(k, context.isM3U)));
    applyStatus(currentJob, answer.status);
    return { job: currentJob, coveredKinds };
  }
  const job = attachToJob(answer.jobId, playlistId, coveredKinds, context);
  setCurrentJob(job);
  if (answer.joined) applyStatus(job, answer.status);
  return { job, coveredKinds };
}

function sharedStatus(): Promise<JobStatus | null> {
  if (!statusQuery) {
    statusQuery = invoke<JobStatus | null>("warmup_status")
      .catch((e) => {
        logger.warn("[qz:warmup-native] status query failed:", e);
        return null;
      })
      .finally(() => {
        statusQuery = null;
      });
  }
  return statusQuery;
}

function specFor(ctx: WarmupContext, force: boolean, kinds: CatalogKind[]): Record<string, unknown> {
  return buildWarmupSpec({
    playlistId: ctx.pid,
    force,
    timeoutSeconds: getNetworkTimeoutSeconds(),
    userAgent: getUserAgent() || DEFAULT_BROWSER_UA,
    kinds,
    source: warmupSource(ctx.entry, ctx.creds, ctx.isM3U),
  });
}

// -- exports --------------------------------------------------------------------------------------

export interface NativeWarmupResult {
  live: Row[];
  vod: Row[];
  series: Row[];
  errors: Record<string, string>;
}

export async function warmupActiveNative(pid: string, options: { force?: boolean } = {}): Promise<NativeWarmupResult | null> {
  const ctx = await contextFor(pid);
  if (!ctx) return null;
  const force = !!options.force;
  const liveKind = cacheKindOf("live", ctx.isM3U);
  const cacheKinds: Record<CatalogKind, CacheKind> = { live: liveKind, vod: "vod", series: "series" };
  await Promise.all(CATALOG_KINDS.map((k) => hydrate(pid, cacheKinds[k])));
  const cached = (k: CatalogKind) => getCachedRaw(pid, cacheKinds[k]) !== null;
  const facts: PlanFacts = {
    isM3U: ctx.isM3U,
    force,
    allHot: !force && CATALOG_KINDS.every(cached),
    liveCached: cached("live"),
    liveInflightJs: hasInflightFetch(pid, liveKind),
    vodCached: cached("vod"),
    vodInflightJs: hasInflightFetch(pid, "vod"),
    seriesCached: cached("series"),
    seriesInflightJs: hasInflightFetch(pid, "series"),
    runningStatusKinds: null,
  };
  let plan = planKinds(facts);
  if (!plan.nativeKinds.length) {
    const status = await sharedStatus();
    if (status && status.state === "running" && status.playlistId === pid) {
      plan = planKinds({ ...facts, runningStatusKinds: status.kinds.map((k) => ({ kind: k.kind, state: k.state })) });
    }
    if (!plan.nativeKinds.length) return null;
  }
  if (plan.showWarming) dispatchWarmingStart(pid);

  const accountInfo = ensureUserInfo(ctx.creds, pid, { force }).catch(() => null);
  const rows = (k: CatalogKind) => cachedRows<Row>(pid, cacheKinds[k]);
  const result: NativeWarmupResult = { live: rows("live"), vod: rows("vod"), series: rows("series"), errors: {} };
  const sideLoads: Promise<void>[] = [];
  const sideLoad = (k: CatalogKind, forced: boolean) => {
    const load = k === "live" ? ensureLive : k === "vod" ? ensureVod : ensureSeries;
    sideLoads.push(
      load(ctx.creds, pid, { force: forced }).then(
        (list) => {
          result[k] = list;
          if (plan.showWarming) dispatchProgress(pid, k, { status: "done", count: list.length });
        },
        (e) => {
          const message = messageOf(e);
          result.errors[k] = message;
          result[k] = [];
          logger.warn(`[qz:warmup-native] ${k} warmup failed:`, message);
          if (plan.showWarming) dispatchProgress(pid, k, { status: "error", error: message });
        },
      ),
    );
  };
  for (const k of plan.jsKinds) sideLoad(k, force);
  if (plan.showWarming) for (const k of plan.cachedKinds) dispatchProgress(pid, k, { status: "done", count: rows(k).length });

  let started: { job: JobTracker; coveredKinds: CatalogKind[] };
  try {
    started = await startOrJoinJob(pid, specFor(ctx, force, plan.nativeKinds), plan.nativeKinds, ctx);
  } catch (e) {
    logger.warn("[qz:warmup-native] native job failed to start:", e);
    return null;
  }
  for (const k of plan.nativeKinds) {
    if (started.coveredKinds.includes(k)) continue;
    if (cached(k)) {
      if (plan.showWarming) dispatchProgress(pid, k, { status: "done", count: rows(k).length });
    } else sideLoad(k, force);
  }
  for (const k of started.coveredKinds) {
    const t = started.job.trackers.get(k);
    if (!t) continue;
    await t.settlePromise;
    if (t.error !== null) result.errors[k] = t.error;
    else result[k] = t.rows;
  }
  await accountInfo;
  await Promise.all(sideLoads);
  if (force) await invalidateCustomDependents(pid);
  dispatchWarmed(pid, result.errors);
  return result;
}

export async function awaitNativeKind(pid: string, kind: CacheKind): Promise<void> {
  if (!isShellApp()) return;
  const jobKind: CatalogKind = kind === "m3u" ? "live" : kind;
  if (currentJob && currentJob.playlistId === pid && currentJob.trackers.has(jobKind)) {
    await currentJob.trackers.get(jobKind)!.settlePromise;
    return;
  }
  const status = await sharedStatus();
  const k = status?.state === "running" && status.playlistId === pid ? status.kinds.find((x) => x.kind === jobKind) : undefined;
  if (!status || !k || k.state === "ingested") return;
  if (currentJob && currentJob.jobId === status.jobId && !currentJob.closed) {
    if (!currentJob.trackers.has(jobKind)) currentJob.trackers.set(jobKind, kindTracker(cacheKindOf(jobKind, currentJob.context.isM3U)));
    const job = currentJob;
    applyStatus(job, status);
    await job.trackers.get(jobKind)!.settlePromise;
    return;
  }
  const ctx = await contextFor(pid);
  if (!ctx) return;
  const job = attachToJob(status.jobId, pid, [jobKind], ctx);
  setCurrentJob(job);
  applyStatus(job, status);
  await job.trackers.get(jobKind)!.settlePromise;
}

export async function retryKindNative(pid: string, kind: CatalogKind): Promise<boolean> {
  try {
    const ctx = await contextFor(pid);
    if (!ctx) return false;
    if (ctx.isM3U && kind !== "live") return false;
    dispatchProgress(pid, kind, { status: "pending" });
    const { job, coveredKinds } = await startOrJoinJob(pid, specFor(ctx, true, [kind]), [kind], ctx);
    const t = job.trackers.get(kind);
    if (!coveredKinds.includes(kind) || !t) return false;
    await t.settlePromise;
    if (t.error !== null) {
      dispatchProgress(pid, kind, { status: "error", error: t.error });
    } else {
      if (kind === "live") await invalidateCustomDependents(pid);
      dispatchProgress(pid, kind, { status: "done", count: t.rows.length });
    }
    return true;
  } catch (e) {
    logger.warn(`[qz:warmup-native] retry ${kind} failed:`, e);
    return false;
  }
}

setNativeGate({ awaitNativeKind, warmupActiveNative, retryKindNative });

/** Test hook. */
export function __resetDriverForTests(): void {
  for (const w of ingestWorkers) w.terminate();
  ingestWorkers.clear();
  ingestWorkerBroken = false;
  if (currentJob) currentJob.cleanup();
  currentJob = null;
  statusQuery = null;
}
