// Xtream replies turned into the catalogue's records: channels, films, series and title details.
import { normalizeSearchText } from "../core/search-text";
import { isObj } from "../core/values";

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

function objects(list: unknown): Obj[] {
  return Array.isArray(list) ? list.filter(isObj) : [];
}

function present(v: unknown): boolean {
  return v !== undefined && v !== null && v !== "";
}

/** The first present value of two or three fields, else undefined. */
function first(item: Obj, a: string, b: string, c?: string): unknown {
  const x = item[a];
  if (x !== undefined && x !== null && x !== "") return x;
  const y = item[b];
  if (y !== undefined && y !== null && y !== "") return y;
  return c === undefined ? undefined : present(item[c]) ? item[c] : undefined;
}

function text(v: unknown): string {
  return v === undefined || v === null ? "" : String(v);
}

function num(v: unknown): number {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v.trim() !== "") return Number(v);
  return NaN;
}

/**
 * One list's repeated values held once: short texts (years, ratings, languages) and lists of
 * texts (genres, languages, alternative names) that many rows share. The records of a list share
 * these values, so they are read, never changed in place.
 */
class Shared {
  private readonly texts = new Map<string, string>();
  private readonly lists = new Map<string, string[]>();

  text(v: string): string {
    if (v.length > 24) return v;
    const known = this.texts.get(v);
    if (known !== undefined) return known;
    this.texts.set(v, v);
    return v;
  }

  /** The list itself when it holds anything but texts; else the one copy of its texts. */
  list<T>(v: T[]): T[] {
    let key = "";
    for (const x of v) {
      if (typeof x !== "string") return v;
      key += `${x.length}:${x}`;
    }
    const known = this.lists.get(key);
    if (known) return known as T[];
    this.lists.set(key, v as string[]);
    return v;
  }
}

/** The items of a list reply: the reply itself when it is an array, else its `member`, else its `results`. */
export function listOfAnswer(answer: unknown, member: string): unknown[] {
  if (Array.isArray(answer)) return answer;
  const o = answer as Record<string, unknown> | null;
  if (o && typeof o === "object" && Array.isArray(o[member])) return o[member] as unknown[];
  if (o && typeof o === "object" && Array.isArray(o.results)) return o.results as unknown[];
  return [];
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
  const many = Array.isArray(item.category_ids) && item.category_ids.length > 0;
  const ids = many ? (item.category_ids as unknown[]) : null;
  const count = ids ? (tryAllIds ? ids.length : 1) : 1;
  for (let i = 0; i < count; i++) {
    const id = ids ? ids[i] : item.category_id;
    if (!present(id)) continue;
    const n = names.get(String(id));
    if (n !== undefined) return n;
  }
  return "";
}

function channelOf(item: Obj, names: Map<string, string>): Channel | null {
  const id = num(item.stream_id);
  const name = text(item.name);
  if (!Number.isFinite(id) || !name) return null;
  const category = categoryOf(item, names, true);
  const archive = num(item.tv_archive);
  const archiveDuration = num(item.tv_archive_duration);
  const ch: Channel = {
    id,
    name,
    category,
    logo: present(item.stream_icon) ? String(item.stream_icon) : null,
    norm: normalizeSearchText(`${name} ${category}`),
    tvArchive: Number.isFinite(archive) ? archive : 0,
    tvArchiveDuration: Number.isFinite(archiveDuration) ? archiveDuration : 0,
  };
  const tvgId = text(item.epg_channel_id);
  if (tvgId) ch.tvgId = tvgId;
  const chno = num(item.num);
  if (Number.isFinite(chno) && chno !== 0) ch.chno = chno;
  return ch;
}

/** "/t/p/w500/" image addresses upgraded to "/t/p/w1280/". */
export function upgradeBackdropUrl(url: string | null | undefined): string | null {
  if (url === null || url === undefined) return null;
  return String(url).replace("/t/p/w500/", "/t/p/w1280/");
}

function altNamesOf(item: Obj): string[] {
  const v = item.altNames;
  if (!Array.isArray(v)) return [];
  for (const x of v) if (typeof x !== "string" || x === "") return v.filter((y): y is string => typeof y === "string" && y !== "");
  return v as string[];
}

const sharedOrRaw = (shared: Shared, v: unknown) => (Array.isArray(v) ? shared.list(v) : typeof v === "string" ? shared.text(v) : v);

/** A title's portal metadata besides its plot, added in one order so rows share one shape. */
function addMetadata(row: Partial<PortalMetadata>, meta: PortalMetadata): void {
  row.backdrop = meta.backdrop;
  row.genres = meta.genres;
  row.popularity = meta.popularity;
  row.voteCount = meta.voteCount;
  row.audioLangs = meta.audioLangs;
  row.subLangs = meta.subLangs;
  row.ageRating = meta.ageRating;
  row.language = meta.language;
  row.altNames = meta.altNames;
}

/** The portal metadata fields of a title, in their record order; null without them. */
function portalMetadata(item: Obj, shared: Shared): PortalMetadata | null {
  if (!("voteCount" in item)) return null;
  return {
    plot: text(item.plot),
    backdrop: upgradeBackdropUrl(present(item.backdrop) ? String(item.backdrop) : null),
    genres: Array.isArray(item.genres) ? shared.list(item.genres) : shared.list([]),
    popularity: item.popularity ?? null,
    voteCount: item.voteCount ?? null,
    audioLangs: sharedOrRaw(shared, item.audioLangs),
    subLangs: sharedOrRaw(shared, item.subLangs),
    ageRating: sharedOrRaw(shared, item.ageRating ?? null),
    language: sharedOrRaw(shared, item.language),
    altNames: shared.list(altNamesOf(item)),
  };
}

