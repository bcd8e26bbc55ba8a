// The M3U parser on a seeded random corpus (mutations of real-shaped playlists): it never throws,
// and every entry it gives is well formed and comes from a line of the text.
import { describe, expect, it } from "vitest";
import { corpus } from "../core/fuzz-support";
import { isHlsPlaylistText, parseM3U } from "./m3u";

const SEEDS = [
  '#EXTM3U url-tvg="http://g/epg.xml" catchup="shift" catchup-days="3"\n#EXTINF:-1 tvg-id="a.tv" tvg-name="A" tvg-logo="http://l/a.png" group-title="News, World" tvg-chno="7",A One\n#EXTVLCOPT:http-user-agent=Plim/1\n#KODIPROP:inputstream.adaptive.license_key=k\nhttp://s/live/u/p/1.ts\n',
  "\ufeff#EXTM3U\r\n#EXTGRP:Sport\r\n#EXTINF:0 tvg-rec=\"2\",Match\r\nhttps://cdn.example/m.m3u8?token=t\r\nhttp://bare.example/x\r\n",
  '#EXTINF:-1 tvg-name="unterminated,\n=opt\n#EXTVLCOPT:http-referrer=http://r/\n\n  http://s/2  \n#EXTINF:-1,Radio tvg-type="radio"\nhttp://s/3\n',
];
const WORDS = ["#EXTM3U", "#EXTINF:-1 ", "#EXTGRP:", "#EXTVLCOPT:", "#KODIPROP:", "tvg-id=", 'group-title="', "catchup-days=", "tvg-chno=", "http://", "https://", ",", "\n"];

describe("parseM3U on a seeded random corpus", () => {
  it("never throws, and gives only well-formed entries taken from the text", () => {
    let inputs = 0;
    for (const [run, text] of corpus(24, 3000, SEEDS, WORDS)) {
      inputs++;
      let result: ReturnType<typeof parseM3U>;
      try {
        result = parseM3U(text);
        isHlsPlaylistText(text);
      } catch (e) {
        throw new Error(`run ${run} threw ${e}: ${JSON.stringify(text)}`);
      }
      const lines = new Set(text.replace(/^\ufeff/, "").split("\n").map((l) => l.trim()));
      expect(typeof result.epgUrl, `run ${run}`).toBe("string");
      for (const e of result.entries) {
        expect(lines.has(e.url), `run ${run}: ${JSON.stringify(e.url)} is not a line of the text`).toBe(true);
        expect(e.url.startsWith("#"), `run ${run}`).toBe(false);
        expect(typeof e.name, `run ${run}`).toBe("string");
        for (const n of [e.chno, e.catchupDays, e.catchupCorrection]) if (n !== null) expect(Number.isFinite(n), `run ${run}`).toBe(true);
      }
    }
    expect(inputs).toBe(3000 + SEEDS.length);
  }, 120_000);
});
