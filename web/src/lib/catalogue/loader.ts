// The catalogue loaders: channels, films and series of an entry through the cache, from the
// portal's delta, the native warm-up or the page's own requests (Xtream API or an M3U source),
// with the catalogue events that drive the progress indicator.
import { logger } from "../core/logger";
import { providerFetch, streamingText } from "../core/net";
import { redactSecrets } from "../core/redact";
import { normalizeSearchText } from "../core/search-text";
import { t } from "../i18n";
import { isShellApp } from "../shell/bridge";
import { entryToCreds, isCustomHost, isLikelyM3USource, isLocalM3UHost, loadCreds, type Credentials } from "../accounts/creds";
import { findEntrySync, getActiveEntrySync, loadDocument, type PlaylistEntry } from "../accounts/playlist-doc";
import { ensurePlaybackToken } from "../portal/api";
import { ensureUserInfo } from "../portal/account-info";
import { isPanelServer } from "../portal/endpoints";
import { retryWithBackoff, xtreamApiFetch } from "../xtream/request";
import { HttpStatusError } from "../xtream/errors";
import { categoryNameMap, listOfAnswer, normalizeLiveStreams, normalizeSeriesList, normalizeVodStreams } from "../xtream/normalize";
import { xtreamLiveUrl } from "../xtream/stream-urls";
import { isHlsPlaylistText, parseM3U } from "../playlists/m3u";
import { readLocalM3UContent } from "../playlists/local-m3u";
import { collectSourceEntryIds, loadCustomDoc, resolveCustomChannels, type CustomDoc, type SourcePool } from "../playlists/custom";
import { cachedFetch, getCachedRaw, hydrate, invalidateCustomDependents } from "./cache";
import { bytesReporter, dispatchProgress, dispatchWarmed, dispatchWarmingStart } from "./events";
import { adoptXtreamRefill, isPanelEntry, syncPanelCatalog } from "./panel-sync";
import { CATALOG_KINDS, CHANNELS_TTL_MS, PANEL_CATALOG_TTL_MS, SERIES_TTL_MS, VOD_TTL_MS, type CatalogKind } from "./kinds";

export {
  CHANNELS_TTL_MS,
  VOD_TTL_MS,
  SERIES_TTL_MS,
  CATALOG_WARMING_START_EVENT,
  CATALOG_WARMING_PROGRESS_EVENT,
  CATALOG_WARMING_BYTES_EVENT,
  CATALOG_WARMED_EVENT,
} from "./kinds";

type Row = Record<string, unknown>;
type Creds = Partial<Credentials> & { host?: string; user?: string; pass?: string };
export interface WarmupResult {
  live: Row[];
  vod: Row[];
  series: Row[];
  errors: Record<string, string>;
  changed?: boolean;
}

export const WARMUP_MEMO_MS = 1_500;
/** The most text an M3U address may send (four times what the device store keeps of a file). */
export const playlistLimits = { maxBytes: 100 * 1_048_576 };
export const M3U_EPG_KEY = (id: string) => `qz_m3u_epg:${id}`;

export const loaderTiming = { now: (): number => Date.now() };

/** The warm-up driver, loaded only inside the shell. */
type Driver = typeof import("../warmup/driver");
let driverPromise: Promise<Driver> | null = null;
function driver(): Promise<Driver> {
  if (!driverPromise) driverPromise = import("../warmup/driver");
  return driverPromise;
}

const messageOf = (e: unknown) => redactSecrets(e instanceof Error ? e.message : String(e));

function lifetime(creds: Creds): number {
  return isPanelServer(creds?.host) ? PANEL_CATALOG_TTL_MS : CHANNELS_TTL_MS;
}

function liveKindOf(creds: Creds): "live" | "m3u" {
  return isLikelyM3USource(creds?.host, creds?.user, creds?.pass) ? "m3u" : "live";
}

