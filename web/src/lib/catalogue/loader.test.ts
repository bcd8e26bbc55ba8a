// The loaders: M3U channel lists (HLS sources as one channel, local files, guide address), the
// page's own warm-up against the local portal with its events, the memo and the retry.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { saveDocument } from "../accounts/playlist-doc";
import { setLocalContent } from "../playlists/local-content";
import { CATALOG_WARMED_EVENT, CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMING_START_EVENT } from "./kinds";
import { getCachedRaw } from "./cache";
import { ensureLive, loaderTiming, m3uToChannelList, playlistLimits, readPlaylistText, retryWarmupKind, warmupActive } from "./loader";
import { freshCataloguePage, portalCalls, signInToPortal, startTestPortal, type TestPortal } from "./test-support";

let portal: TestPortal;
beforeAll(async () => {
  portal = await startTestPortal();
});
afterAll(async () => portal.close());
beforeEach(() => freshCataloguePage(portal.endpoints));

function record(names: string[]) {
  const seen: { type: string; detail: Record<string, unknown> }[] = [];
  for (const n of names) document.addEventListener(n, (e) => seen.push({ type: n, detail: (e as CustomEvent).detail }));
  return seen;
}

describe("M3U lists", () => {
  it("turns an HLS master playlist at an address into one 'Live stream' channel", () => {
    const list = m3uToChannelList("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8", "https://s/master.m3u8", { userAgent: "UA", referer: null }, "logo.png");
    expect(list).toEqual([expect.objectContaining({ id: 1, name: "Live stream", category: "Uncategorized", url: "https://s/master.m3u8", userAgent: "UA", logo: "logo.png", manifestType: null })]);
    expect(m3uToChannelList("", "https://s/manifest.mpd", null, null, "mpd")[0]).toMatchObject({ manifestType: "mpd", name: "Live stream" });
  });

  it("numbers entries with a name and address in order, uncategorised ones named so, nameless ones left out", () => {
    const list = m3uToChannelList('#EXTINF:-1 tvg-id="x.tv",One\nhttp://s/1\n#EXTINF:-1,\nhttp://s/2\n#EXTINF:-1 group-title="G",Two\nhttp://s/3', "qz-local://e");
    expect(list.map((c) => [c.id, c.name, c.category, c.norm])).toEqual([
      [1, "One", "Uncategorized", "one uncategorized x tv"],
      [2, "Two", "G", "two g"],
    ]);
  });

  it("loads a local playlist from the device store and keeps its guide address", async () => {
    await saveDocument({ entries: [{ _id: "loc", title: "Old", type: "local-m3u", addedAt: 1 }], selectedId: "loc" });
    await setLocalContent("loc", '#EXTM3U url-tvg="http://g/epg.xml"\n#EXTINF:-1,A\nhttp://s/a\n');
    const list = await ensureLive({ host: "qz-local://loc", user: "", pass: "" }, "loc");
    expect(list.map((c) => c.name)).toEqual(["A"]);
    expect(localStorage.getItem("qz_m3u_epg:loc")).toBe("http://g/epg.xml");
    expect(getCachedRaw("loc", "m3u")).not.toBeNull();
  });
});

it("reads a playlist body with progress and refuses one past the cap", async () => {
  const body = (chunks: number) =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(c) {
          for (let i = 0; i < chunks; i++) c.enqueue(new TextEncoder().encode("#EXTINF:-1,é\nhttp://s/1\n"));
          c.close();
        },
      }),
    );
  const seen: number[] = [];
  expect(await readPlaylistText(body(2), (b) => seen.push(b))).toBe("#EXTINF:-1,é\nhttp://s/1\n".repeat(2));
  expect(seen).toEqual([25, 50]);
  playlistLimits.maxBytes = 30;
  await expect(readPlaylistText(body(2), () => {})).rejects.toMatchObject({ status: 413 });
  playlistLimits.maxBytes = 100 * 1_048_576;
});

describe("warmupActive on the page path", () => {
  it("loads the three lists with start, progress and warmed events, then is silent and memoised", async () => {
    // A delta needs the lists cached first, so a cold operator's account loads them whole.
    const entry = await signInToPortal(portal);
    let t = Date.now();
    loaderTiming.now = () => t;
    const seen = record([CATALOG_WARMING_START_EVENT, CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMED_EVENT]);
    const r = await warmupActive();
    expect(r.errors).toEqual({});
    expect(r.live.length).toBeGreaterThan(0);
    expect(seen.map((e) => `${e.type} ${e.detail.kind ?? ""} ${e.detail.status ?? ""}`.trim()).sort()).toEqual(
      [`${CATALOG_WARMED_EVENT}`, `${CATALOG_WARMING_PROGRESS_EVENT} live done`, `${CATALOG_WARMING_PROGRESS_EVENT} series done`, `${CATALOG_WARMING_PROGRESS_EVENT} vod done`, `${CATALOG_WARMING_START_EVENT}`].sort(),
    );
    expect(getCachedRaw(entry._id, "vod")!.fetchedAt + 29 * 86_400_000).toBeGreaterThan(Date.now());

    t += 2_000;
    portal.control.clearLog();
    const again = await warmupActive(entry._id);
    expect(await warmupActive(entry._id)).toBe(again);
    t += 1_499;
    expect(await warmupActive(entry._id)).toBe(again);
    expect(portalCalls(portal).filter((c) => c === "GET /sync")).toHaveLength(1);
    t += 2;
    await warmupActive(entry._id);
    expect(portalCalls(portal).filter((c) => c === "GET /sync")).toHaveLength(2);
    loaderTiming.now = () => Date.now();
  });

  it("records a failing kind as an error event and retries it alone", async () => {
    const entry = await signInToPortal(portal);
    portal.control.addFault({ path: "/player_api.php", status: 404 });
    const seen = record([CATALOG_WARMING_PROGRESS_EVENT]);
    const r = await warmupActive(entry._id);
    expect(Object.keys(r.errors).sort()).toEqual(["live", "series", "vod"]);
    expect(r.errors.live).toBe("live_categories 404");
    portal.control.clearFaults();
    seen.length = 0;
    await retryWarmupKind(undefined, "vod");
    expect(seen.map((e) => e.detail.status)).toEqual(["pending", "done"]);
    expect(getCachedRaw(entry._id, "vod")).not.toBeNull();
    await retryWarmupKind(undefined, "epg");
    expect(seen).toHaveLength(2);
  });

  it("answers without an entry", async () => {
    expect((await warmupActive()).errors).toEqual({ playlist: "no active" });
  });
});
