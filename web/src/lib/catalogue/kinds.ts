// Catalogue kinds, cache keys, lifetimes and the names of the catalogue events.

export type CatalogKind = "live" | "vod" | "series";
export const CATALOG_KINDS: readonly CatalogKind[] = ["live", "vod", "series"];
/** Kinds whose cached value is an item list (the kids view and search texts apply to them). */
export const LIST_KINDS: ReadonlySet<string> = new Set(["live", "vod", "series", "m3u"]);

export const CACHE_PREFIX = "qz_cache:";
export function cacheKey(entryId: string, kind: string): string {
  return `${CACHE_PREFIX}${entryId}:${kind}`;
}
export function entryPrefix(entryId: string): string {
  return `${CACHE_PREFIX}${entryId}:`;
}

export const DAY_MS = 86_400_000;
export const CHANNELS_TTL_MS = DAY_MS;
export const VOD_TTL_MS = DAY_MS;
export const SERIES_TTL_MS = DAY_MS;
export const PANEL_CATALOG_TTL_MS = 30 * DAY_MS;

export const CATALOG_WARMING_START_EVENT = "qz:catalog-warming-start";
export const CATALOG_WARMING_PROGRESS_EVENT = "qz:catalog-warming-progress";
export const CATALOG_WARMING_BYTES_EVENT = "qz:catalog-warming-bytes";
export const CATALOG_WARMED_EVENT = "qz:catalog-warmed";
export const CACHE_REVALIDATED_EVENT = "qz:cache-revalidated";
