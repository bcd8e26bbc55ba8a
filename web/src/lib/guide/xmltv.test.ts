// XMLTV readers: the worker's scanner and the page thread's XML parser give the same result on
// generated guides (zone forms, character data, entities, comments, overlaps, the window), and
// both refuse document-type and entity declarations.
import { describe, expect, it } from "vitest";
import { FORBIDDEN_DECLARATION, NO_TV_ROOT, parseXmltv, parseXmltvTime, scanXmltv, toWire, type ParsedSource } from "./xmltv";
import { NOW, guideWithMarkup, xmltv, xmltvTime } from "./fixtures";

const H = 3_600_000;
const both = (text: string): ParsedSource => {
  const scanned = scanXmltv(text, NOW);
  const parsed = parseXmltv(text, NOW);
  expect(toWire(scanned)).toEqual(toWire(parsed));
  return scanned;
};

describe("parseXmltvTime", () => {
  it.each([
    ["20240101200000 +0100", Date.UTC(2024, 0, 1, 19)],
    ["20240101200000", Date.UTC(2024, 0, 1, 20)],
    [" 20240101200000-0230 ", Date.UTC(2024, 0, 1, 22, 30)],
    ["20240101200000+0000", Date.UTC(2024, 0, 1, 20)],
    ["2024010120", 0],
    ["20240101200000 +01", 0],
    ["", 0],
  ])("%j", (text, want) => expect(parseXmltvTime(text)).toBe(want));
});

describe("both readers", () => {
  it("read channels, titles and descriptions with CDATA, entities, comments and catch-up ids", () => {
    // The test DOM has no character-data sections; the real window compares the readers on them.
    const cdata = guideWithMarkup("<![CDATA[Tom & <Jerry>]]>");
    const p = both(guideWithMarkup("Tom &amp; &lt;Jerry&gt;"));
    expect(toWire(scanXmltv(cdata, NOW))).toEqual(toWire(p));
    expect([...p.channelNames]).toEqual([["news.one", "News One HD"]]);
    expect(p.programmes.get("news.one")).toEqual([
      { start: NOW - H, stop: NOW, title: "Tom & <Jerry>", desc: "Café & more 😀", catchupId: "c&1" },
      { start: NOW, stop: NOW + H, title: "Untitled", desc: "" },
    ]);
  });

  it("keep the earlier of overlapping programmes and drop bad, inverted and out-of-window ones", () => {
    const p = both(
      xmltv(
        [["a", "A"]],
        [
          { channel: "a", start: xmltvTime(NOW + H), stop: xmltvTime(NOW + 2 * H), title: "later" },
          { channel: "a", start: xmltvTime(NOW), stop: xmltvTime(NOW + 90 * 60_000), title: "first" },
          { channel: "a", start: xmltvTime(NOW + 2 * H), stop: xmltvTime(NOW + H), title: "inverted" },
          { channel: "a", start: "2024010120", stop: xmltvTime(NOW + H), title: "ten digits" },
          { channel: "a", start: xmltvTime(NOW - 8 * 24 * H), stop: xmltvTime(NOW - 7 * 24 * H - 1), title: "too old" },
          { channel: "a", start: xmltvTime(NOW + 37 * H), stop: xmltvTime(NOW + 38 * H), title: "too far" },
          { channel: "a", start: xmltvTime(NOW + 3 * H), stop: xmltvTime(NOW + 4 * H), title: "kept" },
        ],
      ),
    );
    expect(p.programmes.get("a")!.map((x) => x.title)).toEqual(["first", "kept"]);
  });

  it.each([
    [["+0100", "+0100", ""], true],
    [["+0100", "", ""], false],
    [["", "", ""], false],
  ])("explicit zones %j → %s", (zones, want) => {
    const programmes = zones.map((z, i) => ({ channel: "a", start: xmltvTime(NOW + i * H, z), stop: xmltvTime(NOW + (i + 1) * H, z), title: "t" }));
    expect(both(xmltv([["a", "A"]], programmes)).hasExplicitTimezones).toBe(want);
  });

  it("accept a plain document-type line, refuse an internal subset or entity declarations", () => {
    const body = xmltv([["a", "A"]], []);
    expect(both(body.replace("<tv", '<!DOCTYPE tv SYSTEM "xmltv.dtd">\n<tv')).channelNames.get("a")).toBe("A");
    for (const bad of ['<!DOCTYPE tv [ <!ENTITY x "boom"> ]>', '<!ENTITY x "y">', "<!doctype tv>\n<!DOCTYPE tv>"]) {
      const text = body.replace("<tv", `${bad}\n<tv`);
      expect(() => scanXmltv(text, NOW)).toThrow(FORBIDDEN_DECLARATION);
      expect(() => parseXmltv(text, NOW)).toThrow(FORBIDDEN_DECLARATION);
    }
  });

  it("fail without a tv element", () => {
    expect(() => scanXmltv("<root></root>", NOW)).toThrow(NO_TV_ROOT);
    expect(() => parseXmltv("<root></root>", NOW)).toThrow(NO_TV_ROOT);
  });

  it("scanner: end tags inside character data do not end an element; unknown entities stay", () => {
    const p = scanXmltv(
      `<tv><programme channel="a" start="${xmltvTime(NOW)}" stop="${xmltvTime(NOW + H)}"><title><![CDATA[a </title> b </programme>]]></title><desc>x &nbsp; y</desc></programme></tv>`,
      NOW,
    );
    expect(p.programmes.get("a")).toEqual([{ start: NOW, stop: NOW + H, title: "a </title> b </programme>", desc: "x &nbsp; y" }]);
  });
});
