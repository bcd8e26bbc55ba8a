import { describe, expect, it } from "vitest";
import { formatClock, genreList, isEpisodeCodeName, largePosterUrl, localizeGenres, mimeTypeForUrl, minutesFromDurationText, trailerUrl } from "./format";

describe("detail text rules", () => {
  it.each([
    ["http://h/movie/u/p/1.MKV?token=x", "video/x-matroska"],
    ["http://h/hls/master.m3u8?token=x", "application/x-mpegURL"],
    ["http://h/a.ts", "video/MP2T"],
    ["http://h/a.webm", "video/webm"],
    ["http://h/a", "video/mp4"],
    [null, "video/mp4"],
  ])("media type of %s is %s", (url, type) => expect(mimeTypeForUrl(url)).toBe(type));

  it("lists and names genres", () => {
    expect(genreList({ genres: [" Drama ", ""] }, "x")).toEqual(["drama"]);
    expect(genreList({ genres: [] }, "Action, Sci-Fi & Fantasy")).toEqual(["action", "sci-fi & fantasy"]);
    expect(localizeGenres("Action, Sci-Fi & Fantasy, Kung fu", "ar")).toBe("أكشن، خيال علمي وفانتازيا، Kung fu");
    expect(localizeGenres(["comedy", "war"], "fr")).toBe("Comédie, Guerre");
    expect(localizeGenres(["comedy"], "en")).toBe("comedy");
  });

  it("recognises episode code names, formats clocks, trailers and sizes", () => {
    expect(isEpisodeCodeName(" S01E02 ")).toBe(true);
    expect(isEpisodeCodeName("s1 E2")).toBe(true);
    expect(isEpisodeCodeName("s1 e 2")).toBe(false);
    expect(isEpisodeCodeName("S01E02 Pilot")).toBe(false);
    expect(formatClock(3725)).toBe("1:02:05");
    expect(formatClock(65.9)).toBe("1:05");
    expect(formatClock(-4)).toBe("0:00");
    expect(trailerUrl("dQw4w9WgXcQ")).toBe("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    expect(trailerUrl("javascript:alert(1)")).toBeNull();
    expect(trailerUrl(" https://t.example/x ")).toBe("https://t.example/x");
    expect(largePosterUrl("https://i/t/p/w500/a.jpg")).toBe("https://i/t/p/w1280/a.jpg");
    expect(minutesFromDurationText("01:45:31")).toBe(106);
    expect(minutesFromDurationText("45:40")).toBe(46);
    expect(minutesFromDurationText("90")).toBe(90);
  });
});
