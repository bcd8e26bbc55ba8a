// The page's own loaders of each catalogue kind: channels (Xtream API or an M3U source), films and
// series of an entry through the cache. In the shell a kind the native warm-up is fetching is
// awaited first, through the gate the warm-up driver sets when it loads.
import { logger } from "../core/logger";
import { providerFetch, streamingText } from "../core/net";
import { normalizeSearchText } from "../core/search-text";
import { whenWired } from "../core/registry";
import { t } from "../i18n";
import { isShellApp } from "../shell/bridge";
import { entryToCreds, isCustomHost, isLikelyM3USource, isLocalM3UHost, type Credentials } from "../accounts/creds";
import { findEntrySync, loadDocument, type PlaylistEntry } from "../accounts/playlist-doc";
import { isPanelServer } from "../portal/endpoints";
import { retryWithBackoff, xtreamApiFetch } from "../xtream/request";
import { HttpStatusError } from "../xtream/errors";
import { categoryNameMap, listOfAnswer, normalizeLiveStreams, normalizeSeriesList, normalizeVodStreams } from "../xtream/normalize";
import { xtreamLiveUrl } from "../xtream/stream-urls";
import { isHlsPlaylistText, parseM3U } from "../playlists/m3u";
import { readLocalM3UContent } from "../playlists/local-m3u";
import { collectSourceEntryIds, loadCustomDoc, resolveCustomChannels, type CustomDoc, type SourcePool } from "../playlists/custom";
import { cachedFetch } from "./cache";
import { bytesReporter } from "./events";
import { adoptXtreamRefill } from "./panel-sync";
import { CHANNELS_TTL_MS, PANEL_CATALOG_TTL_MS, SERIES_TTL_MS, VOD_TTL_MS, type CatalogKind } from "./kinds";

export type Row = Record<string, unknown>;
export type Creds = Partial<Credentials> & { host?: string; user?: string; pass?: string };

/** The most text an M3U address may send (four times what the device store keeps of a file). */
export const playlistLimits = { maxBytes: 100 * 1_048_576 };
export const M3U_EPG_KEY = (id: string) => `qz_m3u_epg:${id}`;

/** What the catalogue asks of the native warm-up (the driver sets it when it loads). */
export interface NativeGate {
  awaitNativeKind(entryId: string, kind: "live" | "m3u" | "vod" | "series"): Promise<void>;
  warmupActiveNative(entryId: string, options: { force?: boolean }): Promise<unknown>;
  retryKindNative(entryId: string, kind: CatalogKind): Promise<boolean>;
}

let gate: NativeGate | null = null;
let gateLoad: Promise<unknown> | null = null;

export function setNativeGate(g: NativeGate): void {
  gate = g;
}

/** The native warm-up inside the shell (loading the driver on first use), null outside it. */
export async function nativeGate(): Promise<NativeGate | null> {
  if (!isShellApp()) return null;
  if (!gate) {
    if (!gateLoad) gateLoad = whenWired("loadWarmupDriver").then((load) => load()).catch((e) => {
      gateLoad = null;
      throw e;
    });
    await gateLoad;
  }
  return gate;
}

export function lifetime(creds: Creds): number {
  return isPanelServer(creds?.host) ? PANEL_CATALOG_TTL_MS : CHANNELS_TTL_MS;
}

export function liveKindOf(creds: Creds): "live" | "m3u" {
  return isLikelyM3USource(creds?.host, creds?.user, creds?.pass) ? "m3u" : "live";
}

async function awaitNative(entryId: string, kind: "live" | "m3u" | "vod" | "series"): Promise<void> {
  if (!isShellApp()) return;
  try {
    await (await nativeGate())?.awaitNativeKind(entryId, kind);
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