async function awaitNative(entryId: string, kind: "live" | "m3u" | "vod" | "series"): Promise<void> {
  if (!isShellApp()) return;
  try {
    await (await driver()).awaitNativeKind(entryId, kind);
  } catch (e) {
    logger.warn("[qz:catalog] await native kind failed:", e);
  }
}

// -- M3U ------------------------------------------------------------------------------------------

interface StreamOptions {
  streamHeaders?: { userAgent?: string | null; referer?: string | null } | null;
  logo?: string | null;
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
}

function translated(key: string, english: string): string {
  const s = t(key);
  return s && s !== key ? s : english;
}

/** Channels of an M3U text; a source that is itself an HLS (or DASH) stream gives one channel. */
export function m3uToChannelList(
  text: string,
  sourceUrl: string,
  streamHeaders?: StreamOptions["streamHeaders"],
  logo?: string | null,
  manifestType?: string | null,
  drmScheme?: string | null,
  licenseKey?: string | null,
): Row[] {
  const uncategorized = translated("stream.uncategorized", "Uncategorized");
  const httpSource = /^https?:\/\//i.test(sourceUrl ?? "");
  if (httpSource && (manifestType === "mpd" || isHlsPlaylistText(text))) {
    const name = translated("stream.directStream", "Live stream");
    return [
      {
        id: 1,
        name,
        category: uncategorized,
        logo: logo ?? null,
        tvgId: null,
        chno: null,
        norm: normalizeSearchText(`${name} ${uncategorized}`),
        url: sourceUrl,
        isRadio: false,
        catchup: null,
        catchupDays: null,
        catchupSource: null,
        catchupCorrection: null,
        userAgent: streamHeaders?.userAgent ?? null,
        referer: streamHeaders?.referer ?? null,
        manifestType: manifestType === "mpd" ? "mpd" : null,
        drmScheme: drmScheme ?? null,
        licenseKey: licenseKey ?? null,
      },
    ];
  }
  const out: Row[] = [];
  for (const e of parseM3U(text).entries) {
    if (!e.url || !e.name) continue;
    const category = e.category || uncategorized;
    out.push({
      id: out.length + 1,
      name: e.name,
      category,
      logo: e.logo,
      tvgId: e.tvgId,
      tvgName: e.tvgName,
      chno: e.chno,
      norm: normalizeSearchText([e.name, category, e.tvgId ?? ""].join(" ")),
      url: e.url,
      isRadio: e.isRadio,
      catchup: e.catchup,
      catchupDays: e.catchupDays,
      catchupSource: e.catchupSource,
      catchupCorrection: e.catchupCorrection,
      userAgent: e.userAgent,
      referer: e.referer,
      manifestType: e.manifestType,
      drmScheme: e.drmScheme,
      licenseKey: e.licenseKey,
    });
  }
  return out;
}

/** The body as text with byte progress, refused (and cancelled) past the size cap. */
export async function readPlaylistText(res: Response, report: (bytes: number, total: number) => void): Promise<string> {
  const cap = playlistLimits.maxBytes;
  const declared = Number(res.headers.get("content-length"));
  const tooLarge = () => new HttpStatusError(413, `M3U larger than ${Math.round(cap / 1_048_576)} MB`);
  if (Number.isFinite(declared) && declared > cap) {
    await res.body?.cancel().catch(() => undefined);
    throw tooLarge();
  }
  const reader = res.body?.getReader();
  if (!reader) return streamingText(res, report);
  const decoder = new TextDecoder("utf-8");
  let loaded = 0;
  let out = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (!value?.byteLength) continue;
    loaded += value.byteLength;
    if (loaded > cap) {
      await reader.cancel().catch(() => undefined);
      throw tooLarge();
    }
    out += decoder.decode(value, { stream: true });
    report(loaded, Number.isFinite(declared) ? declared : 0);
  }
  return out + decoder.decode();
}

