// The downloads client against the local portal (real download grants and releases) and a
// stand-in vault behind the shell bridge: ids and addresses, the queue, holds, vault events,
// reconcile, the addresses kept out of page storage, and sign-out.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { freshCataloguePage, signInToPortal, startTestPortal, type TestPortal } from "../catalogue/test-support";
import { __resetPlayForTests, flushPlayReleases } from "../portal-services/play";
import { __resetToastsForTests } from "../ui/toast";
import { flush } from "../desktop/test-shell";
import { manualClock } from "../core/manual-clock";
import { installVault, type Vault } from "./test-vault";
import {
  DOWNLOADS_KEY,
  getDownload,
  groupDownloads,
  isDownloadableSource,
  readDownloads,
  urlExtension,
  vaultId,
  writeDownloads,
  type DownloadRecord,
} from "./records";
import {
  __resetDownloadsClientForTests,
  cancelDownload,
  downloadsTiming,
  holdDownloadsForPlayback,
  localPlaybackUrl,
  nextProgress,
  reconcileDownloads,
  releaseDownloadHold,
  removeDownload,
  resumeDownload,
  startDownload,
  watchDownloads,
} from "./client";
import { prepareDownloadsForSignOut } from "./sign-out";

const FILM = 100001;
const OTHER_FILM = 100002;
const EPISODE = 1000001;

describe("ids and addresses", () => {
  it.each([
    ["episode id without its slash", () => vaultId("episode", "12/34"), "ep-1234"],
    ["film id cut to 64", () => vaultId("vod", "a".repeat(70)), `vod-${"a".repeat(60)}`],
    ["extension upper case, query after it", () => urlExtension("http://h/movie.MKV?token=x"), "mkv"],
    ["no extension", () => urlExtension("http://h/play"), "mp4"],
    ["unparsable address", () => urlExtension("http://[bad"), "mp4"],
    ["DASH manifest", () => isDownloadableSource("http://h/x/MANIFEST.MPD?x=1"), false],
    ["HLS", () => isDownloadableSource("http://h/x/master.m3u8"), true],
    ["MP4", () => isDownloadableSource("http://h/x/1.mp4"), true],
  ])("%s", (_n, f, want) => expect(f()).toEqual(want));
});

const record = (over: Partial<DownloadRecord>): DownloadRecord => ({
  id: "vod-1", playlistId: "p", kind: "vod", contentId: "1", seriesId: null, name: "A", subtitle: null, logo: null,
  extension: "mp4", bytes: 0, total: 0, state: "running", error: null, speed: 0, addedAt: 1, url: "", userAgent: "",
  profileId: "main", categoryName: null, ageRating: null, season: null, episodeNum: null, grant: true, grantUrl: null,
  launched: false, ...over,
});

describe("records", () => {
  it("groups finished films and episodes per series in season and episode order", () => {
    const list = [
      record({ id: "vod-1", state: "running" }),
      record({ id: "vod-2", state: "done", bytes: 5 }),
      record({ id: "ep-3", kind: "episode", seriesId: "9", name: "Show", state: "done", season: "2", episodeNum: "1", bytes: 3 }),
      record({ id: "ep-4", kind: "episode", seriesId: "9", name: "Show", state: "done", season: "1", episodeNum: "10", bytes: 4 }),
      record({ id: "ep-5", kind: "episode", seriesId: "9", name: "Show", state: "done", season: "1", episodeNum: "2", bytes: 1 }),
      record({ id: "ep-6", kind: "episode", seriesId: null, state: "done" }),
    ];
    const g = groupDownloads(list);
    expect(g.active.map((r) => r.id)).toEqual(["vod-1"]);
    expect(g.movies.map((r) => r.id)).toEqual(["vod-2", "ep-6"]);
    expect(g.series).toEqual([expect.objectContaining({ seriesId: "9", name: "Show", bytes: 8 })]);
    expect(g.series[0].episodes.map((r) => r.id)).toEqual(["ep-5", "ep-4", "ep-3"]);
  });

  it("finds the finished record of a title first, whatever the playlist", () => {
    const list = [record({ id: "a", contentId: "7", state: "error" }), record({ id: "b", contentId: "7", state: "done", playlistId: "q" })];
    expect(getDownload("p", "vod", 7, list)?.id).toBe("b");
    expect(getDownload("p", "episode", 7, list)).toBeNull();
  });

  it("reads unreadable storage as empty and keeps only objects with a text id", () => {
    localStorage.setItem(DOWNLOADS_KEY, "{nope");
    expect(readDownloads()).toEqual([]);
    localStorage.setItem(DOWNLOADS_KEY, JSON.stringify([null, 3, { id: 4 }, { id: "x", name: "X" }]));
    expect(readDownloads().map((r) => r.id)).toEqual(["x"]);
  });

  it.each([
    ["the total grows: the fraction stays", { bytes: 500, total: 1000 }, [600, 2000], 1200],
    ["the total is known at last", { bytes: 0, total: 0 }, [600, 2000], 2000],
    ["no total", { bytes: 10, total: 0 }, [20, 0], 0],
  ])("progress: %s", (_n, rec, [bytes, total], want) => {
    __resetDownloadsClientForTests();
    expect(nextProgress(record(rec), bytes, total, 1000).total).toBe(want);
  });

  it("smooths the speed from samples and keeps it when the count goes back", () => {
    __resetDownloadsClientForTests();
    let r = record({ bytes: 0, total: 10_000 });
    r = { ...r, ...nextProgress(r, 0, 10_000, 1_000) };
    expect(r.speed).toBe(0);
    r = { ...r, ...nextProgress(r, 1_000, 10_000, 2_000) };
    expect(r.speed).toBe(1_000);
    r = { ...r, ...nextProgress(r, 3_000, 10_000, 3_000) };
    expect(r.speed).toBe(0.7 * 1_000 + 0.3 * 2_000);
    r = { ...r, ...nextProgress(r, 2_000, 10_000, 4_000) };
    expect(r.speed).toBe(1_300);
  });
});