const collator = new Intl.Collator("en", { sensitivity: "base" });
const byName = <T extends { name: string }>(a: T, b: T) => collator.compare(a.name, b.name);

/**
 * One list from lists each sorted by name, as one stable sort of them laid end to end would give
 * it: of equal names, the one from the earlier list comes first.
 */
export function mergeByName<T extends { name: string }>(lists: T[][]): T[] {
  const runs = lists.filter((l) => l.length);
  if (runs.length <= 1) return runs[0] ?? [];
  const out: T[] = new Array(runs.reduce((n, l) => n + l.length, 0));
  const at = runs.map(() => 0);
  for (let o = 0; o < out.length; o++) {
    let best = -1;
    for (let r = 0; r < runs.length; r++) {
      if (at[r] >= runs[r].length) continue;
      if (best < 0 || collator.compare(runs[r][at[r]].name, runs[best][at[best]].name) < 0) best = r;
    }
    out[o] = runs[best][at[best]++];
  }
  return out;
}

function norm(name: string, altNames: string[] | undefined, category: string, year: string): string {
  let names = name;
  if (altNames) for (const a of altNames) names += ` ${a}`;
  return normalizeSearchText(`${names} ${category} ${year}`);
}

function filmOf(item: Obj, names: Map<string, string>, shared: Shared): Film | null {
  const id = num(first(item, "stream_id", "id"));
  const name = text(first(item, "name", "title"));
  if (!Number.isFinite(id) || !name) return null;
  const category = categoryOf(item, names, false);
  const logo = first(item, "stream_icon", "cover");
  const year = shared.text(text(first(item, "year", "releaseDate")).trim());
  const added = num(item.added);
  const meta = portalMetadata(item, shared);
  const film: Film = {
    id,
    name,
    logo: logo === undefined ? null : String(logo),
    year,
    rating: shared.text(text(first(item, "rating", "rating_5based", "vote_average"))),
    duration: shared.text(text(first(item, "duration", "runtime", "duration_secs"))),
    category,
    plot: meta ? meta.plot : "",
    added: Number.isFinite(added) ? added : 0,
    norm: norm(name, meta?.altNames, category, year),
  };
  if (meta) addMetadata(film, meta);
  return film;
}

function seriesAdded(item: Obj): number {
  let added = num(item.last_modified);
  if (!Number.isFinite(added)) added = num(item.added);
  if (!Number.isFinite(added) && present(item.releaseDate)) {
    const ms = Date.parse(String(item.releaseDate));
    added = Number.isFinite(ms) ? Math.floor(ms / 1000) : NaN;
  }
  return Number.isFinite(added) ? added : 0;
}

function seriesOf(item: Obj, names: Map<string, string>, shared: Shared): Series | null {
  const id = num(first(item, "series_id", "id"));
  const name = text(first(item, "name", "title"));
  if (!Number.isFinite(id) || !name) return null;
  const category = categoryOf(item, names, false);
  const logo = first(item, "cover", "stream_icon");
  const year = shared.text(text(first(item, "year", "releaseDate", "release_date")).trim());
  const meta = portalMetadata(item, shared);
  const series: Series = {
    id,
    name,
    logo: logo === undefined ? null : String(logo),
    year,
    rating: shared.text(text(first(item, "rating", "rating_5based"))),
    category,
    plot: meta ? meta.plot : text(item.plot),
    added: seriesAdded(item),
    norm: norm(name, meta?.altNames, category, year),
  };
  if (meta) {
    addMetadata(series, meta);
    series.seasonCount = item.seasonCount ?? null;
    series.lastEpisodeAt = item.lastEpisodeAt ?? null;
  }
  return series;
}

export type ListKind = "live" | "vod" | "series";
type RecordOf<K extends ListKind> = K extends "live" ? Channel : K extends "vod" ? Film : Series;

/**
 * Normalises one kind's list in as many parts as it arrives in: `add` takes the source items of a
 * part (they may be dropped afterwards), `finish` answers the records: films and series sorted by
 * name, channels in source order. The records of one normaliser share repeated values.
 */
export function listNormaliser<K extends ListKind>(kind: K, categoryNames: Map<string, string> = new Map()) {
  const out: RecordOf<K>[] = [];
  const shared = new Shared();
  const make = (item: Obj) =>
    (kind === "live" ? channelOf(item, categoryNames) : kind === "vod" ? filmOf(item, categoryNames, shared) : seriesOf(item, categoryNames, shared)) as RecordOf<K> | null;
  return {
    add(list: unknown): void {
      if (!Array.isArray(list)) return;
      for (const item of list) {
        if (!isObj(item)) continue;
        const record = make(item);
        if (record) out.push(record);
      }
    },
    get count(): number {
      return out.length;
    },
    finish(): RecordOf<K>[] {
      return kind === "live" ? out : out.sort(byName as (a: RecordOf<K>, b: RecordOf<K>) => number);
    },
  };
}

function normalizeList<K extends ListKind>(kind: K, list: unknown, categoryNames: Map<string, string>): RecordOf<K>[] {
  const n = listNormaliser(kind, categoryNames);
  n.add(list);
  return n.finish();
}

export function normalizeLiveStreams(list: unknown, categoryNames: Map<string, string> = new Map()): Channel[] {
  return normalizeList("live", list, categoryNames);
}

export function normalizeVodStreams(list: unknown, categoryNames: Map<string, string> = new Map()): Film[] {
  return normalizeList("vod", list, categoryNames);
}

export function normalizeSeriesList(list: unknown, categoryNames: Map<string, string> = new Map()): Series[] {
  return normalizeList("series", list, categoryNames);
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