function persistGuideAddress(entryId: string, text: string): void {
  const epg = parseM3U(text).epgUrl;
  if (!epg) return;
  try {
    localStorage.setItem(M3U_EPG_KEY(entryId), epg);
  } catch (e) {
    logger.warn("[qz:catalog] failed to persist x-tvg-url:", e);
  }
}

function streamOptionsOf(entryId: string): StreamOptions {
  const e = findEntrySync(entryId) as (PlaylistEntry & StreamOptions) | null;
  return {
    streamHeaders: (e?.streamHeaders as StreamOptions["streamHeaders"]) ?? null,
    logo: (e?.logo as string | null) ?? null,
    manifestType: (e?.manifestType as string | null) ?? null,
    drmScheme: (e?.drmScheme as string | null) ?? null,
    licenseKey: (e?.licenseKey as string | null) ?? null,
  };
}

async function loadM3UChannels(creds: Creds, entryId: string, options: { force?: boolean }): Promise<Row[]> {
  const host = creds.host ?? "";
  const report = bytesReporter(entryId, "live");
  if (isCustomHost(host)) {
    const doc = await loadCustomDoc(host.slice("qz-custom://".length));
    return resolveCustomChannels(doc, await buildCustomSourcePools(doc, options));
  }
  let text: string;
  if (isLocalM3UHost(host)) {
    text = await readLocalM3UContent(host);
    report(text.length, text.length);
  } else {
    const res = await providerFetch(host);
    if (!res.ok) throw new HttpStatusError(res.status, `M3U ${res.status}`);
    text = await readPlaylistText(res, report);
  }
  persistGuideAddress(entryId, text);
  const o = streamOptionsOf(entryId);
  return m3uToChannelList(text, host, o.streamHeaders, o.logo, o.manifestType, o.drmScheme, o.licenseKey);
}

// -- Xtream ---------------------------------------------------------------------------------------

async function categoriesOf(entryId: string, action: string, label: string, kind: string): Promise<Map<string, string>> {
  const res = await xtreamApiFetch(action, {}, { entryId });
  if (!res.ok) throw new HttpStatusError(res.status, `${label} ${res.status}`);
  try {
    return categoryNameMap(JSON.parse(await res.text()));
  } catch (e) {
    logger.warn(`[qz:catalog] ${kind} categories parse failed:`, e);
    return new Map();
  }
}

async function listOf(entryId: string, kind: CatalogKind, action: string, label: string, member: string): Promise<unknown[]> {
  const res = await xtreamApiFetch(action, {}, { entryId });
  const text = await streamingText(res, bytesReporter(entryId, kind));
  if (!res.ok) throw new HttpStatusError(res.status, `${label} ${res.status}`);
  return listOfAnswer(JSON.parse(text), member);
}

// -- ensure* --------------------------------------------------------------------------------------

export async function ensureLive(creds: Creds, entryId: string, options: { force?: boolean } = {}): Promise<Row[]> {
  const kind = liveKindOf(creds);
  await awaitNative(entryId, kind);
  const loader = () =>
    retryWithBackoff(async (): Promise<Row[]> => {
      if (kind === "m3u") return loadM3UChannels(creds, entryId, options);
      const names = await categoriesOf(entryId, "get_live_categories", "live_categories", "live");
      const rows = await listOf(entryId, "live", "get_live_streams", "live_streams", "streams");
      return normalizeLiveStreams(rows, names) as unknown as Row[];
    });
  const { data } = await cachedFetch(entryId, kind, lifetime(creds), loader, { force: options.force });
  return Array.isArray(data) ? data : [];
}

