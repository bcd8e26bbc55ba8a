// Title cards, posters and badges: what reaches the DOM from catalogue values, and how the card
// reacts to favourites, the watchlist and a held touch.
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { __resetPrefsForTests, isFavorite, toggleWatchlist } from "../../lib/settings/prefs";
import { addAgeAndLanguageInfo, ageBadgeHtml, languageLines, titleBadgesHtml } from "./badges";
import { htmlFragment } from "./dom";
import { setBackgroundImage, titleHref } from "./links";
import { createPoster, resizePosterUrl } from "./poster";
import { attachPosterContextMenu, openPosterMenu, POSTER_MENU_ID } from "./poster-menu";
import { createTitleCard } from "./title-card";

const HOSTILE = '<img src=x onerror="window.__pwned=1">"><script>window.__pwned=1</script>';

beforeEach(() => {
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("dir");
  __resetPrefsForTests();
  (window as unknown as { __qzE?: unknown }).__qzE = Object.freeze({ edge: "http://127.0.0.2:8470" });
});
afterEach(() => {
  vi.useRealTimers();
  delete (window as { __pwned?: unknown }).__pwned;
});

const render = (html: string) => {
  const host = document.createElement("div");
  host.append(htmlFragment(html));
  return host;
};

describe("badges", () => {
  it.each([
    [{ ageRating: "G" }, null],
    [{ ageRating: "PG-13" }, "+13"],
    [{ ageRating: "R" }, "+18"],
    [{ ageRating: "nonsense" }, null],
  ])("age of %j is %s", (item, text) => {
    const host = render(ageBadgeHtml(item));
    const badge = host.querySelector(".kit-badge--age");
    expect(badge?.textContent ?? null).toBe(text);
    expect(badge?.classList.contains("kit-badge--adult") ?? false).toBe(text === "+18");
  });

  it.each([
    [["ar", "ar"], null],
    [["ar", "en"], "2"],
    [["ar", " ", "", "en", "fr"], "3"],
  ])("audio languages %j give a badge %s", (audioLangs, count) => {
    const host = render(titleBadgesHtml({ audioLangs }));
    expect(host.querySelector(".kit-badge--audio")?.textContent ?? null).toBe(count);
  });

  it("puts age and language at the top end, audio and subtitles at the bottom end, or one inline group", () => {
    const item = { ageRating: "R", language: " TR ", audioLangs: ["tr", "en"], subLangs: ["ar"] };
    const card = render(titleBadgesHtml(item));
    expect([...card.querySelectorAll(".kit-badges--top .kit-badge")].map((b) => b.textContent)).toEqual(["+18", "TR"]);
    expect(card.querySelectorAll(".kit-badges--bottom .kit-badge")).toHaveLength(2);
    const inline = render(titleBadgesHtml(item, true));
    expect(inline.querySelectorAll(".kit-badges--inline .kit-badge")).toHaveLength(4);
    expect(render(titleBadgesHtml({ language: "xx" })).childElementCount).toBe(0);
  });

  it("keeps hostile language codes as text in labels", () => {
    const host = render(titleBadgesHtml({ audioLangs: [HOSTILE, "en"], subLangs: [HOSTILE], language: HOSTILE }));
    expect(host.querySelector("img, script")).toBeNull();
    const audio = host.querySelector(".kit-badge--audio")!;
    expect(audio.getAttribute("title")).toContain(HOSTILE);
  });

  it("names languages in the active locale, drops private-use codes and shows cn as Cantonese", () => {
    const lines = languageLines({ language: "fr", audioLangs: ["en", "qaa", "cn"], subLangs: ["qtz"] }, "en");
    expect(lines).toEqual(["Original language: French", "Audio: English, Cantonese"]);
  });

  it("adds the age badge before the meta text and replaces the language block", () => {
    const meta = document.createElement("p");
    meta.textContent = "2019";
    document.body.append(meta);
    addAgeAndLanguageInfo(meta, { ageRating: "PG-13", language: "en" });
    addAgeAndLanguageInfo(meta, { language: "ar" });
    expect(meta.textContent).toBe("+13 · 2019");
    const blocks = document.querySelectorAll("[data-lang-list]");
    expect(blocks).toHaveLength(1);
    expect(blocks[0].textContent).toBe("Original language: Arabic");
  });
});

