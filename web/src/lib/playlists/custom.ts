// Custom playlists kept from older versions: a document of groups and channels that picks its
// channels out of other sources, and its resolution into playable channels.
import { normalizeSearchText } from "../core/search-text";
import { getLocalContent } from "./local-content";

export { xtreamLiveUrl } from "../xtream/stream-urls";

export type CustomSource =
  | { kind: "xtream"; entryId: string; streamId: number | string }
  | { kind: "m3u"; entryId: string; url?: string; name?: string }
  | { kind: "direct"; url: string; userAgent?: string | null; referer?: string | null; manifestType?: string | null; drmScheme?: string | null; licenseKey?: string | null };

export interface CatchupFields {
  catchup?: string | null;
  catchupDays?: number | null;
  catchupSource?: string | null;
  catchupCorrection?: number | null;
}

export interface CustomChannel {
  id: number | string;
  group: string;
  sources: CustomSource[];
  overrides?: { name?: string; logo?: string | null; tvgId?: string | null; chno?: number | null };
  catchup?: CatchupFields;
}

export interface CustomDoc {
  version: 1;
  nextId: number;
  groups: string[];
  channels: CustomChannel[];
}

type Row = Record<string, unknown>;

export type SourcePool =
  | { kind: "xtream"; channels: Row[]; buildUrl: (streamId: number | string) => string }
  | { kind: "m3u"; channels: Row[] };

export function emptyCustomDoc(): CustomDoc {
  return { version: 1, nextId: 1, groups: [], channels: [] };
}

function isValidDoc(v: unknown): v is CustomDoc {
  const d = v as CustomDoc;
  return !!d && typeof d === "object" && Array.isArray(d.groups) && Array.isArray(d.channels) && typeof d.nextId === "number";
}

/** The document of a custom playlist; the empty one when nothing (valid) is stored. */
export async function loadCustomDoc(entryId: string): Promise<CustomDoc> {
  const text = await getLocalContent(entryId);
  if (text === null) throw new Error("loadCustomDoc: storage read failed");
  if (!text) return emptyCustomDoc();
  try {
    const v = JSON.parse(text);
    return isValidDoc(v) ? v : emptyCustomDoc();
  } catch {
    return emptyCustomDoc();
  }
}

/** Distinct entry ids of every "xtream" or "m3u" source of every channel, in first-seen order. */
export function collectSourceEntryIds(doc: CustomDoc): string[] {
  const seen = new Set<string>();
  for (const ch of doc?.channels ?? []) {
    for (const s of ch?.sources ?? []) {
      if ((s?.kind === "xtream" || s?.kind === "m3u") && s.entryId && !seen.has(s.entryId)) seen.add(s.entryId);
    }
  }
  return [...seen];
}

/** Custom playlists that draw on `entryId`, directly or through other custom playlists (breadth first). */
export function collectDependentCustomEntryIds(entryId: string, customs: { entryId: string; sourceEntryIds: string[] }[]): string[] {
  if (!entryId) return [];
  const out: string[] = [];
  const seen = new Set([entryId]);
  const queue = [entryId];
  while (queue.length) {
    const id = queue.shift()!;
    for (const c of customs) {
      if (seen.has(c.entryId) || !c.sourceEntryIds.includes(id)) continue;
      seen.add(c.entryId);
      out.push(c.entryId);
      queue.push(c.entryId);
    }
  }
  return out;
}

interface PoolIndex {
  byId: Map<string, Row>;
  byUrl: Map<string, Row>;
  byName: Map<string, Row | null>;
}

function indexPool(channels: Row[]): PoolIndex {
  const byId = new Map<string, Row>();
  const byUrl = new Map<string, Row>();
  const byName = new Map<string, Row | null>();
  for (const ch of channels) {
    const id = String(ch.id);
    if (!byId.has(id)) byId.set(id, ch);
    if (typeof ch.url === "string" && ch.url && !byUrl.has(ch.url)) byUrl.set(ch.url, ch);
    if (typeof ch.name === "string") byName.set(ch.name, byName.has(ch.name) ? null : ch);
  }
  return { byId, byUrl, byName };
}

const STREAM_FIELDS = ["userAgent", "referer", "manifestType", "drmScheme", "licenseKey"] as const;
const CATCHUP_FIELDS = ["catchup", "catchupDays", "catchupSource", "catchupCorrection"] as const;

function catchupFrom(obj: Row | CatchupFields | undefined | null): Row {
  const out: Row = {};
  for (const f of CATCHUP_FIELDS) out[f] = (obj as Row | undefined)?.[f] ?? null;
  return out;
}

