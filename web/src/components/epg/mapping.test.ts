// The guide's mapping dialogs over a loaded guide: filters (user mappings and name matches under
// "overridden"), search, status, and a guide channel chosen in the picker stored as the mapping.
import "fake-indexeddb/auto";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { addEntry } from "../../lib/accounts/playlists";
import { freshCataloguePage } from "../../lib/catalogue/test-support";
import { __resetGuideForTests, guideTiming, loadEpg, setEpgOffset } from "../../lib/guide/guide";
import { xmltv, xmltvTime } from "../../lib/guide/fixtures";
import type { LiveChannel } from "../../lib/live/channel";
import { CHANNEL_EPG_CHANGED_EVENT, ensurePrefsLoaded, getChannelEpgOverride, setChannelEpgOverride } from "../../lib/settings/prefs";
import { MappingDialogs } from "./mapping";

const H = 3_600_000;
const NOW = Math.floor(Date.now() / H) * H;
const EDGE = "http://panel.test";
let server: Server;
let base = "";
const guide = xmltv(
  [["alpha.tv", "Alpha"], ["news.one", "News One HD"], ["sport.tv", "Sport"]],
  ["alpha.tv", "news.one", "sport.tv"].map((channel) => ({ channel, start: xmltvTime(NOW), stop: xmltvTime(NOW + H), title: "t" })),
);

beforeAll(async () => {
  server = createServer((req, res) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.writeHead(200, { "Content-Type": "application/xml" }).end(guide);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

const MARKUP = `
  <dialog id="epg-map-dialog"><button id="epg-map-close"></button><input id="epg-map-search">
    <div id="epg-map-filters">${["all", "unmapped", "auto", "overridden"].map((f) => `<button data-filter="${f}"></button>`).join("")}</div>
    <p id="epg-map-status"></p><div id="epg-map-list"><div id="epg-map-spacer"></div></div></dialog>
  <dialog id="epg-pick-dialog"><button id="epg-pick-close"></button><p id="epg-pick-current"></p><input id="epg-pick-search">
    <button id="epg-pick-clear"></button><p id="epg-pick-status"></p><div id="epg-pick-list"></div></dialog>`;

const ch = (id: number, name: string, tvgId: string | null): LiveChannel => ({ id, name, tvgId, category: "", logo: null, norm: "" });
const channels = [ch(1, "Alpha", "ALPHA.TV"), ch(2, "News One", null), ch(3, "Nothing", "zz.tv"), ch(4, "Mapped", "x.tv")];

const $ = (id: string) => document.getElementById(id)!;
const rows = () => [...document.querySelectorAll<HTMLElement>("#epg-map-spacer .epg-map__row")].map((r) => ({ id: Number(r.dataset.channelId), pill: r.querySelector(".epg-pill")!.textContent, sub: r.querySelector(".epg-row__sub")!.textContent }));

describe("mapping dialogs", () => {
  let id = "";
  let dialogs: MappingDialogs;

  beforeEach(async () => {
    freshCataloguePage({ edge: EDGE, api: "/api", app: "/app", qzApi: "/player_api.php", qzEpg: "/xmltv.php" });
    __resetGuideForTests();
    guideTiming.now = () => NOW;
    const e = await addEntry({ type: "xtream", title: "Plim TV", serverUrl: EDGE, username: "u", password: "p", epgUrl: `${base}/g.xml`, disableProviderEpg: true } as never);
    id = e._id;
    setEpgOffset(id, 0);
    await ensurePrefsLoaded();
    await loadEpg(id, { host: EDGE, user: "u", pass: "p" });
    setChannelEpgOverride(id, 4, "sport.tv");
    document.body.innerHTML = MARKUP;
    dialogs = new MappingDialogs({ playlistId: () => id, channels: () => channels });
    dialogs.open($("epg-map-open") ?? document.body);
  });

  it("lists channels by match state; 'overridden' holds user mappings and name matches", () => {
    expect(rows()).toEqual([
      { id: 1, pill: "Auto", sub: "ALPHA.TV" },
      { id: 2, pill: "Auto (name)", sub: "no tvg-id ↪ news.one" },
      { id: 3, pill: "No EPG", sub: "zz.tv" },
      { id: 4, pill: "Override", sub: "x.tv ↪ sport.tv" },
    ]);
    expect($("epg-map-status").textContent).toBe("4 of 4 channels");
    const filter = (f: string) => (document.querySelector(`[data-filter="${f}"]`) as HTMLElement).click();
    filter("overridden");
    expect(rows().map((r) => r.id)).toEqual([2, 4]);
    expect(document.querySelector('[data-filter="overridden"]')!.getAttribute("aria-checked")).toBe("true");
    filter("unmapped");
    expect(rows().map((r) => r.id)).toEqual([3]);
    filter("auto");
    expect(rows().map((r) => r.id)).toEqual([1]);
  });

  it("stores the guide channel chosen in the picker, announcing the change; clearing puts the automatic match back", () => {
    const seen: unknown[] = [];
    document.addEventListener(CHANNEL_EPG_CHANGED_EVENT, (e) => seen.push((e as CustomEvent).detail));
    (document.querySelector('.epg-map__row[data-channel-id="3"]') as HTMLElement).click();
    expect($("epg-pick-current").textContent).toBe("Nothing → zz.tv");
    expect(($("epg-pick-search") as HTMLInputElement).value).toBe("Nothing");
    expect($("epg-pick-status").textContent).toBe("No EPG channels match your search.");
    expect(($("epg-pick-clear") as HTMLButtonElement).disabled).toBe(true);
    const search = $("epg-pick-search") as HTMLInputElement;
    search.value = "sp";
    search.dispatchEvent(new Event("input"));
    expect([...document.querySelectorAll<HTMLElement>("#epg-pick-list [data-tvg-id]")].map((b) => b.dataset.tvgId)).toEqual(["sport.tv"]);
    expect($("epg-pick-status").textContent).toBe("Showing 1 of 3");
    (document.querySelector('#epg-pick-list [data-tvg-id="sport.tv"]') as HTMLElement).click();
    expect(getChannelEpgOverride(id, 3)).toBe("sport.tv");
    expect(seen).toEqual([{ playlistId: id, channelId: 3, tvgId: "sport.tv" }]);
    expect(rows().find((r) => r.id === 3)).toEqual({ id: 3, pill: "Override", sub: "zz.tv ↪ sport.tv" });
    expect(document.querySelector('.epg-map__row[data-channel-id="3"]')!.classList.contains("epg-map__row--changed")).toBe(true);

    (document.querySelector('.epg-map__row[data-channel-id="3"]') as HTMLElement).click();
    expect(($("epg-pick-clear") as HTMLButtonElement).disabled).toBe(false);
    $("epg-pick-clear").click();
    expect(getChannelEpgOverride(id, 3)).toBe("");
    dialogs.destroy();
  });
});
