// The guide page's list rules: which channels become rows, the channel list rebuilt from the
// player API, the live-TV page's address for a channel or a past programme, and the two lists of
// the mapping dialogs (channels by match state, guide channels by score). Pure functions.
import { normalizeSearchText } from "../core/search-text";
import { filterChannels } from "../live/channel-list";
import type { LiveChannel } from "../live/channel";
import { sortChannels } from "../../components/kit/sorting";
import { MAX_ROWS } from "./geometry";

export interface RowInput {
  all: readonly LiveChannel[];
  category: string;
  favorites: ReadonlySet<number>;
  recents: readonly number[];
  categoryPasses: (key: string) => boolean;
  /** The guide channel id of a channel ("" when none). */
  guideId: (channel: LiveChannel) => string;
  sort: string;
}

/** The channels of the active category that have a guide channel, sorted, the first 150. */
export function guideRows(input: RowInput): LiveChannel[] {
  const { channels } = filterChannels({ ...input, query: "" });
  const withGuide = channels.filter((c) => !!input.guideId(c));
  return sortChannels(withGuide, input.sort).slice(0, MAX_ROWS);
}

const num = (v: unknown, fallback: number): number => {
  const n = Number(v);
  return v !== null && v !== undefined && v !== "" && Number.isFinite(n) ? n : fallback;
};

const listOf = (body: unknown, key: string): Record<string, unknown>[] => {
  const list = Array.isArray(body) ? body : body && typeof body === "object" ? (body as Record<string, unknown>)[key] : null;
  return Array.isArray(list) ? list.filter((x): x is Record<string, unknown> => !!x && typeof x === "object") : [];
};

/** The channel list from "get_live_categories" and "get_live_streams" replies (lists or wrapped). */
export function channelsFromStreams(categoriesBody: unknown, streamsBody: unknown): LiveChannel[] {
  const names = new Map<string, string>();
  for (const c of listOf(categoriesBody, "categories")) {
    if (c.category_id !== undefined && typeof c.category_name === "string") names.set(String(c.category_id), c.category_name);
  }
  const out: LiveChannel[] = [];
  for (const s of listOf(streamsBody, "streams")) {
    const id = num(s.stream_id, NaN);
    const name = typeof s.name === "string" ? s.name : "";
    if (!Number.isFinite(id) || !name) continue;
    const own = typeof s.category_name === "string" ? s.category_name.trim() : "";
    const ids = Array.isArray(s.category_ids) && s.category_ids.length ? s.category_ids : [s.category_id];
    const found = ids.map((x) => names.get(String(x))).find((x) => x !== undefined);
    const category = own || found || "";
    const tvgId = typeof s.epg_channel_id === "string" && s.epg_channel_id ? s.epg_channel_id : undefined;
    const channel: LiveChannel = {
      id,
      name,
      category,
      logo: typeof s.stream_icon === "string" && s.stream_icon ? s.stream_icon : null,
      norm: normalizeSearchText(`${name} ${category}`),
      tvArchive: num(s.tv_archive, 0),
      tvArchiveDuration: num(s.tv_archive_duration, 0),
    };
    if (tvgId) channel.tvgId = tvgId;
    const chno = num(s.num, NaN);
    if (Number.isFinite(chno)) channel.chno = chno;
    out.push(channel);
  }
  return out;
}

/** The live-TV page's address: the channel live, or a programme's replay on the source's clock. */
export function liveAddress(channelId: number | string, replay?: { start: number; stop: number; title: string; catchupId?: string | null }): string {
  let href = `/livetv?channel=${encodeURIComponent(String(channelId))}`;
  if (!replay) return href;
  href += `&cstart=${Math.round(replay.start)}&cstop=${Math.round(replay.stop)}&ctitle=${encodeURIComponent(replay.title ?? "")}`;
  if (replay.catchupId) href += `&cid=${encodeURIComponent(replay.catchupId)}`;
  return href;
}

export type MatchKind = "override" | "tvg-id" | "name" | "none";
export type MapFilter = "all" | "unmapped" | "auto" | "overridden";

export const tokensOf = (query: string): string[] => normalizeSearchText(query).split(" ").filter(Boolean);

/** Rows of the mapping dialog: by the filter, then containing every search token. */
export function mappingRows<T>(list: readonly T[], filter: MapFilter, query: string, kindOf: (c: T) => MatchKind, searchText: (c: T) => string): T[] {
  const tokens = tokensOf(query);
  const passes = (k: MatchKind) =>
    filter === "all" || (filter === "unmapped" ? k === "none" : filter === "auto" ? k === "tvg-id" : k === "override" || k === "name");
  return list.filter((c) => passes(kindOf(c)) && tokens.every((tok) => searchText(c).includes(tok)));
}

export interface GuideChannel {
  tvgId: string;
  name: string;
  count: number;
}

export const MAX_CANDIDATES = 200;

/** Guide channels for a search: +3 equal, +2 prefix, +1 contained per token, plus a count share. */
export function scoreCandidates(list: readonly GuideChannel[], query: string): GuideChannel[] {
  const tokens = tokensOf(query);
  const scored: { c: GuideChannel; score: number; i: number }[] = [];
  list.forEach((c, i) => {
    const name = normalizeSearchText(c.name);
    const id = normalizeSearchText(c.tvgId);
    let score = Math.min(c.count, 200) / 200;
    for (const tok of tokens) {
      if (name === tok || id === tok) score += 3;
      else if (name.startsWith(tok) || id.startsWith(tok)) score += 2;
      else if (name.includes(tok) || id.includes(tok)) score += 1;
      else return;
    }
    scored.push({ c, score, i });
  });
  scored.sort((a, b) => b.score - a.score || a.i - b.i);
  return scored.slice(0, MAX_CANDIDATES).map((s) => s.c);
}
