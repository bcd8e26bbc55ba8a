import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { applySearch, newSearchState } from "./search";
import { expiryLine, formatVersion, offsetLabel, qualityOptions, subtitleOptions, timezoneOptions } from "./options";
import { readChannelsWidth, readFontScale, readGuideDefault, writeChannelsWidth, writeFontScale, writeGuideDefault, writeSub } from "./display";
import { docsAddress, docsPath } from "./docs";
import { shortVersion, statusLines } from "./converter";
import { Visit } from "./visit";
import { bindRows } from "./rows";

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
  document.documentElement.removeAttribute("style");
  for (const a of ["data-sub-size", "data-sub-bg", "data-sub-pos"]) document.documentElement.removeAttribute(a);
});

// A page in the shape the settings page has: groups of rows, one inside a collapsed disclosure.
const PAGE = `
  <div id="main">
    <section data-settings-group id="g-playback"><h2 class="settings-group__title">Playback</h2>
      <div class="settings-row" data-settings-item id="r-quality" data-search-keywords="video quality resolution hd 1080p 720p">
        <label class="settings-row__title">Video quality</label>
        <select><option value="auto" selected>Auto (recommended)</option><option value="720">Up to 720p</option></select>
      </div>
      <div class="settings-row" data-settings-item id="r-mono" data-search-keywords="mono audio sound">
        <label class="settings-row__title">Mono audio</label><p class="settings-row__help">Same sound in both ears</p>
      </div>
    </section>
    <section data-settings-group id="g-advanced"><h2 class="settings-group__title">Advanced</h2>
      <details id="adv"><summary>note</summary>
        <div class="settings-row" data-settings-item id="r-perf" data-search-keywords="performance animations">
          <span class="settings-row__title">Performance mode</span><p class="settings-row__help">Fewer animations, smoother on slow devices</p>
        </div>
        <div class="settings-row" data-settings-item id="r-haptics" data-search-keywords="vibration both" hidden>
          <span class="settings-row__title">Touch feedback</span>
        </div>
      </details>
    </section>
    <div id="empty" hidden><p data-search-empty-text></p></div>
  </div>`;

describe("settings search", () => {
  const marks = () =>
    Object.fromEntries([...document.querySelectorAll("[data-search]")].map((el) => [el.id, el.getAttribute("data-search")]));

  it("matches titles, values and keywords first, help lines only when nothing else matches", () => {
    document.body.innerHTML = PAGE;
    const main = document.getElementById("main")!;
    const empty = document.getElementById("empty")!;
    const state = newSearchState();
    const cases: [string, Record<string, string>][] = [
      ["1080", { "g-playback": "match", "g-advanced": "miss", "r-quality": "match", "r-mono": "miss", "r-perf": "miss" }],
      ["AUTO", { "g-playback": "match", "g-advanced": "miss", "r-quality": "match", "r-mono": "miss", "r-perf": "miss" }],
      // "animations" is a keyword of one row and in the help of none other: no fallback needed.
      ["animations", { "g-playback": "miss", "g-advanced": "match", "r-quality": "miss", "r-mono": "miss", "r-perf": "match" }],
      // "ears" is only in a help line: found through the fallback.
      ["ears", { "g-playback": "match", "g-advanced": "miss", "r-quality": "miss", "r-mono": "match", "r-perf": "miss" }],
      // "both" is a keyword of a hidden row and in a help line: the hidden row takes no part.
      ["both", { "g-playback": "match", "g-advanced": "miss", "r-quality": "miss", "r-mono": "match", "r-perf": "miss" }],
      // "slow" matches the help of one row only through the fallback, "mono" a title: no row has both.
      ["slow mono", { "g-playback": "miss", "g-advanced": "miss", "r-quality": "miss", "r-mono": "miss", "r-perf": "miss" }],
    ];
    for (const [query, want] of cases) {
      applySearch(main, query, state, empty);
      expect(marks(), query).toEqual(want);
    }
    expect(empty.hidden).toBe(false);
  });

  it("opens a disclosure that holds a match, closes it when the query empties, and prefixes the group", () => {
    document.body.innerHTML = PAGE;
    const main = document.getElementById("main")!;
    const adv = document.getElementById("adv") as HTMLDetailsElement;
    const state = newSearchState();
    applySearch(main, "performance", state);
    expect(adv.open).toBe(true);
    expect(main.hasAttribute("data-searching")).toBe(true);
    expect(document.querySelector("#r-perf .settings-row__title")!.getAttribute("data-search-prefix")).toBe("Advanced › ");
    applySearch(main, "  ", state);
    expect(adv.open).toBe(false);
    expect(main.hasAttribute("data-searching")).toBe(false);
    expect(document.querySelectorAll("[data-search], [data-search-prefix]").length).toBe(0);

    // A disclosure the user opened stays open.
    adv.open = true;
    applySearch(main, "performance", state);
    applySearch(main, "", state);
    expect(adv.open).toBe(true);
  });

  it("names the query in the empty line as text", () => {
    document.body.innerHTML = PAGE;
    const empty = document.getElementById("empty")!;
    const query = ' <img src=x onerror="window.__hit=1"> ';
    expect(applySearch(document.getElementById("main")!, query, newSearchState(), empty)).toBe(false);
    expect(empty.hidden).toBe(false);
    expect(empty.querySelector("img")).toBeNull();
    expect(empty.textContent).toContain('<img src=x onerror="window.__hit=1">');
  });
});

