import { beforeEach, describe, expect, it } from "vitest";
import { __resetPrefsForTests, saveProgress, markCompleted } from "../settings/prefs";
import { __resetToastsForTests } from "../ui/toast";
import { renderCastList, renderFactsList } from "./facts";
import { consumeDetailParams, readDetailParams } from "./page-common";
import { resumeOffered } from "./playback";
import { episodeToOffer, nextEpisodeOf, seasonsOf } from "./series-page";
import { pickSimilar } from "./similar";
import { showPlaybackError } from "./messages";

beforeEach(() => {
  localStorage.clear();
  __resetPrefsForTests();
  __resetToastsForTests();
  document.body.innerHTML = "";
});

describe("address parameters", () => {
  it("takes the start only with autoplay, and removes what acts once", () => {
    expect(readDetailParams("?id=5&autoplay=1&t=30")).toEqual({ id: "5", autoplay: true, episode: null, t: 30 });
    expect(readDetailParams("?id=5&t=30").t).toBeNull();
    expect(readDetailParams("?id=5&autoplay=1&t=x").t).toBeNull();
    history.replaceState(null, "", "/series/detail?id=9&episode=3&autoplay=1&t=12&keep=1");
    consumeDetailParams();
    expect(location.pathname + location.search).toBe("/series/detail?id=9&keep=1");
  });
});

describe("resume", () => {
  it("offers a stored position beyond 10 s that is not completed", () => {
    saveProgress("p", "vod", "1", 94, 100);
    expect(resumeOffered("p", "vod", "1")).toBe(94);
    saveProgress("p", "vod", "2", 9, 100);
    expect(resumeOffered("p", "vod", "2")).toBe(0);
    markCompleted("p", "vod", "3", { duration: 100 });
    expect(resumeOffered("p", "vod", "3")).toBe(0);
  });
});

describe("episodes", () => {
  const seasons = seasonsOf({
    "2": [{ id: "21", episode_num: 1, title: "S02E01" }],
    "1": [{ id: "11", episode_num: 1, title: "Pilot" }, { id: "12", episode_num: 2, title: "Two" }],
    "3": [],
    "4": [{ id: "41", episode_num: 1, title: "Four" }],
  });

  it("orders seasons, names code-only titles, and finds the next episode across seasons", () => {
    expect(seasons.map((s) => s.number)).toEqual([1, 2, 3, 4]);
    expect(seasons[1].episodes[0].title).toBe("Episode 1");
    expect(nextEpisodeOf(seasons, "11")?.id).toBe("12");
    expect(nextEpisodeOf(seasons, "12")?.id).toBe("21");
    expect(nextEpisodeOf(seasons, "21")?.id).toBe("41");
    expect(nextEpisodeOf(seasons, "41")).toBeNull();
  });

  it("offers the latest episode in progress, or the one after a later completion", () => {
    const progress = new Map<string, { position: number; completed: boolean; updatedAt: number }>();
    const of = (id: string) => progress.get(id) ?? null;
    expect(episodeToOffer(seasons, of)?.id).toBe("11");
    progress.set("11", { position: 200, completed: false, updatedAt: 1 });
    expect(episodeToOffer(seasons, of)?.id).toBe("11");
    progress.set("12", { position: 0, completed: true, updatedAt: 2 });
    expect(episodeToOffer(seasons, of)?.id).toBe("21");
    progress.set("41", { position: 0, completed: true, updatedAt: 3 });
    expect(episodeToOffer(seasons, of)?.id).toBe("11");
  });
});

describe("similar titles", () => {
  it("scores shared genres and the category, keeps one of a name and year, drops the current title", () => {
    const items = [
      { id: 1, name: "Current", year: "2020", genres: ["Drama"], category: "A" },
      { id: 2, name: "Both", year: "2019", genres: ["drama", "crime"], category: "A", rating: "5" },
      { id: 3, name: "Genre", year: "2019", genres: ["crime"], category: "B", rating: "9" },
      { id: 4, name: "both", year: "2019", genres: ["drama", "crime"], category: "A", rating: "6" },
      { id: 5, name: "Nothing", year: "2019", genres: ["western"], category: "C" },
      { id: 6, name: "current ", year: "2020", genres: ["drama"], category: "A" },
    ];
    const picks = pickSimilar(items, { id: "1", genres: ["drama", "crime"], category: "A", name: "Current", year: "2020" });
    expect(picks.map((p) => p.id)).toEqual([4, 3]);
  });
});

describe("facts and cast take provider texts as text and faces from http(s) only", () => {
  it("renders", () => {
    const facts = document.createElement("dl");
    expect(renderFactsList(facts, [["detail.fact.genre", "<img src=x onerror=alert(1)>"], ["detail.fact.director", "  "]])).toBe(1);
    expect(facts.querySelector("img")).toBeNull();
    expect(facts.querySelector("dd")!.textContent).toBe("<img src=x onerror=alert(1)>");
    const cast = document.createElement("div");
    const n = renderCastList(cast, [
      { id: 7, name: "Ana <b>Bold</b> Lee", character: "Her", photo: "javascript:alert(1)" },
      { id: 8, name: "Bo Ray", photo: "https://img.example/t/p/w500/b.jpg" },
      { id: null, name: "No id" },
    ]);
    expect(n).toBe(2);
    const links = cast.querySelectorAll("a");
    expect(links[0].getAttribute("href")).toBe("/person?id=7&name=Ana%20%3Cb%3EBold%3C%2Fb%3E%20Lee");
    expect(links[0].querySelector("img")).toBeNull();
    expect(links[0].querySelector(".detail-cast__face")!.textContent).toBe("A<");
    expect(links[1].querySelector("img")!.getAttribute("src")).toBe("https://img.example/t/p/w185/b.jpg");
  });
});

describe("playback errors", () => {
  const toastText = () => Array.from(document.querySelectorAll("._qz_toast_title")).map((e) => e.textContent);
  const actions = () => document.querySelectorAll("._qz_toast_action").length;

  it.each([
    ["unsupported-format", "This video format isn't supported on this device.", 0],
    ['shaka:network:1001 ["u",403,"",{"x-plim-deny":"not_in_package"}]', "This isn't included in your package.", 0],
    ['shaka:network:1001 ["u",403,"",{"x-plim-deny":"terminated"}]', "This session was ended. Try again to watch.", 1],
    ["shaka:codec:3016", "Playback stopped unexpectedly.", 1],
  ])("%s", async (reason, text, withRetry) => {
    const { useEndpoints } = await import("../accounts/test-env");
    useEndpoints({ denyHeader: "X-Plim-Deny" });
    showPlaybackError(reason, { playlistId: "p", retry: () => undefined });
    expect(toastText()).toEqual([text]);
    expect(actions()).toBe(withRetry);
  });
});
