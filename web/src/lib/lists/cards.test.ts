// Cards of the favourites and list pages, and a kind's order after a drop.
import { describe, expect, it } from "vitest";
import { listCards, reorder } from "./cards";

describe("list cards", () => {
  const catalogue: Record<string, Record<string, unknown>> = { "p1:vod:7": { name: "Film Seven", logo: "http://x/7.jpg" }, "p1:live:3": { name: "News" } };
  const ctx = {
    titles: new Map([["p1", "Home"], ["p2", "Untitled playlist"]]),
    activeId: "p1",
    lookup: (p: string, k: string, id: number) => catalogue[`${p}:${k}:${id}`] ?? null,
  };

  it("names a card by what was kept, else the catalogue, else the kind and id; a removed playlist still shows", () => {
    const { cards, missingMeta } = listCards(
      [
        { playlistId: "p1", kind: "vod", id: 7 },
        { playlistId: "p1", kind: "live", id: 3, name: "Kept name", logo: null },
        { playlistId: "p2", kind: "series", id: 9 },
        { playlistId: "gone", kind: "vod", id: 1, name: "Old film" },
      ],
      ctx,
    );
    expect(cards.map((c) => [c.name, c.logo, c.playlistTitle, c.href, c.isCrossPlaylist])).toEqual([
      ["Film Seven", "http://x/7.jpg", "Home", "/movies/detail?id=7", false],
      ["Kept name", null, "Home", "/livetv?channel=3", false],
      ["Series 9", null, "Untitled playlist", "/series/detail?id=9", true],
      ["Old film", null, "Removed playlist", "/movies/detail?id=1", true],
    ]);
    expect(missingMeta.map((m) => [m.entry.id, m.name, m.logo])).toEqual([[7, "Film Seven", "http://x/7.jpg"]]);
  });

  it("moves an id to its target's place, first to last and back; itself or a stranger changes nothing", () => {
    expect(reorder([1, 2, 3, 4], 1, 4)).toEqual([2, 3, 4, 1]);
    expect(reorder([2, 3, 4, 1], 1, 2)).toEqual([1, 2, 3, 4]);
    expect(reorder([1, 2, 3], 2, 2)).toEqual([1, 2, 3]);
    expect(reorder([1, 2, 3], 9, 2)).toEqual([1, 2, 3]);
  });
});
