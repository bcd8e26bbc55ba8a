// The cards of the favourites and list pages across every playlist: the kept name and logo, else
// the catalogue's, else the kind's label and the id; the playlist's title; the address.
//
//   listCards(kept, {titles, activeId, lookup}) -> {cards, missingMeta}
//   listCardHref(kind, id) -> the live page for a channel, the detail page for a title
import { t } from "../i18n";
import { searchItemHref } from "../search";

export type ListKind = "live" | "vod" | "series";

export interface KeptEntry {
  playlistId: string;
  kind: ListKind;
  id: number;
  ts?: number;
  name?: string | null;
  logo?: string | null;
}

export interface ListCard {
  playlistId: string;
  playlistTitle: string;
  kind: ListKind;
  id: number;
  ts: number;
  name: string;
  logo: string | null;
  href: string;
  /** The catalogue record (for the badges), when the cache holds it. */
  item: Record<string, unknown> | null;
  isCrossPlaylist: boolean;
}

export const UNTITLED_PLAYLIST = "Untitled playlist";
export const REMOVED_PLAYLIST = "Removed playlist";

/** The same addresses as a search result's. */
export const listCardHref = searchItemHref;

export function playlistTitle(entry: { title?: unknown } | null | undefined): string {
  if (!entry) return REMOVED_PLAYLIST;
  return typeof entry.title === "string" && entry.title.trim() ? entry.title.trim() : UNTITLED_PLAYLIST;
}

const str = (v: unknown) => (typeof v === "string" && v.trim() ? v : "");

export interface CardContext {
  /** Playlist id → its title (absent: the playlist is gone). */
  titles: Map<string, string>;
  activeId: string;
  lookup(playlistId: string, kind: ListKind, id: number): Record<string, unknown> | null;
}

export function listCards(kept: KeptEntry[], ctx: CardContext): { cards: ListCard[]; missingMeta: { entry: KeptEntry; name: string; logo: string | null }[] } {
  const cards: ListCard[] = [];
  const missingMeta: { entry: KeptEntry; name: string; logo: string | null }[] = [];
  for (const e of kept) {
    const item = ctx.lookup(e.playlistId, e.kind, e.id);
    const keptName = str(e.name);
    const keptLogo = str(e.logo) || null;
    const itemName = str(item?.name);
    const itemLogo = str(item?.logo) || null;
    if (!keptName && !keptLogo && (itemName || itemLogo)) missingMeta.push({ entry: e, name: itemName, logo: itemLogo });
    cards.push({
      playlistId: e.playlistId,
      playlistTitle: ctx.titles.get(e.playlistId) ?? REMOVED_PLAYLIST,
      kind: e.kind,
      id: e.id,
      ts: e.ts ?? 0,
      name: keptName || itemName || `${t(`kind.${e.kind}`)} ${e.id}`,
      logo: keptLogo || itemLogo,
      href: listCardHref(e.kind, e.id),
      item,
      isCrossPlaylist: e.playlistId !== ctx.activeId,
    });
  }
  return { cards, missingMeta };
}

/** Moves `id` to the place of `target` within one kind's order; the same order when either is absent. */
export function reorder(order: number[], id: number, target: number): number[] {
  const from = order.indexOf(id);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return order;
  const next = order.filter((x) => x !== id);
  next.splice(to, 0, id);
  return next;
}