describe("addresses", () => {
  it.each([
    ["http://127.0.0.2:8470/t/p/w500/poster-1.svg", "w342", "http://127.0.0.2:8470/t/p/w342/poster-1.svg"],
    ["https://image.tmdb.org/t/p/original/a.jpg", "w154", "https://image.tmdb.org/t/p/w154/a.jpg"],
    ["https://elsewhere.example/t/p/w500/a.jpg", "w342", "https://elsewhere.example/t/p/w500/a.jpg"],
    ["http://127.0.0.2:8470/logos/1.svg", "w342", "http://127.0.0.2:8470/logos/1.svg"],
    ["", "w342", null],
  ])("resizePosterUrl(%s, %s)", (url, size, out) => {
    expect(resizePosterUrl(url, size)).toBe(out);
  });

  it.each(["javascript:window.__pwned=1", "data:text/html,x", "file:///etc/passwd", " JaVaScRiPt:x", "blob:null/1", "about:blank"])(
    "a poster at %s is a placeholder and never a request",
    (url) => {
      const poster = createPoster(url, { name: "Night" });
      expect(poster.querySelector("img")).toBeNull();
      expect(poster.textContent).toBe("Night");
    },
  );

  it("sets http(s) backgrounds through the style API only", () => {
    const el = document.createElement("div");
    expect(setBackgroundImage(el, 'http://127.0.0.1:1/a.png"><script>x</script>')).toBe(true);
    expect(el.style.backgroundImage).toMatch(/^url\("?http:\/\/127\.0\.0\.1:1\/a\.png%22%3E%3Cscript%3Ex%3C\/script%3E"?\)$/);
    expect(setBackgroundImage(el, "javascript:alert(1)")).toBe(false);
    expect(el.style.backgroundImage).toBe("");
  });

  it("links titles in the detail page forms with encoded values", () => {
    expect(titleHref("vod", 100001)).toBe("/movies/detail?id=100001");
    expect(titleHref("series", "3 00&x=1", { autoplay: true, episode: "e/1" })).toBe("/series/detail?id=3+00%26x%3D1&autoplay=1&episode=e%2F1");
    expect(titleHref("vod", null)).toBe("#");
  });
});

describe("title card", () => {
  const entry = { id: 100001, name: HOSTILE, logo: "http://127.0.0.2:8470/t/p/w500/p.svg", rating: "7.25", ageRating: "R" };

  it("shows outside text literally and links to the detail page", () => {
    const card = createTitleCard({ entry, idx: 2, kind: "vod", activePlaylistId: "pl", metaText: () => "2019 • 1h 40m" });
    document.body.append(card);
    expect(document.querySelector("script, img[src='x']")).toBeNull();
    expect(card.querySelector(".movie-card__title")!.textContent).toBe(HOSTILE);
    const link = card.querySelector("a")!;
    expect(link.getAttribute("href")).toBe("/movies/detail?id=100001");
    expect(link.getAttribute("aria-label")).toBe(`Open ${HOSTILE}`);
    expect(card.querySelector(".kit-rating")!.textContent).toBe("7.3");
    expect(card.querySelector("img")!.getAttribute("src")).toBe("http://127.0.0.2:8470/t/p/w342/p.svg");
    expect(card.style.getPropertyValue("--enter-delay")).toBe("56ms");
  });

  it("falls back to a placeholder when the poster fails", () => {
    const card = createTitleCard({ entry: { id: 5, name: "", logo: "http://127.0.0.2:8470/x.png" }, idx: 20, kind: "vod", activePlaylistId: "pl", fallbackTitle: (e) => `Movie ${e.id}` });
    card.querySelector("img")!.dispatchEvent(new Event("error"));
    expect(card.querySelector(".kit-poster__placeholder")!.textContent).toBe("Movie 5");
    expect(card.classList.contains("movie-card--enter")).toBe(false);
  });

  it("toggles the favourite with its star and shows the watchlist mark", () => {
    toggleWatchlist("pl", "series", 300001, { name: "S" });
    const card = createTitleCard({ entry: { id: 300001, name: "Show" }, idx: 0, kind: "series", activePlaylistId: "pl" });
    const star = card.querySelector<HTMLButtonElement>("[data-role='star']")!;
    expect(star.getAttribute("aria-label")).toBe("Add Show to favorites");
    const events: unknown[] = [];
    document.addEventListener("qz:favorites-changed", (e) => events.push((e as CustomEvent).detail));
    star.click();
    expect(isFavorite("pl", "series", 300001)).toBe(true);
    expect(star.getAttribute("aria-pressed")).toBe("true");
    expect(star.getAttribute("aria-label")).toBe("Remove Show from favorites");
    expect(events).toHaveLength(1);
    expect(card.querySelector<HTMLElement>("[data-role='watch-badge']")!.hidden).toBe(false);
  });
});

