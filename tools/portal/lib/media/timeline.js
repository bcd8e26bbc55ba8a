// A looped clip laid on the wall clock: segment g covers [g*seg, (g+1)*seg)
// since the epoch, so live, live HLS and the archive all agree on "when".
import fs from 'node:fs';
import { parseLoop, renderSegment } from './ts.js';

const floorDiv = (a, b) => Math.floor(a / b);
const mod = (a, m) => ((a % m) + m) % m;

export class Timeline {
  constructor(file, loopSeconds, segSeconds) {
    this.loop = parseLoop(fs.readFileSync(file), loopSeconds, segSeconds);
    this.n = this.loop.segments.length;
    this.segMs = segSeconds * 1000;
    this.cache = new Map();
    const sizes = this.loop.segments.map((s) => s.size);
    this.loopBytes = sizes.reduce((a, b) => a + b, 0);
    this.sizePrefix = [0];
    for (const s of sizes) this.sizePrefix.push(this.sizePrefix[this.sizePrefix.length - 1] + s);
    this.pids = [...new Set(this.loop.segments.flatMap((s) => [...s.counts.keys()]))];
    this.countPrefix = new Map(this.pids.map((pid) => {
      const pre = [0];
      for (const s of this.loop.segments) pre.push(pre[pre.length - 1] + (s.counts.get(pid) || 0));
      return [pid, pre];
    }));
  }

  gAt(ms) {
    return floorDiv(ms, this.segMs);
  }

  startMs(g) {
    return g * this.segMs;
  }

  // Packets of `pid` written from segment g0 up to (not including) g.
  packetsBetween(pid, g0, g) {
    const pre = this.countPrefix.get(pid);
    const F = (x) => floorDiv(x, this.n) * pre[this.n] + pre[mod(x, this.n)];
    return F(g) - F(g0);
  }

  bytesBetween(g0, g) {
    const F = (x) => floorDiv(x, this.n) * this.loopBytes + this.sizePrefix[mod(x, this.n)];
    return F(g) - F(g0);
  }

  // Segment g of a stream whose timestamps start at segment `origin`.
  // Without `cc` the counters continue as if the stream had begun at `origin`.
  segment(g, origin, cc) {
    const offset = (floorDiv(g, this.n) - floorDiv(origin, this.n)) * this.loop.loopTicks;
    if (cc) return renderSegment(this.loop, mod(g, this.n), offset, cc);
    const key = `${g}|${origin}`;
    const hit = this.cache.get(key);
    if (hit) return hit;
    const start = new Map();
    for (const pid of this.pids) {
      const before = this.packetsBetween(pid, origin, g);
      if (before > 0 || g > origin) start.set(pid, mod(before - 1, 16));
    }
    const buf = renderSegment(this.loop, mod(g, this.n), offset, start);
    if (this.cache.size > 64) this.cache.delete(this.cache.keys().next().value);
    this.cache.set(key, buf);
    return buf;
  }

  segmentSize(g) {
    return this.loop.segments[mod(g, this.n)].size;
  }

  // The bytes [start, end] of the archive file made of segments [g0, g1).
  async *archiveRange(g0, g1, start, end) {
    let g = g0;
    let pos = 0;
    // Skip whole loops, then whole segments, before the first byte asked for.
    const loops = Math.floor(start / this.loopBytes);
    if (loops > 0 && g0 + loops * this.n <= g1) { g += loops * this.n; pos = this.bytesBetween(g0, g); }
    while (g < g1 && pos + this.segmentSize(g) <= start) { pos += this.segmentSize(g); g++; }
    for (; g < g1 && pos <= end; g++) {
      const buf = this.segment(g, g0);
      const from = Math.max(0, start - pos);
      const to = Math.min(buf.length, end - pos + 1);
      if (to > from) yield buf.subarray(from, to);
      pos += buf.length;
    }
  }
}
