import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { escapeHtml, fmtAge, fmtBytes, fmtImdbRating, fmtRuntime, fmtSpeed, formatBehindLive, sanitizeFilename } from "./format";
import { mergeUniqueItems, normalizeIfFolded, normalizeSearchText, searchScore } from "./search-text";
import { splitUrlCredentials } from "./url-credentials";
import {
  copyProfileScopedKeys,
  getActiveProfileId,
  isKidsProfileActive,
  isKidsSafe,
  profileScopedKey,
  removeProfileScopedKeys,
  setActiveProfileId,
} from "./profile";

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("formatting (English)", () => {
  it.each([
    [fmtBytes, 1536, "2 kB"],
    [fmtBytes, 1.5 * 1024 ** 3, "1.5 GB"],
    [fmtBytes, 5.6 * 1024 ** 2, "6 MB"],
    [fmtBytes, -5, "0 kB"],
    [fmtSpeed, 1.25 * 1024 ** 2, "1.3 MB/s"],
    [fmtSpeed, 2048, "2 kB/s"],
    [fmtRuntime, 29, ""],
    [fmtRuntime, 3600, "1h 0m"],
    [fmtRuntime, 95 * 60, "1h 35m"],
    [fmtRuntime, 45 * 60, "45m"],
    [formatBehindLive, 3_725_000, "1:02:05"],
    [formatBehindLive, 65_000, "1:05"],
    [formatBehindLive, -4, "0:00"],
    [fmtImdbRating, "7.25", "7.3"],
    [fmtImdbRating, 12, "10.0"],
    [fmtImdbRating, "0", ""],
    [fmtImdbRating, "n/a", ""],
  ] as [(v: never) => string, unknown, string][])("%o(%o) → %s", (f, input, expected) => {
    expect(f(input as never)).toBe(expected);
  });

  it("gives relative ages in minutes, hours, days, weeks and months", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-01T12:00:00Z"));
    const ago = (ms: number) => fmtAge(Date.now() - ms);
    expect(fmtAge(0)).toBeNull();
    expect(ago(20_000)).toBe("now");
    expect(ago(5 * 60_000)).toBe("5 min. ago");
    expect(ago(3 * 3600_000)).toBe("3 hr. ago");
    expect(ago(2 * 86400_000)).toBe("2 days ago");
    expect(ago(15 * 86400_000)).toBe("2 wk. ago");
    expect(ago(65 * 86400_000)).toBe("2 mo. ago");
  });

  it("escapes markup characters", () => {
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  });

  it.each([
    ["con.txt", "_con.txt"],
    ["...", "download"],
    ["", "download"],
    ['a/b:c*?"<>|\u0001d', "a_b_c_______d"],
    ["  .hidden  name.  ", "hidden name"],
    ["x".repeat(250) + ". ", "x".repeat(200)],
    ["lpt9", "_lpt9"],
  ])("sanitizeFilename(%j) → %j", (input, expected) => {
    expect(sanitizeFilename(input)).toBe(expected);
  });
});