describe("poster menu", () => {
  it("opens after a 500 ms touch, not 400 ms, and swallows the click that follows", () => {
    vi.useFakeTimers();
    const el = document.createElement("div");
    document.body.append(el);
    const open = vi.fn();
    attachPosterContextMenu(el, open);
    const touch = (type: string, x = 10) => el.dispatchEvent(Object.assign(new Event(type), { touches: type === "touchend" ? [] : [{ clientX: x, clientY: 10 }] }));
    touch("touchstart");
    vi.advanceTimersByTime(400);
    touch("touchend");
    expect(open).not.toHaveBeenCalled();
    touch("touchstart");
    touch("touchmove", 15);
    vi.advanceTimersByTime(500);
    expect(open).toHaveBeenCalledWith(el, { x: 10, y: 10 });
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    el.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    touch("touchstart");
    touch("touchmove", 30);
    vi.advanceTimersByTime(600);
    expect(open).toHaveBeenCalledTimes(1);
  });

  it("offers open and the watchlist, keeps inside the window and closes on Escape", () => {
    const anchor = document.createElement("div");
    document.body.append(anchor);
    const onOpen = vi.fn();
    const menu = openPosterMenu({ kind: "vod", entry: { id: 7, name: "" }, activePlaylistId: "pl", anchor, point: { x: 99_999, y: -50 }, onOpen });
    expect(document.getElementById(POSTER_MENU_ID)).toBe(menu);
    expect(menu.getAttribute("aria-label")).toBe("More actions for Untitled");
    expect(parseFloat(menu.style.top)).toBe(8);
    const items = menu.querySelectorAll<HTMLButtonElement>("[role='menuitem']");
    expect([...items].map((b) => b.textContent)).toEqual(["Open", "Add to my list"]);
    expect(document.activeElement).toBe(items[0]);
    items[1].click();
    expect(document.getElementById(POSTER_MENU_ID)).toBeNull();
    const again = openPosterMenu({ kind: "vod", entry: { id: 7 }, activePlaylistId: "pl", anchor, onOpen });
    expect(again.querySelectorAll("[role='menuitem']")[1].textContent).toBe("Remove from my list");
    again.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(document.getElementById(POSTER_MENU_ID)).toBeNull();
    expect(onOpen).not.toHaveBeenCalled();
  });
});

describe("season counts", () => {
  it.each([
    [{ id: 1, seasonCount: 4 }, null, 4],
    [{ id: 2, seasonCount: 0 }, { episodes: { "1": [{}], "2": [], "3": [{}, {}] } }, 2],
    [{ id: 3 }, { episodes: [{ season: 1 }, { season: 2 }, {}, { season: "1" }] }, 2],
    [{ id: 4 }, { episodes: null, seasons: [{}, {}, {}] }, 3],
    [{ id: 5 }, { episodes: {} }, null],
    [{ id: 6 }, null, null],
  ])("%j with cached details %j has %s seasons", async (series, info, n) => {
    const { catalogCache } = await import("../../lib/catalogue");
    const { seriesSeasonCount, seasonsCountLabel } = await import("./seasons");
    if (info) void catalogCache.setCached("pl-seasons", `series_info_${series.id}`, info, 1000);
    expect(seriesSeasonCount("pl-seasons", series)).toBe(n);
    if (n) expect(seasonsCountLabel(n)).toBe(`${n} seasons`);
  });
});
