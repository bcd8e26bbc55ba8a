// The device store of playlist texts (size limit in UTF-8 bytes) and custom playlists: documents,
// dependents, and resolution against source pools.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it } from "vitest";
import { LOCAL_CONTENT_MAX_BYTES, __resetLocalContentForTests, getLocalContent, setLocalContent, utf8ByteLength } from "./local-content";
import { collectDependentCustomEntryIds, collectSourceEntryIds, loadCustomDoc, resolveCustomChannels, type CustomDoc, type SourcePool } from "./custom";

beforeEach(() => {
  __resetLocalContentForTests();
  globalThis.indexedDB = new IDBFactory();
});

describe("local content", () => {
  it.each([
    ["a", 1],
    ["é", 2],
    ["€", 3],
    ["😀", 4],
    ["a€😀", 8],
  ])("utf8ByteLength(%j) = %i", (text, n) => expect(utf8ByteLength(text)).toBe(n));

  it("stores a text of exactly the limit and refuses one byte more", async () => {
    const limit = "x".repeat(LOCAL_CONTENT_MAX_BYTES);
    expect(await setLocalContent("a", limit)).toBe(true);
    expect(await setLocalContent("b", `${limit}x`)).toBe(false);
    expect((await getLocalContent("a"))?.length).toBe(LOCAL_CONTENT_MAX_BYTES);
    expect(await getLocalContent("b")).toBe("");
  });

  it("answers empty without an id and null when the store cannot be opened", async () => {
    expect(await getLocalContent("")).toBe("");
    expect(await setLocalContent("", "x")).toBe(false);
    __resetLocalContentForTests();
    // @ts-expect-error -- a page without IndexedDB
    globalThis.indexedDB = undefined;
    expect(await getLocalContent("a")).toBeNull();
  });
});

describe("custom playlists", () => {
  it("reads a stored document, and the empty one for nothing or garbage", async () => {
    const doc: CustomDoc = { version: 1, nextId: 3, groups: ["G"], channels: [] };
    await setLocalContent("c1", JSON.stringify(doc));
    await setLocalContent("c2", "{not json");
    await setLocalContent("c3", JSON.stringify({ groups: "no" }));
    expect(await loadCustomDoc("c1")).toEqual(doc);
    for (const id of ["c2", "c3", "none"]) expect(await loadCustomDoc(id)).toEqual({ version: 1, nextId: 1, groups: [], channels: [] });
  });

  it("finds dependents breadth first: C uses B, B uses A", () => {
    const customs = [
      { entryId: "C", sourceEntryIds: ["B"] },
      { entryId: "B", sourceEntryIds: ["A"] },
      { entryId: "D", sourceEntryIds: ["X"] },
    ];
    expect(collectDependentCustomEntryIds("A", customs)).toEqual(["B", "C"]);
    expect(collectDependentCustomEntryIds("", customs)).toEqual([]);
  });

  it("resolves channels by group order and source kind; ambiguous names stay unresolved", () => {
    const doc: CustomDoc = {
      version: 1,
      nextId: 9,
      groups: ["Second", "First"],
      channels: [
        { id: 1, group: "First", sources: [{ kind: "xtream", entryId: "x", streamId: 10 }], overrides: { name: "Renamed" } },
        { id: 2, group: "Second", sources: [{ kind: "m3u", entryId: "m", name: "Dup" }] },
        { id: 3, group: "Second", sources: [{ kind: "m3u", entryId: "m", url: "http://s/u", name: "Dup" }] },
        { id: 4, group: "Other", sources: [{ kind: "direct", url: "http://d/1", referer: "http://r" }], overrides: { name: "Direct" } },
        { id: 5, group: "First", sources: [{ kind: "xtream", entryId: "missing", streamId: 1 }], overrides: { name: "Gone" } },
      ],
    };
    const pools = new Map<string, SourcePool>([
      ["x", { kind: "xtream", channels: [{ id: 10, name: "Ten", logo: "l", tvArchive: 1, tvArchiveDuration: 5 }], buildUrl: (id) => `http://x/live/${id}.ts` }],
      ["m", { kind: "m3u", channels: [{ id: 1, name: "Dup", url: "http://s/u" }, { id: 2, name: "Dup", url: "http://s/v" }] }],
    ]);
    expect(collectSourceEntryIds(doc)).toEqual(["x", "m", "missing"]);
    const out = resolveCustomChannels(doc, pools);
    expect(out.map((c) => [c.id, c.name, c.url, !!c.unresolved])).toEqual([
      [2, "Dup", "", true],
      [3, "Dup", "http://s/u", false],
      [1, "Renamed", "http://x/live/10.ts", false],
      [5, "Gone", "", true],
      [4, "Direct", "http://d/1", false],
    ]);
    expect(out[2]).toMatchObject({ catchup: "xc", catchupDays: 5, logo: "l", category: "First", norm: "renamed first" });
    expect(out[4]).toMatchObject({ referer: "http://r", isRadio: false });
  });
});