describe("search text", () => {
  it.each([
    ["Al-Jazeera (HD)", "al jazeera hd"],
    ["\u0623\u062d\u0645\u062f", "\u0627\u062d\u0645\u062f"],
    ["\u0625\u0633\u0644\u0627\u0645", "\u0627\u0633\u0644\u0627\u0645"],
    ["MBC \u0663", "mbc 3"],
    ["Caf\u00e9 \u201cNoir\u201d", "cafe noir"],
    ["\u0645\u0640\u0640\u062d\u0645\u064e\u062f\u060c \u0642\u0646\u0627\u0629", "\u0645\u062d\u0645\u062f \u0642\u0646\u0627\u0647"],
  ])("normalizeSearchText(%j)", (input, expected) => {
    expect(normalizeSearchText(input)).toBe(expected);
  });

  it("gives the same text on its shortcuts as the whole folding chain", () => {
    // The chain every text went through before the plain-ASCII and non-Arabic shortcuts.
    const chain = (v: string) =>
      v
        .normalize("NFKD")
        .replace(/[\u0300-\u036f]/g, "")
        .replace(/[\u064b-\u065f\u0670\u0640]/g, "")
        .replace(/[\u0623\u0625\u0622\u0671]/g, "\u0627")
        .replace(/\u0629/g, "\u0647")
        .replace(/[\u0649\u0626\u06cc]/g, "\u064a")
        .replace(/\u0624/g, "\u0648")
        .replace(/\u06a9/g, "\u0643")
        .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
        .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
        .toLowerCase()
        .replace(/['"`\u00b4\u2018\u2019\u201b\u201c\u201d]/g, "")
        .replace(/[|_\-()[\].,:/\\\u060c\u061b]+/g, " ")
        .replace(/\s+/g, " ")
        .trim();
    // ASCII letters, separators, quotes and every white space; accents; Arabic letters, marks and
    // digits; presentation and full-width forms that decompose into those.
    const pool = [..."aZ09 -_|()[].,:/\\'\"`\t\n\v\f\r\u00a0\u2003\u00e9\u00c9\u00b4\u2019\u201c\u0623\u0625\u0629\u0649\u064e\u0640\u0663\u06f5\u060c\u061b\u06cc\u06a9\ufe8d\ufef7\uff21\u2460\u0001"];
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    for (let i = 0; i < 3000; i++) {
      let text = "";
      const n = next() % 12;
      // Half the cases stay within printable ASCII, the shortcut most names take.
      const ascii = i % 2 === 0;
      for (let j = 0; j < n; j++) text += pool[next() % (ascii ? 26 : pool.length)];
      expect(normalizeSearchText(text), JSON.stringify(text)).toBe(chain(text));
    }
  });

  it("normalises stored names only when they hold a foldable character", () => {
    expect(normalizeIfFolded("Already Normal")).toBe("Already Normal");
    expect(normalizeIfFolded("rock'n roll")).toBe("rockn roll");
  });

  it("scores by position and prefix, zero when a token is missing", () => {
    expect(searchScore("al jazeera hd", ["jaz"])).toBe(97);
    expect(searchScore("al jazeera hd", ["al"])).toBe(125);
    expect(searchScore("al jazeera hd", ["al", "xyz"])).toBe(0);
    expect(searchScore("", ["a"])).toBe(0);
  });

  it("merges lists by kind and id", () => {
    const a = [{ kind: "vod", id: 1 }];
    const b = [{ kind: "vod", id: 1 }, { kind: "series", id: 1 }, { kind: "series", id: 1 }];
    expect(mergeUniqueItems(a, b)).toEqual([{ kind: "vod", id: 1 }, { kind: "series", id: 1 }]);
  });
});

describe("splitUrlCredentials", () => {
  it.each([
    ["http://us%20er:pa%3Ass@h.tv:8080/p?q=1", "http://h.tv:8080/p?q=1", `Basic ${btoa("us er:pa:ss")}`],
    ["https://onlyuser@h.tv/", "https://h.tv/", `Basic ${btoa("onlyuser:")}`],
    ["http://h.tv/x", "http://h.tv/x", null],
    ["ftp://u:p@h.tv/x", "ftp://u:p@h.tv/x", null],
    ["not a url", "not a url", null],
  ])("%s", (input, url, authorization) => {
    expect(splitUrlCredentials(input)).toEqual({ url, authorization });
  });

  it("encodes the decoded pair as UTF-8", () => {
    const r = splitUrlCredentials("http://%C3%A9l%C3%A8ve:m%C3%B6t@h/");
    const bytes = Uint8Array.from(atob(r.authorization!.slice(6)), (c) => c.charCodeAt(0));
    expect(new TextDecoder().decode(bytes)).toBe("élève:möt");
  });
});

describe("profile scope and kids filter", () => {
  it("scopes keys to the active profile and rejects malformed ids", () => {
    expect(profileScopedKey("qz_prefs")).toBe("qz_prefs");
    expect(profileScopedKey("qz_prefs", "kid1")).toBe("qz_prefs__p_kid1");
    for (const bad of ["a b", "x!", "", "y".repeat(65)]) {
      localStorage.setItem("qz_active_profile", bad);
      expect(getActiveProfileId()).toBe("main");
    }
    setActiveProfileId("no way!");
    expect(localStorage.getItem("qz_active_profile")).toBe("y".repeat(65));
    setActiveProfileId("kid_1");
    expect(getActiveProfileId()).toBe("kid_1");
  });

  it("copies every scoped key and removes all but the preferences document", () => {
    localStorage.setItem("qz_prefs", "{}");
    localStorage.setItem("qz_video_quality", "720");
    copyProfileScopedKeys("main", "p2");
    expect(localStorage.getItem("qz_prefs__p_p2")).toBe("{}");
    expect(localStorage.getItem("qz_video_quality__p_p2")).toBe("720");
    localStorage.setItem("qz_profile_synced__p2", "1");
    removeProfileScopedKeys("p2");
    expect(localStorage.getItem("qz_prefs__p_p2")).toBe("{}");
    expect(localStorage.getItem("qz_video_quality__p_p2")).toBeNull();
    expect(localStorage.getItem("qz_profile_synced__p2")).toBeNull();
  });

  it.each([
    [{ category: "Kids Movies" }, null, true],
    [{ category: "Kids Movies", ageRating: "PG-13" }, null, false],
    [{ category: "Kids Movies", ageRating: " pg " }, null, true],
    [{ category: "Kids Movies" }, new Set(["Cartoons"]), false],
    [{ category: "Cartoons" }, new Set(["Cartoons"]), true],
    [{ category: "\u0623\u0641\u0644\u0627\u0645 \u0623\u0637\u0641\u0627\u0644" }, null, true],
    [{ category: "Kidnapped thrillers" }, null, false],
  ])("isKidsSafe(%j, %o) → %s", (item, set, expected) => {
    expect(isKidsSafe(item, set as Set<string> | null)).toBe(expected);
  });

  it("finds the active kids profile in the cached list", () => {
    expect(isKidsProfileActive()).toBe(false);
    localStorage.setItem("qz_profiles", JSON.stringify({ profiles: [{ id: "k", isKids: true }] }));
    expect(isKidsProfileActive()).toBe(false);
    localStorage.setItem("qz_active_profile", "k");
    expect(isKidsProfileActive()).toBe(true);
    localStorage.setItem("qz_profiles", "{broken");
    expect(isKidsProfileActive()).toBe(false);
  });
});
