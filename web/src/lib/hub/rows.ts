// The portal's rows: editorial shelves and picks with their time windows, and the trending and
// top-rated orders, cached per playlist and portal profile; the fallback rows for an empty
// catalogue.
import { isPanelEntry } from "../portal/endpoints";
import type { PlaylistEntry } from "../accounts/playlist-doc";
import { logger } from "../core/logger";
import { panelApi } from "../portal/api";
import { panelProfileId } from "../portal-services/play";
import { backoffAt, hubTiming, isFresh, readDoc, single, writeDoc } from "./portal-docs";
import type { TitleKind } from "./rank";
import { isObj } from "../core/values";

export const ROWS_CACHE_TTL_MS = 600_000;
export const EDITORIAL_CHANGED_EVENT = "qz:editorial-changed";
export const FALLBACK_MIN_ITEMS = 4;

/** Portal rows the hub knows: their title and where "View all" leads. */
export const KNOWN_PORTAL_ROWS: Readonly<Record<string, { titleKey: string; href?: string }>> = {
  trending: { titleKey: "strip.trending" },
  top_rated: { titleKey: "strip.topRated", href: "/top-rated" },
  new_releases: { titleKey: "nav.recentlyAdded", href: "/recently-added" },
  most_watched: { titleKey: "strip.mostWatched" },
};

export interface EditorialRow {
  key: string;
  title: string;
  note: string | null;
  ids: unknown[];
  from: number;
  to: number;
}

export interface PanelRowsDoc {
  at: number;
  order: { trending?: unknown[]; top_rated?: unknown[] };
  editorial: EditorialRow[];
}

type Obj = Record<string, unknown>;
const num = (v: unknown) => (v === null || v === "" || !Number.isFinite(Number(v)) ? 0 : Number(v));

export function panelRowsKey(playlistId: string, profileId: string | null = panelProfileId()): string {
  return `qz_panel_rows:${playlistId}:${profileId ?? ""}`;
}

export function parseEditorialRows(answer: unknown): EditorialRow[] {
  if (!Array.isArray(answer)) return [];
  const out: EditorialRow[] = [];
  for (const r of answer) {
    if (!isObj(r) || r.kind !== "editorial" || typeof r.key !== "string" || !Array.isArray(r.items)) continue;
    out.push({
      key: r.key,
      title: typeof r.title === "string" ? r.title : r.title === undefined || r.title === null ? "" : String(r.title),
      note: typeof r.note === "string" ? r.note : null,
      ids: r.items.map((i) => (isObj(i) ? i.id : undefined)).filter((id) => id !== undefined && id !== null),
      from: num(r.from),
      to: num(r.to),
    });
  }
  return out;
}

export function activeEditorial(rows: readonly EditorialRow[], nowSec: number): { pick: EditorialRow | null; shelves: EditorialRow[] } {
  const live = (rows ?? []).filter((r) => r.from <= nowSec && nowSec < r.to && r.ids.length > 0);
  let pick: EditorialRow | null = null;
  for (const r of live) if (r.key === "pick" && (!pick || r.from > pick.from)) pick = r;
  return { pick, shelves: live.filter((r) => r.key.startsWith("shelf:")) };
}

export function getCachedPanelRows(playlistId: string, profileId: string | null = panelProfileId()): PanelRowsDoc | null {
  const doc = readDoc<PanelRowsDoc>(panelRowsKey(playlistId, profileId));
  if (!doc) return null;
  return { at: num(doc.at), order: isObj(doc.order) ? doc.order : {}, editorial: Array.isArray(doc.editorial) ? doc.editorial : [] };
}

const withProfile = (path: string, profileId: string | null) => (profileId ? `${path}&profileId=${encodeURIComponent(profileId)}` : path);

/** Fetches the rows when due; true when the editorial rows or the orders changed. */
export function refreshPanelRows(entry: PlaylistEntry | null): Promise<boolean> {
  if (!entry || !isPanelEntry(entry)) return Promise.resolve(false);
  const profileId = panelProfileId();
  const key = panelRowsKey(entry._id, profileId);
  const cached = getCachedPanelRows(entry._id, profileId);
  if (isFresh(cached, ROWS_CACHE_TTL_MS)) return Promise.resolve(false);
  return single(key, async () => {
    const before = { order: cached?.order ?? {}, editorial: cached?.editorial ?? [] };
    try {
      const answer = await panelApi<unknown>(withProfile("/rows?limit=30", profileId));
      if (!Array.isArray(answer)) throw new Error("no rows");
      const order: PanelRowsDoc["order"] = {};
      for (const r of answer) {
        if (isObj(r) && r.v === 2 && (r.key === "trending" || r.key === "top_rated") && Array.isArray(r.items)) order[r.key] = r.items;
      }
      const editorial = parseEditorialRows(answer);
      writeDoc(key, { at: hubTiming.now(), order, editorial });
      if (JSON.stringify(editorial) !== JSON.stringify(before.editorial)) {
        document.dispatchEvent(new CustomEvent(EDITORIAL_CHANGED_EVENT, { detail: { playlistId: entry._id } }));
        return true;
      }
      return JSON.stringify(order) !== JSON.stringify(before.order);
    } catch (e) {
      logger.warn("[qz:hub] rows fetch failed:", (e as { status?: unknown })?.status ?? (e as Error)?.message);
      writeDoc(key, { at: backoffAt(e, ROWS_CACHE_TTL_MS), ...before });
      return false;
    }
  });
}

export interface FallbackRow {
  key: string;
  titleKey: string;
  href: string | null;
  items: { kind: TitleKind; id: unknown; name?: unknown; logo?: unknown; rating?: unknown; year?: unknown }[];
}

/** The portal's own rows with their entries, for an operator playlist whose catalogue is empty. */
export async function fetchPanelRowsFallback(entry: PlaylistEntry | null): Promise<FallbackRow[]> {
  if (!entry || !isPanelEntry(entry)) return [];
  try {
    const answer = await panelApi<unknown>(withProfile("/rows?items=1&limit=12", panelProfileId()));
    if (!Array.isArray(answer)) return [];
    const out: FallbackRow[] = [];
    for (const r of answer) {
      if (!isObj(r) || typeof r.key !== "string" || !Object.prototype.hasOwnProperty.call(KNOWN_PORTAL_ROWS, r.key)) continue;
      const known = KNOWN_PORTAL_ROWS[r.key];
      const items = (Array.isArray(r.entries) ? r.entries : []).filter(
        (e): e is FallbackRow["items"][number] => isObj(e) && (e.kind === "vod" || e.kind === "series") && e.id !== undefined && e.id !== null,
      );
      if (items.length < FALLBACK_MIN_ITEMS) continue;
      out.push({ key: `panel:${r.key}`, titleKey: known.titleKey, href: known.href ?? null, items });
    }
    return out;
  } catch (e) {
    logger.warn("[qz:hub] fallback rows failed:", (e as { status?: unknown })?.status ?? (e as Error)?.message);
    return [];
  }
}