describe("option lists and texts", () => {
  it("adds a stored subtitle language before Off and a stored height among the heights", () => {
    expect(subtitleOptions("de", "en").map((o) => o.value)).toEqual(["ar", "en", "fr", "de", "off"]);
    expect(subtitleOptions("de", "en")[3].label).toBe("German");
    expect(subtitleOptions("en", "fr").map((o) => o.label).slice(0, 3)).toEqual(["Arabe", "Anglais", "Français"]);
    expect(subtitleOptions("qqq", "en")[3].label).toBe("qqq");
    expect(qualityOptions("360").map((o) => o.value)).toEqual(["auto", "1080", "720", "480", "360"]);
    expect(qualityOptions("2160").map((o) => o.value)).toEqual(["auto", "2160", "1080", "720", "480"]);
    expect(qualityOptions("360")[4].label).toBe("Up to 360p");
    expect(qualityOptions("auto").length).toBe(4);
  });

  it("labels guide offsets from −12:00 to +14:00", () => {
    const opts = timezoneOptions();
    expect(opts.length).toBe(1 + (840 + 720) / 30 + 1);
    expect([opts[1].label, opts.at(-1)!.label]).toEqual(["UTC-12:00", "UTC+14:00"]);
    expect([offsetLabel(0), offsetLabel(-30), offsetLabel(330)]).toEqual(["UTC+00:00", "UTC-00:30", "UTC+05:30"]);
  });

  it("writes the version with its build number only for three numbers", () => {
    expect([formatVersion("1.8.0"), formatVersion("1.8.0-beta"), formatVersion(null), formatVersion("12.34.56")]).toEqual([
      "1.8.0 (10800)",
      "1.8.0-beta",
      "—",
      "12.34.56 (123456)",
    ]);
  });

  it("rounds the days left up and says Expired on for a past date", () => {
    const now = Date.UTC(2025, 0, 10, 12);
    const date = (ms: number) => new Intl.DateTimeFormat("en", { dateStyle: "medium" }).format(new Date(ms));
    expect(expiryLine(now + 1.2 * 86_400_000, true, now, "en")).toBe(`Expires ${date(now + 1.2 * 86_400_000)} · 2 days left`);
    expect(expiryLine(now + 0.5 * 86_400_000, true, now, "en")).toBe(`Expires ${date(now + 0.5 * 86_400_000)} · 1 day left`);
    expect(expiryLine(now - 3_600_000, true, now, "en")).toBe(`Expired on ${date(now - 3_600_000)}`);
    expect(expiryLine(null, true, now, "en")).toBe("No expiry date");
    expect(expiryLine(null, false, now, "en")).toBe("—");
  });
});

