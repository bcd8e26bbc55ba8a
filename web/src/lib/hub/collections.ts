// Film collections (sagas) from the operator's portal, built over the cached films.
import { isPanelEntry } from "../portal/endpoints";
import type { PlaylistEntry } from "../accounts/playlist-doc";
import { logger } from "../core/logger";
import { panelApi } from "../portal/api";
import { panelProfileId } from "../portal-services/play";
import { backoffAt, hubTiming, isFresh, readDoc, single, writeDoc } from "./portal-docs";
import { indexById, numberOf, type Title } from "./rank";

export const COLLECTIONS_TTL_MS = 600_000;
export const MIN_COLLECTION_FILMS = 2;

export interface RawCollection {
  id?: unknown;
  name?: unknown;
  nameAr?: unknown;
  nameFr?: unknown;
  poster?: unknown;
  backdrop?: unknown;
  items?: unknown;
}

export interface Collection<T extends Title = Title> {
  id: string;
  name: string;
  poster: string | null;
  backdrop: string | null;
  films: T[];
}

interface CollectionsDoc {
  at: number;
  list: RawCollection[];
}

export function collectionsKey(playlistId: string, profileId: string | null = panelProfileId()): string {
  return `qz_collections:${playlistId}:${profileId ?? ""}`;
}

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function collectionName(raw: RawCollection, locale: string): string {
  const local = locale === "ar" ? text(raw.nameAr) : locale === "fr" ? text(raw.nameFr) : "";
  return local || text(raw.name);
}

export function buildCollections<T extends Title>(raw: readonly RawCollection[], films: readonly T[], locale: string, minimum = MIN_COLLECTION_FILMS): Collection<T>[] {
  const index = indexById(films);
  const out: Collection<T>[] = [];
  for (const c of raw ?? []) {
    if (!c || c.id === undefined || c.id === null || c.id === "" || !Array.isArray(c.items)) continue;
    const seen = new Set<string>();
    const list: T[] = [];
    for (const id of c.items) {
      const film = index.get(String(id));
      if (!film) continue;
      const key = `${String(film.name ?? "").trim().toLowerCase()}|${String(film.year ?? "")}`;
      if (seen.has(key)) continue;
      seen.add(key);
      list.push(film);
    }
    const name = collectionName(c, locale);
    if (!name || list.length < minimum) continue;
    const own = (v: unknown) => (typeof v === "string" && v ? v : null);
    const backdrop = own(c.backdrop) ?? (list.map((f) => own(f.backdrop)).find((b) => b) || null);
    out.push({ id: String(c.id), name, poster: own(c.poster), backdrop, films: list });
  }
  return out;
}

export function sortCollectionsByPopularity<T extends Title>(collections: readonly Collection<T>[]): Collection<T>[] {
  const best = (c: Collection<T>) => Math.max(0, ...c.films.map((f) => numberOf(f.popularity)).filter(Number.isFinite));
  return [...collections].sort((a, b) => best(b) - best(a));
}

export function getCachedCollections(playlistId: string): RawCollection[] {
  const doc = readDoc<CollectionsDoc>(collectionsKey(playlistId));
  return Array.isArray(doc?.list) ? doc!.list : [];
}

/** Whether the collections were ever fetched (or failed and backed off) for this playlist. */
export function hasCachedCollections(playlistId: string): boolean {
  return readDoc<CollectionsDoc>(collectionsKey(playlistId)) !== null;
}

/** Fetches the collections when due; true when the list differs from the cached one. */
export function refreshCollections(entry: PlaylistEntry | null): Promise<boolean> {
  if (!entry || !isPanelEntry(entry)) return Promise.resolve(false);
  const profileId = panelProfileId();
  const key = collectionsKey(entry._id, profileId);
  const cached = readDoc<CollectionsDoc>(key);
  if (isFresh(cached, COLLECTIONS_TTL_MS)) return Promise.resolve(false);
  return single(key, async () => {
    const before = Array.isArray(cached?.list) ? cached!.list : [];
    try {
      const answer = await panelApi<unknown>(`/movie-series${profileId ? `?profileId=${encodeURIComponent(profileId)}` : ""}`);
      // No session answers null: a failure, not an empty list.
      if (answer === null) throw new Error("no portal session");
      const list = Array.isArray(answer) ? (answer as RawCollection[]) : [];
      writeDoc(key, { at: hubTiming.now(), list });
      return JSON.stringify(list) !== JSON.stringify(before);
    } catch (e) {
      logger.warn("[qz:hub] collections fetch failed:", (e as { status?: unknown })?.status ?? (e as Error)?.message);
      writeDoc(key, { at: backoffAt(e, COLLECTIONS_TTL_MS), list: before });
      return false;
    }
  });
}