async function ensureTitles(kind: "vod" | "series", creds: Creds, entryId: string, options: { force?: boolean }): Promise<Row[]> {
  if (!creds?.user || !creds?.pass) return [];
  await awaitNative(entryId, kind);
  const ttl = isPanelServer(creds.host) ? PANEL_CATALOG_TTL_MS : kind === "vod" ? VOD_TTL_MS : SERIES_TTL_MS;
  const loader = () =>
    retryWithBackoff(async (): Promise<Row[]> => {
      if (kind === "vod") {
        const names = await categoriesOf(entryId, "get_vod_categories", "vod_categories", "vod");
        const rows = await listOf(entryId, "vod", "get_vod_streams", "vod_streams", "movies");
        return adoptXtreamRefill(entryId, "vod", normalizeVodStreams(rows, names) as unknown as Row[]);
      }
      const names = await categoriesOf(entryId, "get_series_categories", "series_categories", "series");
      const rows = await listOf(entryId, "series", "get_series", "series", "series");
      return adoptXtreamRefill(entryId, "series", normalizeSeriesList(rows, names) as unknown as Row[]);
    });
  const { data } = await cachedFetch(entryId, kind, ttl, loader, { force: options.force });
  return Array.isArray(data) ? data : [];
}

export function ensureVod(creds: Creds, entryId: string, options: { force?: boolean } = {}): Promise<Row[]> {
  return ensureTitles("vod", creds, entryId, options);
}

export function ensureSeries(creds: Creds, entryId: string, options: { force?: boolean } = {}): Promise<Row[]> {
  return ensureTitles("series", creds, entryId, options);
}

/** Channel pools of the sources a custom playlist draws on, loaded in parallel. */
export async function buildCustomSourcePools(doc: CustomDoc, options: { force?: boolean } = {}): Promise<Map<string, SourcePool>> {
  await loadDocument();
  const pools = new Map<string, SourcePool>();
  await Promise.all(
    collectSourceEntryIds(doc).map(async (id) => {
      const entry = findEntrySync(id);
      if (!entry || entry.type === "custom") return;
      try {
        const creds = entryToCreds(entry);
        const channels = await ensureLive(creds, id, options);
        if (entry.type === "xtream") {
          pools.set(id, { kind: "xtream", channels, buildUrl: (streamId) => xtreamLiveUrl(entryToCreds(findEntrySync(id) ?? entry), streamId) });
        } else {
          pools.set(id, { kind: "m3u", channels });
        }
      } catch (e) {
        logger.warn("[qz:catalog] custom playlist source hydration failed:", e);
      }
    }),
  );
  return pools;
}

// -- warm-up --------------------------------------------------------------------------------------

const warmups = new Map<string, { promise: Promise<WarmupResult>; settledAt: number | null }>();

async function activeCreds(label: string): Promise<Creds | null> {
  try {
    return await loadCreds();
  } catch (e) {
    logger.warn(label, e);
    return null;
  }
}

async function entryCreds(entryId: string | undefined, label: string): Promise<{ id: string; creds: Creds } | { error: Record<string, string> }> {
  const active = await activeCreds(label);
  await loadDocument().catch(() => undefined);
  const id = entryId || getActiveEntrySync()?._id || "";
  if (!id) return { error: { playlist: "no active" } };
  const entry = findEntrySync(id);
  const creds = entry ? entryToCreds(entry) : active;
  if (!creds?.host) return { error: { creds: "no creds" } };
  return { id, creds };
}

async function pagePath(id: string, creds: Creds, force: boolean): Promise<WarmupResult> {
  const liveKind = liveKindOf(creds);
  await Promise.all([hydrate(id, liveKind), hydrate(id, "vod"), hydrate(id, "series")]);
  const silent = !force && [liveKind, "vod", "series"].every((k) => getCachedRaw(id, k) !== null);
  if (!silent) dispatchWarmingStart(id);
  const errors: Record<string, string> = {};
  const run = async (kind: CatalogKind, load: () => Promise<Row[]>): Promise<Row[]> => {
    try {
      const rows = await load();
      if (!silent) dispatchProgress(id, kind, { status: "done", count: rows.length });
      return rows;
    } catch (e) {
      const message = messageOf(e);
      errors[kind] = message;
      logger.warn(`[qz:catalog] ${kind} warmup failed:`, message);
      if (!silent) dispatchProgress(id, kind, { status: "error", error: message });
      return [];
    }
  };
  const [live, vod, series] = await Promise.all([
    run("live", () => ensureLive(creds, id, { force })),
    run("vod", () => ensureVod(creds, id, { force })),
    run("series", () => ensureSeries(creds, id, { force })),
    ensureUserInfo(creds as { host: string; user: string; pass: string }, id, { force }).catch(() => null),
  ]);
  if (force) await invalidateCustomDependents(id);
  dispatchWarmed(id, errors);
  return { live, vod, series, errors };
}

