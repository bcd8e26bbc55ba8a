// The detail pages' download buttons over a stand-in vault: what each state shows, the film's
// start, stop and delete, an episode's icon, and the season sheet starting episodes in turn.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { freshCataloguePage } from "../catalogue/test-support";
import { initI18n } from "../i18n";
import { __resetToastsForTests } from "../ui/toast";
import { __resetDownloadsClientForTests } from "./client";
import { buttonState, mountEpisodeButton, mountFilmButton, mountSeasonButton, type EpisodeTitle } from "./detail";
import { readDownloads, writeDownloads, type DownloadRecord } from "./records";
import { installVault, type Vault } from "./test-vault";

const rec = (over: Partial<DownloadRecord>): DownloadRecord => ({
  id: "vod-1", playlistId: "p", kind: "vod", contentId: "1", seriesId: null, name: "A", subtitle: null, logo: null,
  extension: "mp4", bytes: 0, total: 0, state: "running", error: null, speed: 0, addedAt: 1, url: "u", userAgent: "",
  profileId: "main", categoryName: null, ageRating: null, season: null, episodeNum: null, grant: true, grantUrl: null,
  launched: false, ...over,
});

beforeAll(() => initI18n());

describe("button states", () => {
  it.each([
    ["none", null, "start", "Download", null],
    ["stopped", rec({ state: "error", reason: "stopped" }), "start", "Download", null],
    ["finished", rec({ state: "done" }), "delete", "Downloaded", null],
    ["paused", rec({ phase: "paused", total: 10, bytes: 5 }), "stop", "Download paused", null],
    ["offline", rec({ phase: "offline" }), "stop", "Waiting for network", null],
    ["busy", rec({ phase: "busy" }), "stop", "Waiting: another device is downloading", null],
    ["running with a size", rec({ phase: "downloading", total: 200, bytes: 99 }), "stop", "Downloading 49%", 49],
    ["running without a size", rec({ phase: "downloading" }), "stop", "Downloading…", null],
  ] as [string, DownloadRecord | null, string, string, number | null][])("%s", (_n, r, mode, text, percent) => {
    expect(buttonState(r)).toMatchObject({ mode, text, percent });
  });
});

describe("on the pages", () => {
  let vault: Vault;
  const toasts = () => [...document.querySelectorAll(".qz-toast, [data-toast], li")].map((e) => e.textContent ?? "").join(" | ");
  const until = (fn: () => unknown) => vi.waitFor(() => expect(fn()).toBeTruthy());

  beforeEach(() => {
    freshCataloguePage();
    __resetToastsForTests();
    __resetDownloadsClientForTests();
    document.body.innerHTML = "";
    vault = installVault();
  });
  afterEach(() => {
    delete window.__QZ_SHELL__;
  });

  it("film: refuses a DASH address and a missing one, starts, stops, and deletes after asking", async () => {
    const button = document.createElement("button");
    document.body.append(button);
    let url = "http://h/x/manifest.mpd";
    const teardown = mountFilmButton(button, { playlistId: "p", id: "7", name: "Seven", logo: null, url: async () => url });
    expect([button.textContent, button.dataset.downloadState]).toEqual(["Download", "start"]);

    button.click();
    await until(() => toasts().includes("This title is streamed in a format that cannot be saved for offline yet."));
    url = "";
    button.click();
    await until(() => toasts().includes("No stream to download for this title."));
    expect(vault.names()).not.toContain("vault_start");

    url = "http://h/movie/u/p/7.mp4";
    button.click();
    await until(() => vault.names().includes("vault_start"));
    await until(() => toasts().includes("Downloading Seven"));
    expect([button.textContent, button.getAttribute("aria-label")]).toEqual(["Downloading…", "Stop: Downloading…"]);

    button.click();
    await until(() => vault.names().includes("vault_cancel"));
    expect(button.textContent).toBe("Download");

    writeDownloads(readDownloads().map((r) => ({ ...r, state: "done", bytes: 9, total: 9 })));
    expect([button.textContent, button.getAttribute("aria-label")]).toEqual(["Downloaded", "Delete: Downloaded"]);
    button.click();
    await until(() => document.querySelector("#qz-confirm-dialog[open]"));
    expect(document.querySelector(".qz-confirm-title")!.textContent).toBe("Delete this download?");
    document.querySelector<HTMLButtonElement>("#qz-confirm-dialog [data-confirm-ok]")!.click();
    await until(() => vault.names().includes("vault_remove"));
    expect(readDownloads()).toEqual([]);
    teardown();
    writeDownloads([rec({ id: "vod-7", contentId: "7", state: "done" })]);
    expect(button.textContent).toBe("Download");
  });

  const episode = (id: number, season: number, url = `http://h/series/u/p/${id}.mp4`): EpisodeTitle => ({
    playlistId: "p", seriesId: "30", seriesName: "The Show", logo: null, id: String(id), title: `Episode ${id}`, season, episodeNum: id % 10,
    url: async () => url,
  });

  it("episode: an icon titled with its state, the percent while it downloads", async () => {
    const button = document.createElement("button");
    mountEpisodeButton(button, episode(11, 1));
    expect([button.title, button.getAttribute("aria-label"), !!button.querySelector("svg")]).toEqual(["Download", "Download — Episode 11", true]);
    writeDownloads([rec({ id: "ep-11", kind: "episode", contentId: "11", seriesId: "30", phase: "downloading", total: 100, bytes: 40 })]);
    expect([button.textContent, button.getAttribute("aria-label")]).toEqual(["40%", "Downloading 40% — Episode 11"]);
  });

  it("season: the sheet starts the season or every season one after another, stopping at the first failure", async () => {
    const button = document.createElement("button");
    document.body.append(button);
    const season = { number: 1, episodes: [episode(11, 1), episode(12, 1)], others: [episode(21, 2), episode(22, 2, "http://h/22.mpd"), episode(23, 2)] };
    mountSeasonButton(button, season);
    expect(button.dataset.downloadState).toBe("start");
    button.click();
    await until(() => document.querySelector("#downloads-season-sheet[open]"));
    const options = [...document.querySelectorAll<HTMLButtonElement>(".dl-sheet__option")];
    expect(options.map((b) => b.textContent)).toEqual(["Season 1 · 2 episodes", "All seasons · 5 episodes"]);
    options[1].click();
    await until(() => toasts().includes("Downloading 3 episodes of The Show"));
    expect(readDownloads().map((r) => r.id)).toEqual(["ep-11", "ep-12", "ep-21"]);
    expect(button.dataset.downloadState).toBe("stop");
    expect(button.textContent).toBe("0/2");
    button.click();
    // Only this season's episodes stop.
    await vi.waitFor(() => expect(readDownloads().map((r) => [r.id, r.state])).toEqual([["ep-11", "error"], ["ep-12", "error"], ["ep-21", "running"]]));
    expect(vault.names().filter((n) => n === "vault_cancel")).toHaveLength(1);
    writeDownloads(readDownloads().map((r) => ({ ...r, state: "done" as const })));
    expect([button.dataset.downloadState, button.getAttribute("aria-label"), button.hasAttribute("disabled")]).toEqual(["done", "Season 1 is downloaded", false]);
  });
});
