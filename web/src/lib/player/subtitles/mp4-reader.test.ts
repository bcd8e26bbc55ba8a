// The MP4 reader against real files: the portal's film (faststart, two tx3g tracks) and a film
// whose movie box sits after a 2 GB media box, served by a loopback origin from a virtual layout.
import { afterAll, beforeAll, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { get } from "node:http";
import { startTestPortal, useEndpoints, type TestPortal } from "../../accounts/test-env";
import { startOrigin, requestedRange, sendRanged, type TestOrigin } from "../test-origin";
import { clearMp4Cache, decodeTx3g, listMp4AudioTracks, mergeSampleRanges, openMp4Subtitles, rangesFrom, type SubtitleCue } from "./mp4-reader";

let portal: TestPortal;
let film: Uint8Array;
beforeAll(async () => {
  portal = await startTestPortal();
  useEndpoints(portal.endpoints);
  // Read with node's own client: the page's fetch is what the tests exercise.
  film = await new Promise<Uint8Array>((ok, fail) =>
    get(`${portal.urls.http}/media/movie.mp4`, (res) => {
      const parts: Buffer[] = [];
      res.on("data", (d: Buffer) => parts.push(d));
      res.on("end", () => ok(new Uint8Array(Buffer.concat(parts))));
    }).on("error", fail),
  );
}, 120_000);
afterAll(() => portal.close());
beforeEach(() => clearMp4Cache());

function boxes(bytes: Uint8Array): { type: string; start: number; size: number }[] {
  const out = [];
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  for (let at = 0; at + 8 <= bytes.length; ) {
    const size = view.getUint32(at);
    out.push({ type: String.fromCharCode(...bytes.subarray(at + 4, at + 8)), start: at, size });
    at += size;
  }
  return out;
}

describe("reading the portal's film", () => {
  it("lists both text tracks with labels and extracts English cues in order", async () => {
    // Served again with "no-store": the test DOM's fetch cache ignores Range in its key.
    const origin = await startOrigin((req, res) => {
      res.setHeader("Cache-Control", "no-store");
      sendRanged(req, res, film, "video/mp4");
    });
    onTestFinished(() => origin.close());
    const url = `${origin.url}/movie.mp4`;
    const session = await openMp4Subtitles(url);
    expect(session?.tracks.map((t) => [t.language, t.label])).toEqual([["eng", "English"], ["fre", "French"]]);
    const cues: SubtitleCue[] = [];
    await session!.extract(session!.tracks[0].trackId, { onCues: (c) => cues.push(...c) });
    cues.sort((a, b) => a.startSeconds - b.startSeconds);
    expect(cues[0]).toEqual({ startSeconds: 1, endSeconds: 3, text: "Hello and welcome" });
    expect(cues.map((c) => c.text)).toContain("Line nine");
    expect(await listMp4AudioTracks(url)).toEqual([{ trackId: 2, index: 0, language: "eng", codec: "mp4a.40.2" }]);
  });

  it("gives no tracks when the server ignores ranges", async () => {
    const origin = await startOrigin((_req, res) => {
      res.writeHead(200, { "Content-Type": "video/mp4" });
      res.end(Buffer.from(film.subarray(0, 4096)));
    });
    try {
      expect(await openMp4Subtitles(`${origin.url}/f.mp4`)).toBeNull();
      expect(origin.hits).toHaveLength(1);
    } finally {
      await origin.close();
    }
  });
});

describe("a movie box after a 2 GB media box", () => {
  let origin: TestOrigin;
  const MDAT = 2 * 1024 ** 3;
  beforeAll(async () => {
    const parts = boxes(film);
    const ftyp = parts.find((b) => b.type === "ftyp")!;
    const moov = parts.find((b) => b.type === "moov")!;
    const head = new Uint8Array(ftyp.size + 8);
    head.set(film.subarray(0, ftyp.size));
    new DataView(head.buffer).setUint32(ftyp.size, 1); // a 64-bit mdat: size 1, then the real size
    head.set([0x6d, 0x64, 0x61, 0x74], ftyp.size + 4);
    const large = new Uint8Array(8);
    new DataView(large.buffer).setBigUint64(0, BigInt(MDAT));
    const moovBytes = film.subarray(moov.start, moov.start + moov.size);
    const moovAt = ftyp.size + MDAT;
    const total = moovAt + moov.size;
    // Bytes of the virtual file: ftyp, the mdat header, zeros, then the movie box.
    const byteAt = (i: number) => {
      if (i < head.length) return head[i];
      if (i < head.length + 8) return large[i - head.length];
      if (i >= moovAt) return moovBytes[i - moovAt];
      return 0;
    };
    origin = await startOrigin((req, res) => {
      const r = requestedRange(req, total);
      if (!r) return void res.writeHead(416).end();
      const out = new Uint8Array(r.end - r.start + 1);
      for (let i = 0; i < out.length; i++) out[i] = byteAt(r.start + i);
      res.writeHead(206, { "Content-Range": `bytes ${r.start}-${r.end}/${total}`, "Content-Type": "video/mp4" });
      res.end(Buffer.from(out));
    });
  });
  afterAll(() => origin.close());

  it("reads the head, one header past the media box, then the movie box", async () => {
    const session = await openMp4Subtitles(`${origin.url}/big.mp4`);
    expect(session?.tracks).toHaveLength(2);
    const ranges = origin.hits.map((h) => h.headers.range);
    expect(ranges[0]).toBe("bytes=0-65535");
    expect(ranges).toHaveLength(3);
    expect(ranges[1]).toMatch(/^bytes=2147\d+-2147\d+$/);
    const [a, b] = ranges[1]!.slice(6).split("-").map(Number);
    expect(b - a).toBe(15);
  });
});

describe("samples and ranges", () => {
  it("decodes tx3g samples", () => {
    expect(decodeTx3g(new Uint8Array([0, 0]))).toBeNull();
    expect(decodeTx3g(new Uint8Array([0, 6, 0xff, 0xfe, 0x48, 0, 0x69, 0]))).toBe("Hi");
    expect(decodeTx3g(new Uint8Array([0, 6, 0xfe, 0xff, 0, 0x48, 0, 0x69]))).toBe("Hi");
    expect(decodeTx3g(new Uint8Array([0, 6, ...new TextEncoder().encode("a\r\nb\rc"), 0, 0]))).toBe("a\nb\nc");
    expect(decodeTx3g(new Uint8Array([0, 200, 0x41]))).toBe("A");
  });

  it("merges samples across small gaps and starts at the range around the start position", () => {
    const at = (offset: number, seconds: number) => ({ offset, size: 10, cts: seconds, duration: 2, timescale: 1 });
    const samples = [at(5_000_000, 2400), at(0, 0), at(100_000, 60), at(3_000_000, 1200), at(3_200_000, 1260)];
    const ranges = mergeSampleRanges(samples);
    expect(ranges.map((r) => [r.start, r.end])).toEqual([[0, 100_010], [3_000_000, 3_200_010], [5_000_000, 5_000_010]]);
    expect(rangesFrom(ranges, 2399).map((r) => r.start)).toEqual([5_000_000, 0, 3_000_000]);
    expect(rangesFrom(ranges, 0).map((r) => r.start)).toEqual([0, 3_000_000, 5_000_000]);
  });
});