async function runWarmup(id: string, creds: Creds, force: boolean): Promise<WarmupResult> {
  const entry = findEntrySync(id);
  if (isPanelEntry(entry)) {
    void ensurePlaybackToken().catch(() => undefined);
    try {
      const synced = await syncPanelCatalog(id);
      if (synced) {
        if (synced.changed || force) dispatchWarmed(id, {});
        return { live: synced.live, vod: synced.vod, series: synced.series, changed: synced.changed, errors: {} };
      }
    } catch (e) {
      logger.warn("[qz:catalog] panel delta failed, falling back:", e);
    }
  }
  if (isShellApp()) {
    try {
      const native = await (await driver()).warmupActiveNative(id, { force });
      if (native) return native as WarmupResult;
    } catch (e) {
      logger.warn("[qz:catalog] native warmup failed, using JS path:", e);
    }
  }
  return pagePath(id, creds, force);
}

/** Warms the catalogue of an entry (default: the selected one). */
export async function warmupActive(entryId?: string, options: { force?: boolean } = {}): Promise<WarmupResult> {
  const force = !!options.force;
  const found = await entryCreds(entryId, "[qz:catalog] warmup loadCreds failed:");
  if ("error" in found) return { live: [], vod: [], series: [], errors: found.error };
  const { id, creds } = found;
  const memo = warmups.get(id);
  if (!force && memo && (memo.settledAt === null || loaderTiming.now() - memo.settledAt < WARMUP_MEMO_MS)) return memo.promise;
  const record: { promise: Promise<WarmupResult>; settledAt: number | null } = { promise: Promise.resolve(null as never), settledAt: null };
  record.promise = runWarmup(id, creds, force).finally(() => {
    record.settledAt = loaderTiming.now();
  });
  warmups.set(id, record);
  return record.promise;
}

/** Loads one kind again (forced), reporting pending, then done or error. */
export async function retryWarmupKind(entryId: string | undefined, kind: string): Promise<void> {
  if (!CATALOG_KINDS.includes(kind as CatalogKind)) return;
  const k = kind as CatalogKind;
  const found = await entryCreds(entryId, "[qz:catalog] retryWarmupKind loadCreds failed:");
  if ("error" in found) return;
  const { id, creds } = found;
  if (isShellApp()) {
    try {
      if (await (await driver()).retryKindNative(id, k)) return;
    } catch (e) {
      logger.warn("[qz:catalog] native retry failed, using JS path:", e);
    }
  }
  dispatchProgress(id, k, { status: "pending" });
  try {
    const rows = k === "live" ? await ensureLive(creds, id, { force: true }) : k === "vod" ? await ensureVod(creds, id, { force: true }) : await ensureSeries(creds, id, { force: true });
    if (k === "live") await invalidateCustomDependents(id);
    dispatchProgress(id, k, { status: "done", count: rows.length });
  } catch (e) {
    const message = messageOf(e);
    logger.warn(`[qz:catalog] retry ${k} failed:`, message);
    dispatchProgress(id, k, { status: "error", error: message });
  }
}

/** Test hook. */
export function __resetLoaderForTests(): void {
  warmups.clear();
  driverPromise = null;
}
