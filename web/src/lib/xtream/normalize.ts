// Xtream replies turned into the catalogue's records: channels, films, series and title details.
import { normalizeSearchText } from "../core/search-text";

type Obj = Record<string, unknown>;

export interface Channel {
  id: number;
  name: string;
  category: string;
  logo: string | null;
  tvgId?: string;
  chno?: number;
  norm: string;
  tvArchive: number;
  tvArchiveDuration: number;
}

export interface PortalMetadata {
  plot: string;
  backdrop: string | null;
  genres: unknown[];
  popularity: unknown;
  voteCount: unknown;
  audioLangs?: unknown;
  subLangs?: unknown;
  ageRating: unknown;
  language?: unknown;
  altNames: string[];
}

export interface Film extends Partial<PortalMetadata> {
  id: number;
  name: string;
  logo: string | null;
  year: string;
  rating: string;
  duration: string;
  category: string;
  plot: string;
  added: number;
  norm: string;
}

export interface Series extends Partial<PortalMetadata> {
  id: number;
  name: string;
  logo: string | null;
  year: string;
  rating: string;
  category: string;
  plot: string;
  added: number;
  seasonCount?: unknown;
  lastEpisodeAt?: unknown;
  norm: string;
}

const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);

function objects(list: unknown): Obj[] {
  return Array.isArray(list) ? list.filter(isObj) : [];
}

function present(v: unknown): boolean {
  return v !== undefined && v !== null && v !== "";
}

/** The first present value of the fields, else undefined. */
function first(item: Obj, ...keys: string[]): unknown {
  for (const k of keys) if (present(item[k])) return item[k];
  return undefined;
}

function text(v: unknown): string {
  return v === undefined || v === null ? "" : String(v);
}

function num(v: unknown): number {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v.trim() !== "") return Number(v);
  return NaN;
}

/** Category id → name, from a list of categories or an object holding `categories`. */
export function categoryNameMap(payload: unknown): Map<string, string> {
  const list = Array.isArray(payload) ? payload : isObj(payload) && Array.isArray(payload.categories) ? payload.categories : [];
  const map = new Map<string, string>();
  for (const c of objects(list)) {
    if (!present(c.category_id)) continue;
    map.set(String(c.category_id), text(c.category_name).trim());
  }
  return map;
}

function categoryOf(item: Obj, names: Map<string, string>, tryAllIds: boolean): string {
  const own = text(item.category_name).trim();
  if (own || names.size === 0) return own;
  const ids = Array.isArray(item.category_ids) && item.category_ids.length ? item.category_ids : [item.category_id];
  const tried = tryAllIds ? ids : ids.slice(0, 1);
  for (const id of tried) {
    if (!present(id)) continue;
    const n = names.get(String(id));
    if (n !== undefined) return n;
  }
  return "";
}

export function normalizeLiveStreams(list: unknown, categoryNames: Map<string, string> = new Map()): Channel[] {
  const out: Channel[] = [];
  for (const item of objects(list)) {
    const id = num(item.stream_id);
    const name = text(item.name);
    if (!Number.isFinite(id) || !name) continue;
    const category = categoryOf(item, categoryNames, true);
    const ch: Channel = {
      id,
      name,
      category,
      logo: present(item.stream_icon) ? String(item.stream_icon) : null,
      norm: normalizeSearchText(`${name} ${category}`),
      tvArchive: Number.isFinite(num(item.tv_archive)) ? num(item.tv_archive) : 0,
      tvArchiveDuration: Number.isFinite(num(item.tv_archive_duration)) ? num(item.tv_archive_duration) : 0,
    };
    const tvgId = text(item.epg_channel_id);
    if (tvgId) ch.tvgId = tvgId;
    const chno = num(item.num);
    if (Number.isFinite(chno) && chno !== 0) ch.chno = chno;
    out.push(ch);
  }
  return out;
}

/** "/t/p/w500/" image addresses upgraded to "/t/p/w1280/". */
export function upgradeBackdropUrl(url: string | null | undefined): string | null {
  if (url === null || url === undefined) return null;
  return String(url).replace("/t/p/w500/", "/t/p/w1280/");
}

function portalMetadata(item: Obj): PortalMetadata | null {
  if (!("voteCount" in item)) return null;
  const meta: PortalMetadata = {
    plot: text(item.plot),
    backdrop: upgradeBackdropUrl(present(item.backdrop) ? String(item.backdrop) : null),
    genres: Array.isArray(item.genres) ? item.genres : [],
    popularity: item.popularity ?? null,
    voteCount: item.voteCount ?? null,
    audioLangs: item.audioLangs,
    subLangs: item.subLangs,
    ageRating: item.ageRating ?? null,
    language: item.language,
    altNames: Array.isArray(item.altNames) ? item.altNames.filter((x): x is string => typeof x === "string" && x !== "") : [],
  };
  return meta;
}