function streamFrom(obj: Row | undefined): Row {
  const out: Row = {};
  for (const f of STREAM_FIELDS) out[f] = obj?.[f] ?? null;
  return out;
}

function pick<T>(override: T | undefined, fallback: T): T {
  return override !== undefined && override !== null && override !== ("" as unknown) ? override : fallback;
}

/** Playable channels of a custom document, ordered by group, from the given source pools. */
export function resolveCustomChannels(doc: CustomDoc, pools: Map<string, SourcePool>): Row[] {
  const order = new Map<string, number>();
  (doc.groups ?? []).forEach((g, i) => {
    if (!order.has(g)) order.set(g, i);
  });
  const listed: CustomChannel[] = [];
  const unlisted: CustomChannel[] = [];
  for (const ch of doc.channels ?? []) (order.has(ch?.group) ? listed : unlisted).push(ch);
  listed.sort((a, b) => order.get(a.group)! - order.get(b.group)!);

  const indexes = new Map<string, PoolIndex>();
  const indexOf = (id: string, pool: SourcePool) => {
    let ix = indexes.get(id);
    if (!ix) indexes.set(id, (ix = indexPool(pool.channels)));
    return ix;
  };

  const out: Row[] = [];
  for (const ch of [...listed, ...unlisted]) {
    if (!ch || typeof ch !== "object") continue;
    const ov = ch.overrides ?? {};
    const src = ch.sources?.[0];
    let row: Row | null = null;
    if (src?.kind === "xtream") {
      const pool = pools.get(src.entryId);
      const pc = pool?.kind === "xtream" ? indexOf(src.entryId, pool).byId.get(String(src.streamId)) : undefined;
      if (pool?.kind === "xtream" && pc) {
        let catchup: Row;
        if (ch.catchup) catchup = catchupFrom(ch.catchup);
        else if (Number(pc.tvArchive) === 1) catchup = { catchup: "xc", catchupDays: pc.tvArchiveDuration ?? null, catchupSource: null, catchupCorrection: null };
        else catchup = catchupFrom(pc);
        row = {
          name: pick(ov.name, pc.name ?? ""),
          logo: pick(ov.logo, pc.logo ?? null),
          tvgId: pick(ov.tvgId, pc.tvgId ?? null),
          chno: pick(ov.chno, pc.chno ?? null),
          url: pool.buildUrl(src.streamId),
          isRadio: false,
          ...catchup,
          tvArchive: pc.tvArchive ?? 0,
          tvArchiveDuration: pc.tvArchiveDuration ?? 0,
          ...streamFrom(pc),
        };
      }
    } else if (src?.kind === "m3u") {
      const pool = pools.get(src.entryId);
      if (pool?.kind === "m3u") {
        const ix = indexOf(src.entryId, pool);
        const pc = (src.url ? ix.byUrl.get(src.url) : undefined) ?? (src.name ? ix.byName.get(src.name) ?? undefined : undefined);
        if (pc) {
          row = {
            name: pick(ov.name, pc.name ?? src.name ?? ""),
            logo: pick(ov.logo, pc.logo ?? null),
            tvgId: pick(ov.tvgId, pc.tvgId ?? null),
            chno: pick(ov.chno, pc.chno ?? null),
            url: pc.url ?? "",
            isRadio: !!pc.isRadio,
            ...(ch.catchup ? catchupFrom(ch.catchup) : catchupFrom(pc)),
            ...streamFrom(pc),
          };
        }
      }
    } else if (src?.kind === "direct") {
      row = {
        name: ov.name ?? "",
        logo: ov.logo ?? null,
        tvgId: ov.tvgId ?? null,
        chno: ov.chno ?? null,
        url: src.url ?? "",
        isRadio: false,
        ...catchupFrom(ch.catchup),
        ...streamFrom(src as unknown as Row),
      };
    }
    if (!row) {
      row = {
        name: ov.name ?? (src?.kind === "m3u" ? src.name ?? "" : ""),
        logo: ov.logo ?? null,
        tvgId: ov.tvgId ?? null,
        chno: ov.chno ?? null,
        url: "",
        isRadio: false,
        ...catchupFrom(ch.catchup),
        unresolved: true,
      };
    }
    row.id = ch.id;
    row.category = ch.group;
    row.norm = normalizeSearchText(`${row.name} ${ch.group}`);
    out.push(row);
  }
  return out;
}
