import { describe, expect, it } from "vitest";
import { labelAudioTracks, normalizeLanguageCode, subtitleShortForm, trackLabel } from "./languages";

describe("language codes", () => {
  it.each([["ara", "ar"], ["en-US", "en"], ["FRE", "fr"], ["pt_BR", "pt"], ["gre", "el"], ["xx", "xx"], ["", ""]])("%s → %s", (code, norm) => {
    expect(normalizeLanguageCode(code)).toBe(norm);
  });

  it("folds Arabic spellings in the subtitle short form", () => {
    expect(subtitleShortForm("ara")).toBe("ar");
    expect(subtitleShortForm("Arabic")).toBe("ar");
    expect(subtitleShortForm("العربية")).toBe("ar");
    expect(subtitleShortForm("en-GB")).toBe("en");
    expect(subtitleShortForm("fre")).toBe("fr");
  });
});

describe("track labels", () => {
  it.each([
    ["fre", null, "French"],
    ["", "Commentary", "Commentary"],
    ["eng", "english", "English"],
    ["eng", "English SDH", "English SDH"],
    ["eng", "Eng", "English"],
    ["eng", "Director", "English (Director)"],
    ["und", null, null],
  ])("%s + %s → %s", (lang, name, label) => {
    expect(trackLabel(lang, name, "en")).toBe(label);
  });

  it("uses the interface locale for names and numbers repeated labels", () => {
    expect(trackLabel("fre", null, "fr")).toBe("français");
    const out = labelAudioTracks([
      { id: "mkv:1", language: "fre" },
      { id: "mkv:2", language: "fre", active: true },
      { id: "mkv:3" },
    ]);
    expect(out.map((t) => t.label)).toEqual(["French", "French 2", "Audio 3"]);
    expect(out[1].active).toBe(true);
  });
});
