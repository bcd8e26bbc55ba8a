// The XMLTV scanner (the worker's reader) on a seeded random corpus: it answers every text with a
// guide or one of its two refusals, never anything else, and what it keeps obeys the guide's rules
// (times in the window, start before stop, no overlaps, sorted).
import { describe, expect, it } from "vitest";
import { corpus } from "../core/fuzz-support";
import { FORBIDDEN_DECLARATION, NO_TV_ROOT, scanXmltv, WINDOW_AHEAD_MS, WINDOW_BACK_MS } from "./xmltv";
import { NOW, dayGuide, guideWithMarkup } from "./fixtures";

const SEEDS = [guideWithMarkup("Tom &amp; &lt;Jerry&gt;"), guideWithMarkup("<![CDATA[a </title> b]]>"), dayGuide(2, NOW, 0, " +0100")];
const WORDS = ["<programme ", "</programme>", "<channel ", "</channel>", "<title>", "</title>", "<desc>", "<![CDATA[", "]]>", "<!--", "-->", "&amp;", "&#x1F600;", "&#", ' start="', ' stop="', ' channel="', "<!DOCTYPE tv>", "<!ENTITY", " +0000", "20240101"];
const REFUSALS = [FORBIDDEN_DECLARATION, NO_TV_ROOT];

describe("scanXmltv on a seeded random corpus", () => {
  it("answers a guide or a refusal, and the guide keeps its rules", () => {
    let guides = 0;
    for (const [run, text] of corpus(7, 1500, SEEDS, WORDS)) {
      let p: ReturnType<typeof scanXmltv>;
      try {
        p = scanXmltv(text, NOW);
      } catch (e) {
        const message = e instanceof Error ? e.message : String(e);
        if (REFUSALS.includes(message)) continue;
        throw new Error(`run ${run} threw ${message}: ${JSON.stringify(text.slice(0, 400))}`);
      }
      guides++;
      for (const [channel, list] of p.programmes) {
        expect(typeof channel).toBe("string");
        let lastStop = -Infinity;
        for (const x of list) {
          expect(x.start < x.stop, `run ${run}: ${channel}`).toBe(true);
          expect(x.start >= lastStop, `run ${run}: ${channel} overlaps or is unsorted`).toBe(true);
          expect(x.stop > NOW - WINDOW_BACK_MS && x.start < NOW + WINDOW_AHEAD_MS, `run ${run}: outside the window`).toBe(true);
          expect(typeof x.title === "string" && typeof x.desc === "string", `run ${run}`).toBe(true);
          lastStop = x.stop;
        }
      }
      for (const [id, name] of p.channelNames) expect(typeof id === "string" && typeof name === "string").toBe(true);
    }
    expect(guides).toBeGreaterThan(500);
  }, 120_000);
});
