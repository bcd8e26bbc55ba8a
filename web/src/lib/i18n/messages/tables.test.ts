import { describe, expect, it } from "vitest";
import en from "./en";
import fr from "./fr";
import ar from "./ar";
import { HTML_MESSAGE_KEYS } from "../index";

const CATEGORIES = ["zero", "one", "two", "few", "many", "other"];
const FAMILIES: Record<string, string[]> = {
  "collections.films": CATEGORIES,
  "downloads.sheet.episodes": CATEGORIES,
  "downloads.summary.episodes": CATEGORIES,
  "downloads.summary.titles": CATEGORIES,
  "livetv.channelCount": CATEGORIES,
  "livetv.channelsShown": CATEGORIES,
  "person.count": CATEGORIES,
  "requests.countOthers": CATEGORIES,
  "series.seasonsCount": CATEGORIES,
  "series.watchedCount": CATEGORIES,
  "strip.itemCount": CATEGORIES,
  "topRated.votes": CATEGORIES,
  "settings.account.expires": CATEGORIES.filter((c) => c !== "zero"),
};

type Table = Record<string, unknown>;
const tables: [string, Table][] = [["en", en], ["fr", fr], ["ar", ar]];
const texts = (t: Table) => Object.entries(t).filter(([k]) => k !== "_meta") as [string, string][];
const placeholders = (s: string) => new Set([...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]));
const isPluralForm = (k: string) => Object.keys(FAMILIES).some((f) => k.startsWith(`${f}.`));

describe("message tables", () => {
  it("have the same keys, every value a text, keys shaped area.segment[.segment…]", () => {
    const keys = Object.keys(en).filter((k) => k !== "_meta");
    expect(keys.length).toBe(1312);
    for (const [code, table] of tables) {
      expect(Object.keys(table).filter((k) => k !== "_meta").sort(), code).toEqual([...keys].sort());
      for (const [k, v] of texts(table)) {
        expect(typeof v, `${code} ${k}`).toBe("string");
        expect(k).toMatch(/^[a-zA-Z]+(\.[A-Za-z0-9_]+){1,3}$/);
      }
      expect((table._meta as { code: string }).code).toBe(code);
    }
  });

  it("use only the English placeholders; plain keys keep all of them", () => {
    const problems: string[] = [];
    for (const [code, table] of tables.slice(1)) {
      for (const [k, v] of texts(table)) {
        const want = placeholders(en[k as keyof typeof en] as string);
        const got = placeholders(v);
        // plural() always passes the count, so any plural form may say it.
        if (isPluralForm(k)) want.add("count");
        for (const p of got) if (!want.has(p)) problems.push(`${code} ${k}: unknown {${p}}`);
        if (!isPluralForm(k)) for (const p of placeholders(en[k as keyof typeof en] as string)) if (!got.has(p)) problems.push(`${code} ${k}: lacks {${p}}`);
      }
    }
    expect(problems).toEqual([]);
  });

  it("carry complete plural families, with a distinct Arabic form per category", () => {
    for (const [family, cats] of Object.entries(FAMILIES)) {
      for (const [code, table] of tables) {
        for (const c of cats) expect(typeof table[`${family}.${c}`], `${code} ${family}.${c}`).toBe("string");
      }
      const arForms = cats.map((c) => ar[`${family}.${c}` as keyof typeof ar]);
      expect(new Set(arForms).size, family).toBe(cats.length);
    }
    expect(ar["livetv.channelCount.one" as keyof typeof ar]).toBe("قناة واحدة");
    expect(ar["livetv.channelCount.two" as keyof typeof ar]).toBe("قناتان");
  });

  it("keep markup to the one vetted key, and translate everything else", () => {
    for (const [code, table] of tables) {
      for (const [k, v] of texts(table)) {
        if (!HTML_MESSAGE_KEYS.has(k)) expect(v, `${code} ${k}`).not.toMatch(/<[a-z/!]/i);
      }
    }
    // Identical French or Arabic texts are rare: codes, names, numbers or placeholders only.
    for (const [code, table] of tables.slice(1)) {
      const same = texts(table).filter(([k, v]) => v === en[k as keyof typeof en] && /[a-z]{4,}/.test(v.replace(/\{[^}]*\}/g, "")));
      expect(same.length, `${code}: ${same.map(([k]) => k).join(", ")}`).toBeLessThan(code === "ar" ? 3 : 40);
    }
  });
});
