// The catalogue warm-up of an entry: channels, films and series from the portal's delta, the
// native warm-up or the page's own loaders of each kind (kind-loaders.ts, re-exported here), with
// the catalogue events that drive the progress indicator.
import { logger } from "../core/logger";
import { redactSecrets } from "../core/redact";
import { isShellApp } from "../shell/bridge";
import { entryToCreds, loadCreds } from "../accounts/creds";
import { findEntrySync, getActiveEntrySync, loadDocument } from "../accounts/playlist-doc";
import { ensurePlaybackToken } from "../portal/api";
import { ensureUserInfo } from "../portal/account-info";
import { isPanelEntry } from "../portal/endpoints";
import { getCachedRaw, hydrate, invalidateCustomDependents } from "./cache";
import { dispatchProgress, dispatchWarmed, dispatchWarmingStart } from "./events";
import { syncPanelCatalog } from "./panel-sync";
import { CATALOG_KINDS, type CatalogKind } from "./kinds";

export {
  CHANNELS_TTL_MS,
  VOD_TTL_MS,
  SERIES_TTL_MS,
  CATALOG_WARMING_START_EVENT,
  CATALOG_WARMING_PROGRESS_EVENT,
  CATALOG_WARMING_BYTES_EVENT,
  CATALOG_WARMED_EVENT,
} from "./kinds";

export {
  M3U_EPG_KEY,
  buildCustomSourcePools,
  ensureLive,
  ensureSeries,
  ensureVod,
  m3uToChannelList,
  playlistLimits,
  readPlaylistText,
} from "./kind-loaders";
import { ensureLive, ensureSeries, ensureVod, liveKindOf, nativeGate, type Creds, type Row } from "./kind-loaders";

export interface WarmupResult {
  live: Row[];
  vod: Row[];
  series: Row[];
  errors: Record<string, string>;
  changed?: boolean;
}

export const WARMUP_MEMO_MS = 1_500;

export const loaderTiming = { now: (): number => Date.now() };

const messageOf = (e: unknown) => redactSecrets(e instanceof Error ? e.message : String(e));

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
      const native = await (await nativeGate())?.warmupActiveNative(id, { force });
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
      if (await (await nativeGate())?.retryKindNative(id, k)) return;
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
}
