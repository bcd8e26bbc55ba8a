import { describe, expect, it } from "vitest";
import { fmtBase, playbackBase, safeHttpUrl, sanitizeLiveContainer, serverInfoPlaybackUrl } from "./urls";

describe("fmtBase", () => {
  it.each([
    ["", "8080", ""],
    ["example.com", "", "http://example.com"],
    ["example.com", "8080", "http://example.com:8080"],
    ["HTTPS://example.com//", "", "HTTPS://example.com"],
    ["http://example.com:81/", "8080", "http://example.com:81"],
    ["http://example.com/path/", "8080", "http://example.com:8080/path"],
    ["  http://example.com  ", " ", "http://example.com"],
  ])("%j with port %j gives %j", (host, port, out) => {
    expect(fmtBase(host, port)).toBe(out);
  });
});

describe("serverInfoPlaybackUrl", () => {
  it.each([
    [{ url: "cdn.example.com", port: "8080", server_protocol: "https" }, "https://cdn.example.com:8080"],
    [{ url: "cdn.example.com:81", port: "8080", server_protocol: "http" }, "http://cdn.example.com:81"],
    [{ url: "http://cdn.example.com/", port: "8080" }, "http://cdn.example.com:8080"],
    [{ url: " cdn.example.com ", server_protocol: " HTTPS " }, "https://cdn.example.com"],
    [{ url: "", port: "80" }, ""],
    [{ port: "80" }, ""],
    [null, ""],
  ])("%j gives %j", (info, out) => {
    expect(serverInfoPlaybackUrl(info)).toBe(out);
  });
});

describe("small helpers", () => {
  it("keeps only http(s) addresses, resolved against the page", () => {
    expect(safeHttpUrl("https://a.example/x")).toBe("https://a.example/x");
    expect(safeHttpUrl("/relative")).toBe(new URL("/relative", location.href).href);
    expect(safeHttpUrl("javascript:alert(1)")).toBe("");
    expect(safeHttpUrl("file:///etc/passwd")).toBe("");
    expect(safeHttpUrl(42)).toBe("");
  });

  it("takes the live container as ts or m3u8", () => {
    expect(["ts", "m3u8", "TS", "", null, "mp4"].map(sanitizeLiveContainer)).toEqual(["ts", "m3u8", "m3u8", "m3u8", "m3u8", "m3u8"]);
  });

  it("builds stream bases from the playback host when there is one", () => {
    expect(playbackBase({ host: "a.example", port: "81", playbackHost: "https://cdn.example/" })).toBe("https://cdn.example");
    expect(playbackBase({ host: "a.example", port: "81", playbackHost: "" })).toBe("http://a.example:81");
    expect(playbackBase(null)).toBe("");
  });
});