describe("values the page writes itself", () => {
  it("removes the key for each default and sets the root at once", () => {
    const root = document.documentElement;
    writeFontScale(1.5, () => undefined);
    expect([localStorage.getItem("qz_font_scale"), root.style.getPropertyValue("--qz-font-scale")]).toEqual(["1.5", "1.5"]);
    writeFontScale("1", () => undefined);
    expect(localStorage.getItem("qz_font_scale")).toBeNull();
    writeFontScale("big", () => undefined);
    expect(root.style.getPropertyValue("--qz-font-scale")).toBe("1");
    localStorage.setItem("qz_font_scale", "3");
    expect(readFontScale()).toBe(1);

    writeChannelsWidth(34);
    expect([localStorage.getItem("qz_channels_w"), root.style.getPropertyValue("--qz-channels-w")]).toEqual(["34", "34rem"]);
    writeChannelsWidth("28");
    expect(localStorage.getItem("qz_channels_w")).toBeNull();
    localStorage.setItem("qz_channels_w", "12");
    expect(readChannelsWidth()).toBe(28);

    writeSub("qz_sub_size", "xl");
    expect([localStorage.getItem("qz_sub_size"), root.getAttribute("data-sub-size")]).toEqual(["xl", "xl"]);
    writeSub("qz_sub_size", "m");
    expect([localStorage.getItem("qz_sub_size"), root.getAttribute("data-sub-size")]).toEqual([null, null]);

    localStorage.setItem("qz_epg_visible", "true");
    writeGuideDefault(false);
    expect([localStorage.getItem("qz_epg_open_default"), localStorage.getItem("qz_epg_visible"), readGuideDefault()]).toEqual(["false", null, false]);
  });

  it("reads a refused value back into the control, and adds an option for a stored value the list lacks", async () => {
    document.body.innerHTML = `<input type="checkbox" id="sw"><select id="sel"><option value="0">Off</option><option value="2">2%</option></select>`;
    let stored = "5";
    const visit = new Visit();
    bindRows(visit, document.body, [
      { kind: "switch", id: "sw", read: () => false, write: () => undefined },
      { kind: "select", id: "sel", read: () => stored, write: (v) => (stored = v), label: (v) => `${v}%` },
    ]);
    const sel = document.getElementById("sel") as HTMLSelectElement;
    expect([sel.value, sel.selectedOptions[0].textContent]).toEqual(["5", "5%"]);
    const sw = document.getElementById("sw") as HTMLInputElement;
    sw.click();
    await Promise.resolve();
    expect(sw.checked).toBe(false);
    visit.end();
    sel.value = "2";
    sel.dispatchEvent(new Event("change"));
    expect(stored).toBe("5");
  });
});

describe("the help page's frame address", () => {
  it("keeps only letters, digits, slashes, underscores and hyphens of the path", () => {
    const cases: [string | null, string][] = [
      ["guide/../../x", "guide///x/"],
      ["/getting-started", "getting-started/"],
      ["live_tv/", "live_tv/"],
      ["a b?c=d#e", "abcde/"],
      ["javascript:alert(1)", "javascriptalert1/"],
      ["//evil.example/x", "evilexample/x/"],
      ["é", ""],
      [null, ""],
    ];
    for (const [p, want] of cases) expect(docsPath(p), String(p)).toBe(want);
  });

  it("joins the path to the base with embed and theme, and refuses a base that is not http(s)", () => {
    expect(docsAddress("http://127.0.0.2:8470/site/docs", "guide/../../x")).toBe("http://127.0.0.2:8470/site/docs/guide///x/?embed=1&theme=dark");
    expect(docsAddress("https://help.example/docs", null)).toBe("https://help.example/docs/?embed=1&theme=dark");
    expect(docsAddress("https://help.example/docs", "//evil.example")).toBe("https://help.example/docs/evilexample/?embed=1&theme=dark");
    expect(docsAddress("", "x")).toBeNull();
    expect(docsAddress("javascript:alert(1)//", "x")).toBeNull();
  });
});

describe("the converter status", () => {
  it("shows the version number, the source, and why a custom path was passed over", () => {
    const line = "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers";
    expect(shortVersion(line)).toBe("5.1.6-0+deb12u1");
    expect(statusLines({ available: true, version: line, path: "/usr/bin/ffmpeg", source: "system", customError: null })).toEqual([
      ["Ready (5.1.6-0+deb12u1, system)", "ok"],
    ]);
    expect(
      statusLines({ available: true, version: line, path: "ffmpeg", source: "system", customError: "PERMISSION:/tmp/x: Permission denied" }),
    ).toEqual([
      ["Ready (5.1.6-0+deb12u1, system)", "ok"],
      ["The custom FFmpeg path isn't usable (/tmp/x: Permission denied) - using the system FFmpeg instead", "warn"],
    ]);
    expect(statusLines({ available: false, version: null, path: null, source: null, customError: "NOT_FOUND:No such file" })).toEqual([
      ["FFmpeg not found. Install ffmpeg, or set a custom path below. (No such file)", "bad"],
    ]);
    expect(statusLines(null)).toEqual([["FFmpeg not found. Install ffmpeg, or set a custom path below.", "bad"]]);
  });
});

beforeEach(() => localStorage.clear());
