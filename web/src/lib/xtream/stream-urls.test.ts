import { describe, expect, it } from "vitest";
import { cleanExtension, xtreamEpisodeUrl, xtreamLiveUrl, xtreamMovieUrl } from "./stream-urls";
import type { Credentials } from "./candidates";

const creds = (over: Partial<Credentials> = {}): Credentials => ({
  host: "http://tv.example:8080",
  port: "",
  user: "us er",
  pass: "p/ss",
  liveContainer: "m3u8",
  playbackHost: "",
  ...over,
});

describe("stream addresses", () => {
  it("puts the encoded account in the live path with the container's extension", () => {
    expect(xtreamLiveUrl(creds(), 42)).toBe("http://tv.example:8080/live/us%20er/p%2Fss/42.m3u8");
    expect(xtreamLiveUrl(creds({ liveContainer: "ts", playbackHost: "https://cdn.example/" }), 42)).toBe("https://cdn.example/live/us%20er/p%2Fss/42.ts");
  });

  it.each([
    [{ movieData: { container_extension: ".MKV" } }, "http://tv.example:8080/movie/us%20er/p%2Fss/7.mkv"],
    [{ movieData: { container_extension: "" }, info: { container_extension: "avi" } }, "http://tv.example:8080/movie/us%20er/p%2Fss/7.avi"],
    [{ movieData: { container_extension: "..." } }, "http://tv.example:8080/movie/us%20er/p%2Fss/7.mp4"],
    [{ movieData: { stream_url: "HTTPS://other.example/f.mp4" } }, "HTTPS://other.example/f.mp4"],
    [{ movieData: { stream_url: "//x/relative.mp4" } }, "http://tv.example:8080/x/relative.mp4"],
    [null, "http://tv.example:8080/movie/us%20er/p%2Fss/7.mp4"],
  ])("film from %j", (details, url) => {
    expect(xtreamMovieUrl(creds(), 7, details as never)).toBe(url);
  });

  it("has no film or episode address without an account", () => {
    expect(xtreamMovieUrl(creds({ pass: "" }), 7, null)).toBe("");
    expect(xtreamEpisodeUrl(creds({ user: "" }), { id: 1 })).toBe("");
    expect(xtreamEpisodeUrl(null, { id: 1, direct_source: "http://d/e.mp4" })).toBe("http://d/e.mp4");
    // A provider address of another scheme never plays: the built address does.
    expect(xtreamEpisodeUrl(creds(), { id: 7, direct_source: "javascript:alert(1)" })).toBe("http://tv.example:8080/series/us%20er/p%2Fss/7.mp4");
    expect(xtreamEpisodeUrl(null, { id: 7, stream_url: "file:///etc/passwd" })).toBe("");
  });

  it("builds episode addresses from the episode id and its own extension", () => {
    expect(xtreamEpisodeUrl(creds(), { id: 1000001, container_extension: "MP4" })).toBe("http://tv.example:8080/series/us%20er/p%2Fss/1000001.mp4");
    expect(cleanExtension(undefined)).toBe("mp4");
  });
});
