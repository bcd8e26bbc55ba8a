import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { __resetI18nForTests, applyI18nDOM, getActiveLocale, initI18n, LOCALE_EVENT, setLocale, t } from "./index";
import { plural } from "../core/format";

function languages(list: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(list);
  vi.spyOn(navigator, "language", "get").mockReturnValue(list[0] ?? "");
}

beforeEach(() => {
  localStorage.clear();
  __resetI18nForTests();
  document.documentElement.removeAttribute("lang");
  document.documentElement.removeAttribute("dir");
  document.body.innerHTML = "";
  languages(["en-US"]);
});
afterEach(() => vi.restoreAllMocks());

describe("t", () => {
  it("fills known placeholders, keeps the rest and falls back to the key", () => {
    expect(t("no.such.key")).toBe("no.such.key");
    expect(t("downloads.deleteSeries.message", { count: 3 })).toBe("All 3 downloaded episodes of {name} will be removed from this device.");
    expect(t("downloads.deleteSeries.message", { count: 3, name: null })).toContain("{name}");
    expect(t("channel.identityId", { id: 7 })).toBe("");
  });

  it("isolates Latin values in Arabic, not Arabic text or numbers", async () => {
    await setLocale("ar");
    expect(t("list.openAria", { name: "BBC One" })).toBe("افتح \u2068BBC One\u2069");
    expect(t("list.openAria", { name: "الجزيرة" })).toBe("افتح الجزيرة");
    expect(t("movies.totalMovies", { count: 42 })).toBe("42 فيلم");
  });

  it("falls back to English for a key the active table lacks", async () => {
    localStorage.setItem("qz_locale_messages_v3", JSON.stringify({ code: "fr", messages: { "nav.home": "Accueil (cache)" } }));
    localStorage.setItem("qz_locale", "fr");
    const pending = initI18n();
    // The cached table answers at once, English fills its gaps until the real table loads.
    expect(t("nav.home")).toBe("Accueil (cache)");
    expect(t("nav.search")).toBe("Search");
    await pending;
    expect(t("nav.search")).toBe("Rechercher");
  });
});

describe("plural", () => {
  it.each([
    [0, "لا قنوات"],
    [1, "قناة واحدة"],
    [2, "قناتان"],
    [3, "3 قنوات"],
    [11, "11 قناةً"],
    [100, "100 قناة"],
  ])("Arabic %d → %s", async (n, text) => {
    await setLocale("ar");
    expect(plural("livetv.channelCount", n)).toBe(text);
  });

  it("uses other with the count in English, one for 0 and 1 in French, and the base key last", async () => {
    expect(plural("livetv.channelCount", 2)).toBe("2 channels");
    expect(plural("livetv.channelCount", 1)).toBe("1 channel");
    await setLocale("fr");
    expect(plural("livetv.channelCount", 0)).toBe("0 chaîne");
    expect(plural("hub.channelCount", 5)).toBe("5 chaînes");
    expect(plural("missing.family", 5)).toBe("missing.family");
  });
});

describe("language choice", () => {
  it("follows fr-CA without storing an override; choosing French keeps none, Arabic stores ar", async () => {
    languages(["fr-CA", "en"]);
    await initI18n();
    expect(getActiveLocale()).toBe("fr");
    expect(localStorage.getItem("qz_locale")).toBeNull();
    await setLocale("fr");
    expect(localStorage.getItem("qz_locale")).toBeNull();
    await setLocale("ar");
    expect(localStorage.getItem("qz_locale")).toBe("ar");
    expect(document.documentElement.getAttribute("dir")).toBe("rtl");
    expect(JSON.parse(localStorage.getItem("qz_locale_messages_v3")!).code).toBe("ar");
  });

  it("stores fr over an ar override, and English drops the cached table", async () => {
    languages(["fr"]);
    localStorage.setItem("qz_locale", "ar");
    await initI18n();
    expect(getActiveLocale()).toBe("ar");
    await setLocale("fr");
    expect(localStorage.getItem("qz_locale")).toBe("fr");
    await setLocale("en");
    expect(localStorage.getItem("qz_locale_messages_v3")).toBeNull();
    expect(localStorage.getItem("qz_locale")).toBe("en");
    await setLocale(null);
    expect(localStorage.getItem("qz_locale")).toBeNull();
    expect(getActiveLocale()).toBe("fr");
  });

  it("announces the change and resolves unknown codes to English", async () => {
    const seen: unknown[] = [];
    document.addEventListener(LOCALE_EVENT, (e) => seen.push((e as CustomEvent).detail));
    await setLocale("de");
    expect(getActiveLocale()).toBe("en");
    expect(seen.at(-1)).toEqual({ code: "en" });
  });

  it("ignores a malformed cache", async () => {
    localStorage.setItem("qz_locale_messages_v3", "{oops");
    languages(["ar-EG"]);
    await initI18n();
    expect(getActiveLocale()).toBe("ar");
  });
});

describe("applyI18nDOM", () => {
  it("translates text, attribute pairs, and markup only for the vetted key", async () => {
    document.body.innerHTML = `
      <span id="a" data-i18n="nav.home">Home</span>
      <button id="b" data-i18n-attr="aria-label:epg.previousDay; title : epg.previousDay ;:x;bad"></button>
      <p id="c" data-i18n-html="settings.rendering.escapeHatches"></p>
      <p id="d" data-i18n-html="nav.search"></p>`;
    await setLocale("fr");
    applyI18nDOM(document);
    expect(document.getElementById("a")!.textContent).toBe("Accueil");
    const b = document.getElementById("b")!;
    expect([b.getAttribute("aria-label"), b.getAttribute("title")]).toEqual(["Jour précédent", "Jour précédent"]);
    expect(document.querySelector("#c code")?.textContent).toBe("--safe-rendering");
    expect(document.getElementById("d")!.innerHTML).toBe("Rechercher");
  });
});
