// The M3U parser on generated playlists: information lines, attributes, groups, options, catch-up
// defaults, bare addresses, byte-order marks; and the HLS test.
import { describe, expect, it } from "vitest";
import { attribute, isHlsPlaylistText, parseExtinf, parseM3U } from "./m3u";

const one = (text: string) => {
  const { entries } = parseM3U(text);
  expect(entries).toHaveLength(1);
  return entries[0];
};

describe("information line", () => {
  it.each([
    ['#EXTINF:-1 group-title="News, World",Channel One', "Channel One", "News, World"],
    ['#EXTINF:-1 tvg-id="a",group-title="Sport",Title After', "Title After", "Sport"],
    ['#EXTINF:-1 tvg-id="a", group-title="Kids"', "", "Kids"],
    ['#EXTINF:-1,Plain Title tvg-logo="x.png" extra=1', "Plain Title", null],
    ["#EXTINF:-1 no comma at all", "-1 no comma at all", null],
    ['#extinf -1 group-title="Esc \\"q\\"",Quoted', "Quoted", 'Esc "q"'],
  ])("%s", (line, title, group) => {
    const parts = parseExtinf(line);
    expect(parts.title).toBe(title);
    expect(attribute(parts.attrs, "group-title") || null).toBe(group);
  });

  it("reads attribute names whole and case-insensitively, unquoted values up to a blank", () => {
    expect(attribute('xtvg-id="no" TVG-ID="yes"', "tvg-id")).toBe("yes");
    expect(attribute("tvg-chno=12 tvg-id=x", "tvg-chno")).toBe("12");
    expect(attribute('tvg-name="unterminated', "tvg-name")).toBe("unterminated");
    expect(attribute("a=1", "b")).toBe("");
  });
});

describe("parseM3U", () => {
  it("takes the name from tvg-name when the title is empty, and fills the fields", () => {
    const e = one(
      '#EXTM3U\n#EXTINF:-1 tvg-name="Named" tvg-id="ID.1" tvg-logo="http://l/x.png" tvg-chno="7" tvg-type="radio" catchup="append" catchup-days="3" catchup-source="?s={utc}" catchup-correction="1.5",\nhttp://s/1',
    );
    expect(e).toMatchObject({ name: "Named", tvgId: "ID.1", logo: "http://l/x.png", chno: 7, isRadio: true, catchup: "append", catchupDays: 3, catchupSource: "?s={utc}", catchupCorrection: 1.5, url: "http://s/1", category: null });
  });

  it("keeps bare lines only when they are http(s), named after the host", () => {
    const { entries } = parseM3U("#EXTM3U\nhttps://cdn.example.org/live/a.m3u8\nrtmp://x/y\nnot a url\n");
    expect(entries.map((e) => [e.name, e.url, e.isRadio])).toEqual([["cdn.example.org", "https://cdn.example.org/live/a.m3u8", false]]);
  });

  it("applies a group line to the next entry only; a group-title wins over it", () => {
    const { entries } = parseM3U("#EXTINF:-1,A\n#EXTGRP:Movies\nhttp://s/a\n#EXTINF:-1,B\nhttp://s/b\n#EXTGRP:X\n#EXTINF:-1 group-title=\"Own\",C\nhttp://s/c");
    expect(entries.map((e) => e.category)).toEqual(["Movies", null, "Own"]);
  });

  it("gives catch-up shift from a header tvg-rec, and header catch-up values as defaults", () => {
    const { entries, epgUrl } = parseM3U(
      '#EXTM3U url-tvg="http://g/old.xml" x-tvg-url="http://g/epg.xml" tvg-rec="7"\n#EXTINF:-1,A\nhttp://s/a\n#EXTINF:-1 timeshift="2",B\nhttp://s/b\n#EXTINF:-1 catchup="default" catchup-days="1",C\nhttp://s/c',
    );
    expect(epgUrl).toBe("http://g/epg.xml");
    expect(entries.map((e) => [e.catchup, e.catchupDays])).toEqual([["shift", 7], ["shift", 2], ["default", 1]]);
  });

  it("reads VLC and Kodi options of the pending entry, ignoring a line starting with '='", () => {
    const e = one(
      "#EXTINF:-1,A\n#EXTVLCOPT:http-referrer=http://ref/\n#EXTVLCOPT:=http-user-agent=x\n#EXTVLCOPT: HTTP-User-Agent = UA/1 \n#KODIPROP:inputstream.adaptive.manifest_type=mpd\n#KODIPROP:inputstream.adaptive.license_type=clearkey\n#KODIPROP:inputstream.adaptive.license_key=k:v\n#EXT-X-VERSION:3\nhttp://s/a",
    );
    expect(e).toMatchObject({ referer: "http://ref/", userAgent: "UA/1", manifestType: "mpd", drmScheme: "clearkey", licenseKey: "k:v" });
  });

  it("parses a text with a byte-order mark and CRLF lines like one without", () => {
    const text = '#EXTM3U x-tvg-url="http://g"\n#EXTINF:-1 group-title="G",A\nhttp://s/a\n';
    expect(parseM3U(`\ufeff${text.replace(/\n/g, "\r\n")}`)).toEqual(parseM3U(text));
  });
});

describe("isHlsPlaylistText", () => {
  it.each([
    ["#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8", true],
    ["\ufeff#EXTM3U\n  #ext-x-targetduration:6\nseg.ts", true],
    ["#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:4", true],
    ["#EXTM3U\n#EXTINF:-1,A\nhttp://s/a", false],
  ])("%j → %s", (text, want) => expect(isHlsPlaylistText(text)).toBe(want));
});
