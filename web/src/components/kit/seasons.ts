// Season counts of a series, from its record or the cached details the series page stored.
//
//   seasonsCountLabel(n) -> "3 seasons" (plural forms of "series.seasonsCount")
//   seriesSeasonCount(entryId, series) -> the record's seasonCount when above 0, else counted from
//     the cached "series_info_<id>" reply; null when none
//   seasonEpisodeCount(entryId, seriesId, season) -> episodes of that season in the cached reply, 0
//     when unknown
import { plural } from "../../lib/core/format";
import { catalogCache } from "../../lib/catalogue";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);

export function seasonsCountLabel(n: number): string {
  return plural("series.seasonsCount", n);
}

function cachedInfo(entryId: string, seriesId: unknown): Obj | null {
  if (seriesId === undefined || seriesId === null || seriesId === "") return null;
  const v = catalogCache.getCached(entryId, `series_info_${seriesId}`)?.data;
  return isObj(v) ? v : null;
}

export function seriesSeasonCount(entryId: string, series: { id?: unknown; seasonCount?: unknown } | null | undefined): number | null {
  if (!series) return null;
  const own = Number(series.seasonCount);
  if (Number.isFinite(own) && own > 0) return own;
  const info = cachedInfo(entryId, series.id);
  if (!info) return null;
  let n = 0;
  const eps = info.episodes;
  if (isObj(eps)) n = Object.values(eps).filter((l) => (Array.isArray(l) ? l.length : isObj(l) ? Object.keys(l).length : 0) > 0).length;
  else if (Array.isArray(eps)) n = new Set(eps.map((e) => (isObj(e) && e.season !== undefined && e.season !== null && e.season !== "" ? String(e.season) : "1"))).size;
  else if (Array.isArray(info.seasons)) n = info.seasons.length;
  return n > 0 ? n : null;
}

export function seasonEpisodeCount(entryId: string, seriesId: unknown, season: unknown): number {
  const info = cachedInfo(entryId, seriesId);
  if (!info || season === undefined || season === null) return 0;
  const eps = info.episodes;
  if (isObj(eps)) {
    const list = eps[String(season)];
    return Array.isArray(list) ? list.length : isObj(list) ? Object.keys(list).length : 0;
  }
  if (Array.isArray(eps)) return eps.filter((e) => isObj(e) && String(e.season ?? "1") === String(season)).length;
  return 0;
}