const collator = new Intl.Collator("en", { sensitivity: "base" });
const byName = <T extends { name: string }>(a: T, b: T) => collator.compare(a.name, b.name);

function norm(name: string, altNames: string[] | undefined, category: string, year: string): string {
  return normalizeSearchText(`${[name, ...(altNames ?? [])].join(" ")} ${category} ${year}`);
}

export function normalizeVodStreams(list: unknown, categoryNames: Map<string, string> = new Map()): Film[] {
  const out: Film[] = [];
  for (const item of objects(list)) {
    const id = num(first(item, "stream_id", "id"));
    const name = text(first(item, "name", "title"));
    if (!Number.isFinite(id) || !name) continue;
    const category = categoryOf(item, categoryNames, false);
    const logo = first(item, "stream_icon", "cover");
    const year = text(first(item, "year", "releaseDate")).trim();
    const added = num(item.added);
    const film: Film = {
      id,
      name,
      logo: logo === undefined ? null : String(logo),
      year,
      rating: text(first(item, "rating", "rating_5based", "vote_average")),
      duration: text(first(item, "duration", "runtime", "duration_secs")),
      category,
      plot: "",
      added: Number.isFinite(added) ? added : 0,
      norm: "",
    };
    const meta = portalMetadata(item);
    if (meta) Object.assign(film, meta);
    film.norm = norm(name, meta?.altNames, category, year);
    out.push(film);
  }
  return out.sort(byName);
}

export function normalizeSeriesList(list: unknown, categoryNames: Map<string, string> = new Map()): Series[] {
  const out: Series[] = [];
  for (const item of objects(list)) {
    const id = num(first(item, "series_id", "id"));
    const name = text(first(item, "name", "title"));
    if (!Number.isFinite(id) || !name) continue;
    const category = categoryOf(item, categoryNames, false);
    const logo = first(item, "cover", "stream_icon");
    const year = text(first(item, "year", "releaseDate", "release_date")).trim();
    let added = num(item.last_modified);
    if (!Number.isFinite(added)) added = num(item.added);
    if (!Number.isFinite(added) && present(item.releaseDate)) {
      const ms = Date.parse(String(item.releaseDate));
      added = Number.isFinite(ms) ? Math.floor(ms / 1000) : NaN;
    }
    const series: Series = {
      id,
      name,
      logo: logo === undefined ? null : String(logo),
      year,
      rating: text(first(item, "rating", "rating_5based")),
      category,
      plot: text(item.plot),
      added: Number.isFinite(added) ? added : 0,
      norm: "",
    };
    const meta = portalMetadata(item);
    if (meta) {
      Object.assign(series, meta);
      series.seasonCount = item.seasonCount ?? null;
      series.lastEpisodeAt = item.lastEpisodeAt ?? null;
    }
    series.norm = norm(name, meta?.altNames, category, year);
    out.push(series);
  }
  return out.sort(byName);
}

export function normalizeVodInfo(payload: unknown): { info: Obj; movieData: Obj } {
  const p = isObj(payload) ? payload : {};
  const source = isObj(p.movie_data) ? p.movie_data : isObj(p.info) ? p.info : p;
  const movieData: Obj = { ...source };
  movieData.stream_url = typeof movieData.stream_url === "string" ? movieData.stream_url : "";
  movieData.container_extension = present(movieData.container_extension) ? String(movieData.container_extension) : "";
  const info = isObj(p.info) ? p.info : isObj(p.movie_data) ? p.movie_data : {};
  return { info, movieData };
}

export function normalizeSeriesInfo(payload: unknown): { info: Obj; episodesByKey: Record<string, Obj[]> } {
  const p = isObj(payload) ? payload : {};
  const info = isObj(p.info) ? p.info : {};
  const episodesByKey: Record<string, Obj[]> = {};
  const eps = p.episodes;
  if (Array.isArray(eps)) {
    for (const ep of objects(eps)) {
      const key = present(ep.season) ? String(ep.season) : "1";
      (episodesByKey[key] ??= []).push(ep);
    }
  } else if (isObj(eps)) {
    for (const [key, v] of Object.entries(eps)) {
      episodesByKey[key] = objects(Array.isArray(v) ? v : isObj(v) ? Object.values(v) : []);
    }
  }
  return { info, episodesByKey };
}