let portal: TestPortal;
let vault: Vault;
let clock = manualClock();
const advance = (ms: number) => clock.advance(ms);

const request = (contentId: number, over: Record<string, unknown> = {}) => ({
  playlistId: "p1", kind: "vod" as const, contentId, name: `Film ${contentId}`,
  url: `${portal.urls.http}/movie/u/p/${contentId}.mp4`, ...over,
});
const stored = () => JSON.parse(localStorage.getItem(DOWNLOADS_KEY) ?? "[]") as Record<string, unknown>[];
const rec = (id: string) => readDownloads().find((r) => r.id === id)!;
const starts = () => vault.calls.filter(([c]) => c === "vault_start").map(([, a]) => a.spec as { id: string; url: string });
const settle = async () => {
  for (let i = 0; i < 40; i++) await flush();
};
/** Addresses the portal was told are free (releases go out in the background). */
const releaseUrls = () => (portal.control as unknown as { records(n: string): { url: string }[] }).records("releases").map((r) => r.url);

describe("the client in the shell", () => {
  beforeAll(async () => {
    portal = await startTestPortal();
  });
  afterAll(async () => portal.close());
  beforeEach(async () => {
    freshCataloguePage(portal.endpoints);
    __resetPlayForTests();
    __resetToastsForTests();
    await signInToPortal(portal);
    (portal.control as unknown as { records(n: string): unknown[] }).records("releases").length = 0;
    vault = installVault();
    __resetDownloadsClientForTests();
    clock = manualClock(1_000_000);
    Object.assign(downloadsTiming, { now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout });
    await watchDownloads();
  });
  afterEach(async () => {
    await flushPlayReleases();
    delete window.__QZ_SHELL__;
    portal.control.clearFaults();
  });

  it("runs one download at a time on a fresh grant, keeping both addresses out of page storage", async () => {
    const first = await startDownload(request(FILM));
    await advance(10);
    const second = await startDownload(request(OTHER_FILM));
    expect([first.state, second.state, rec(second.id).phase]).toEqual(["running", "running", "queued"]);
    expect(starts()).toHaveLength(1);
    const spec = starts()[0];
    expect(spec.id).toBe(`vod-${FILM}`);
    expect(spec.url).toMatch(/^https:\/\/.*\/hls\/e\d\/movie\/100001\/.*token=/);
    // Neither the title's address nor the grant's is in the list; the credential store has both.
    const raw = localStorage.getItem(DOWNLOADS_KEY)!;
    expect(raw).not.toContain("/movie/u/p/");
    expect(raw).not.toContain("token=");
    expect(vault.keyring.get(`qz_download:vod-${FILM}:grant`)).toBe(spec.url);
    expect(vault.keyring.get(`qz_download:vod-${OTHER_FILM}:url`)).toBe(request(OTHER_FILM).url);
    expect(rec(first.id).grantUrl).toBe(spec.url);

    await vault.emit("qz:vault-state", { id: first.id, state: "downloading" });
    await vault.emit("qz:vault-done", { id: first.id, bytes: 4096 });
    expect(rec(first.id)).toMatchObject({ state: "done", bytes: 4096, total: 4096, launched: false, grantUrl: null });
    await vi.waitFor(() => expect(starts().map((s) => s.id)).toEqual([`vod-${FILM}`, `vod-${OTHER_FILM}`]));
    await vi.waitFor(() => expect(releaseUrls()).toEqual([spec.url]));
    expect(vault.keyring.has(`qz_download:vod-${FILM}:grant`)).toBe(false);

    await removeDownload(first.id);
    expect(vault.names()).toContain("vault_remove");
    expect([...vault.keyring.keys()].filter((k) => k.includes(`vod-${FILM}`))).toEqual([]);
  });

  it("holds: one default hold per 5 s, long holds as four hours, a granted download gives its grant up", async () => {
    const r = await startDownload(request(FILM));
    const grant = starts()[0].url;
    for (let i = 0; i < 10; i++) {
      await holdDownloadsForPlayback();
      await advance(400);
    }
    const holds = () => vault.calls.filter(([c]) => c === "vault_hold").map(([, a]) => a.seconds);
    expect(holds()).toEqual([20]);
    expect(vault.names()).toContain("vault_cancel");
    expect(rec(r.id)).toMatchObject({ state: "running", launched: false, phase: "paused", grantUrl: null });
    await vi.waitFor(() => expect(releaseUrls()).toEqual([grant]));
    await vault.emit("qz:vault-state", { id: r.id, state: "stopped" });
    expect(starts()).toHaveLength(1);

    // 25 s after the last hold that was sent, the queue frees itself and asks for a new grant.
    await advance(24_000 - 4_000);
    expect(starts()).toHaveLength(1);
    await advance(2_000);
    await vi.waitFor(() => expect(starts()).toHaveLength(2));
    expect(starts()[1].url).not.toBe(grant);

    await holdDownloadsForPlayback(60);
    await releaseDownloadHold();
    expect(holds().slice(-2)).toEqual([14_400, 0]);
  });

  it("a released hold restarts at once; while a local copy plays holds are ignored", async () => {
    writeDownloads([record({ id: `vod-${FILM}`, contentId: String(FILM), state: "done", bytes: 9, total: 9 })]);
    const url = await localPlaybackUrl("p1", "vod", FILM);
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:9\/0{32}\/stream\.mp4$/);
    await startDownload(request(OTHER_FILM));
    await holdDownloadsForPlayback();
    expect(vault.calls.filter(([c]) => c === "vault_hold").map(([, a]) => a.seconds)).toEqual([0]);
    expect(vault.names()).not.toContain("vault_cancel");

    await releaseDownloadHold();
    await holdDownloadsForPlayback();
    expect(vault.names()).toContain("vault_cancel");
    await releaseDownloadHold();
    await vi.waitFor(() => expect(starts()).toHaveLength(2));
  });

  it("vault errors: one silent retry on a grant, then the error with its text; an unstorable format says so", async () => {
    const r = await startDownload(request(FILM));
    await vault.emit("qz:vault-error", { id: r.id, message: "the server answered 503", reason: "network" });
    await vi.waitFor(() => expect(starts()).toHaveLength(2));
    expect(rec(r.id)).toMatchObject({ state: "running", launched: true });
    await vault.emit("qz:vault-error", { id: r.id, message: "the server answered 503", reason: "network" });
    expect(rec(r.id)).toMatchObject({ state: "error", reason: "network", error: "the server answered 503", launched: false });
    expect(document.body.textContent).toContain("The server isn't responding. The download will resume later by itself.");

    // The next reconcile queues a download that failed for the network again.
    vault.entries = [{ id: r.id, bytes: 1_048_576, total: 0, complete: false, active: false }];
    await reconcileDownloads();
    expect(rec(r.id)).toMatchObject({ state: "running", bytes: 1_048_576 });
    await vi.waitFor(() => expect(starts()).toHaveLength(3));

    await vault.emit("qz:vault-error", { id: r.id, message: "PLAYLIST_NOT_A_FILE", reason: "unavailable" });
    expect(document.body.textContent).toContain("This title is streamed in a format that cannot be saved for offline yet.");
  });

  it("a busy account waits 60 s without starting; no address and no grant is an error", async () => {
    portal.control.addFault({ method: "POST", path: "/api/app/play", status: 409, code: "download_busy", times: 1 });
    const r = await startDownload(request(FILM));
    expect(rec(r.id).phase).toBe("busy");
    expect(starts()).toEqual([]);
    await advance(59_000);
    expect(starts()).toEqual([]);
    await advance(1_000);
    await vi.waitFor(() => expect(starts()).toHaveLength(1));
    expect(rec(r.id).phase).toBe("queued");

    await cancelDownload(r.id);
    portal.control.addFault({ method: "POST", path: "/api/app/play", status: 409, code: "other", times: 1 });
    await expect(startDownload(request(OTHER_FILM, { url: "" }))).rejects.toThrow("no source");
    expect(rec(`vod-${OTHER_FILM}`)).toMatchObject({ state: "error", error: "no source", reason: "other" });
  });

  it("cancel keeps the record for a resume; resume queues it again", async () => {
    const r = await startDownload(request(FILM));
    await cancelDownload(r.id);
    expect(rec(r.id)).toMatchObject({ state: "error", reason: "stopped", error: null });
    expect(vault.names()).toContain("vault_cancel");
    await vault.emit("qz:vault-state", { id: r.id, state: "stopped" });
    expect(rec(r.id).launched).toBe(false);
    await resumeDownload(r.id);
    expect(rec(r.id).state).toBe("running");
    expect(starts()).toHaveLength(2);
  });

  it("reconcile after a restart: complete orphans stay, incomplete ones go, a running record starts again", async () => {
    writeDownloads([
      record({ id: "vod-5", contentId: "5", state: "running", launched: true, url: "http://h/5.mp4", addedAt: 2 }),
      record({ id: "vod-6", contentId: "6", state: "done", bytes: 7 }),
    ]);
    vault.entries = [
      { id: "vod-5", bytes: 2_097_152, total: 0, complete: false, active: false },
      { id: "vod-7", bytes: 9, total: 9, complete: true, active: false },
      { id: "vod-8", bytes: 1_048_576, total: 0, complete: false, active: false },
    ];
    await reconcileDownloads();
    expect(readDownloads().map((r) => r.id)).toEqual(["vod-5"]);
    expect(rec("vod-5")).toMatchObject({ bytes: 2_097_152, state: "running" });
    expect(vault.calls.filter(([c]) => c === "vault_remove").map(([, a]) => a.id)).toEqual(["vod-8"]);
    await vi.waitFor(() => expect(starts().map((s) => s.id)).toEqual(["vod-5"]));
  });

  it("moves addresses an older list still holds into the credential store", async () => {
    localStorage.setItem(DOWNLOADS_KEY, JSON.stringify([{ ...record({ id: "vod-9" }), url: "http://h/u/p/9.mp4", grantUrl: "https://h/hls/e1/movie/9/ts/master.m3u8?token=t" }]));
    expect(rec("vod-9").url).toBe("http://h/u/p/9.mp4");
    await vi.waitFor(() => expect(localStorage.getItem(DOWNLOADS_KEY)).not.toContain("http"));
    expect(vault.keyring.get("qz_download:vod-9:url")).toBe("http://h/u/p/9.mp4");
    expect(rec("vod-9").grantUrl).toBe("https://h/hls/e1/movie/9/ts/master.m3u8?token=t");
  });

  describe("sign-out", () => {
    const answer = async (which: "ok" | "cancel") => {
      for (let i = 0; i < 50 && !document.querySelector("#qz-confirm-dialog[open]"); i++) await flush();
      const d = document.querySelector("#qz-confirm-dialog")!;
      expect(d.querySelector(".qz-confirm-title")!.textContent).toBe("Keep your downloads?");
      expect(d.querySelector(".qz-confirm-message")!.textContent).toMatch(/^Downloads saved on this device: 1 \(.+\)\./);
      d.querySelector<HTMLButtonElement>(which === "ok" ? "[data-confirm-ok]" : "[data-confirm-cancel]")!.click();
    };
    const setUp = async () => {
      writeDownloads([
        record({ id: "vod-1", contentId: "1", state: "done", bytes: 5_000_000, total: 5_000_000, url: "http://h/1.mp4", userAgent: "UA" }),
        record({ id: "vod-2", contentId: "2", state: "running", launched: true, url: "http://h/2.mp4", grantUrl: "https://h/hls/e1/movie/2/ts/master.m3u8?token=z" }),
      ]);
      await settle();
    };

    it("deletes unfinished ones; delete removes the finished too", async () => {
      await setUp();
      const p = prepareDownloadsForSignOut();
      await answer("ok");
      await p;
      expect(vault.calls.filter(([c]) => c === "vault_remove").map(([, a]) => a.id)).toEqual(["vod-2", "vod-1"]);
      expect(readDownloads()).toEqual([]);
      await vi.waitFor(() => expect(releaseUrls()).toEqual(["https://h/hls/e1/movie/2/ts/master.m3u8?token=z"]));
    });

    it("keep writes the finished records back, without addresses, once the page is hidden", async () => {
      await setUp();
      const p = prepareDownloadsForSignOut();
      await answer("cancel");
      await p;
      expect(vault.calls.filter(([c]) => c === "vault_remove").map(([, a]) => a.id)).toEqual(["vod-2"]);
      localStorage.clear();
      window.dispatchEvent(new Event("pagehide"));
      const back = stored();
      expect(back.map((r) => r.id)).toEqual(["vod-1"]);
      expect(back[0]).not.toHaveProperty("url");
      expect(back[0]).not.toHaveProperty("userAgent");
      expect(back[0]).not.toHaveProperty("grantUrl");
      expect(back[0]).toMatchObject({ state: "done", bytes: 5_000_000 });
    });
  });
});
