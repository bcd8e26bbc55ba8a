// MPEG-TS surgery for looping a short clip: split it into keyframe-aligned
// segments and re-stamp PCR/PTS/DTS and continuity counters on the way out.

export const PKT = 188;
export const TICKS = 90000;
const WRAP = 2 ** 33;
const VIDEO_TYPES = new Set([0x1b, 0x24, 0x02]);

const mod = (a, m) => ((a % m) + m) % m;

function payloadOffset(buf, off) {
  const afc = (buf[off + 3] >> 4) & 3;
  if (!(afc & 1)) return -1;
  return off + 4 + (afc & 2 ? 1 + buf[off + 4] : 0);
}

function readTs(buf, p) {
  return ((buf[p] >> 1) & 7) * 2 ** 30 + buf[p + 1] * 2 ** 22 + (buf[p + 2] >> 1) * 2 ** 15 + buf[p + 3] * 2 ** 7 + (buf[p + 4] >> 1);
}

function writeTs(buf, p, v) {
  buf[p] = (buf[p] & 0xf1) | ((Math.floor(v / 2 ** 30) & 7) << 1);
  buf[p + 1] = Math.floor(v / 2 ** 22) & 0xff;
  buf[p + 2] = ((Math.floor(v / 2 ** 15) & 0x7f) << 1) | 1;
  buf[p + 3] = Math.floor(v / 2 ** 7) & 0xff;
  buf[p + 4] = ((v & 0x7f) << 1) | 1;
}

function pesPts(buf, off) {
  const p = payloadOffset(buf, off);
  if (p < 0 || p + 14 > off + PKT || buf[p] !== 0 || buf[p + 1] !== 0 || buf[p + 2] !== 1) return null;
  return (buf[p + 7] >> 6) & 2 ? readTs(buf, p + 9) : null;
}

function randomAccess(buf, off) {
  const afc = (buf[off + 3] >> 4) & 3;
  return Boolean(afc & 2) && buf[off + 4] > 0 && Boolean(buf[off + 5] & 0x40);
}

function parseTables(buf) {
  let pmtPid = -1;
  const streams = new Map(); // pid -> stream type
  let pat = null, pmt = null;
  for (let off = 0; off + PKT <= buf.length; off += PKT) {
    const pid = ((buf[off + 1] & 0x1f) << 8) | buf[off + 2];
    const pusi = buf[off + 1] & 0x40;
    if (!pusi) continue;
    const p0 = payloadOffset(buf, off);
    if (p0 < 0) continue;
    const s = p0 + 1 + buf[p0];
    if (pid === 0 && !pat) {
      pat = Buffer.from(buf.subarray(off, off + PKT));
      const len = ((buf[s + 1] & 0x0f) << 8) | buf[s + 2];
      for (let e = s + 8; e < s + 3 + len - 4; e += 4) {
        const program = (buf[e] << 8) | buf[e + 1];
        if (program !== 0) { pmtPid = ((buf[e + 2] & 0x1f) << 8) | buf[e + 3]; break; }
      }
    } else if (pid === pmtPid && !pmt) {
      pmt = Buffer.from(buf.subarray(off, off + PKT));
      const len = ((buf[s + 1] & 0x0f) << 8) | buf[s + 2];
      const infoLen = ((buf[s + 10] & 0x0f) << 8) | buf[s + 11];
      for (let e = s + 12 + infoLen; e < s + 3 + len - 4;) {
        const type = buf[e];
        const epid = ((buf[e + 1] & 0x1f) << 8) | buf[e + 2];
        const esLen = ((buf[e + 3] & 0x0f) << 8) | buf[e + 4];
        streams.set(epid, type);
        e += 5 + esLen;
      }
    }
    if (pat && pmt) break;
  }
  if (!pat || !pmt) throw new Error('no PAT/PMT in the clip');
  return { pat, pmt, pmtPid, streams };
}

// A clip of `loopSeconds` cut into segments of `segSeconds`.
export function parseLoop(buf, loopSeconds, segSeconds) {
  const usable = buf.subarray(0, buf.length - (buf.length % PKT));
  const { pat, pmt, pmtPid, streams } = parseTables(usable);
  const video = [...streams].find(([, t]) => VIDEO_TYPES.has(t));
  const primary = video ? video[0] : [...streams.keys()][0];
  const segTicks = segSeconds * TICKS;
  const cuts = [0];
  let first = null;
  for (let off = 0; off < usable.length; off += PKT) {
    const pid = ((usable[off + 1] & 0x1f) << 8) | usable[off + 2];
    if (pid !== primary || !(usable[off + 1] & 0x40)) continue;
    const pts = pesPts(usable, off);
    if (pts == null) continue;
    if (first == null) { first = pts; continue; }
    if (video && !randomAccess(usable, off)) continue;
    if (pts - first >= cuts.length * segTicks - 1800) cuts.push(off);
  }
  const expected = Math.round(loopSeconds / segSeconds);
  if (cuts.length !== expected) throw new Error(`clip splits into ${cuts.length} segments, expected ${expected}`);
  cuts.push(usable.length);
  const segments = [];
  for (let i = 0; i < expected; i++) {
    const body = usable.subarray(cuts[i], cuts[i + 1]);
    const counts = new Map();
    const head = Buffer.concat([pat, pmt]);
    for (const chunk of [head, body]) {
      for (let off = 0; off < chunk.length; off += PKT) {
        const pid = ((chunk[off + 1] & 0x1f) << 8) | chunk[off + 2];
        if (pid !== 0x1fff && ((chunk[off + 3] >> 4) & 1)) counts.set(pid, (counts.get(pid) || 0) + 1);
      }
    }
    segments.push({ body, size: head.length + body.length, counts });
  }
  return {
    pat, pmt, pmtPid, streams, primary, segments,
    hasVideo: Boolean(video),
    loopTicks: loopSeconds * TICKS,
    segSeconds,
    pesPids: new Set(streams.keys()),
  };
}

// One segment with timestamps moved by `offset` ticks; `cc` maps pid -> last counter.
export function renderSegment(loop, index, offset, cc) {
  const seg = loop.segments[index];
  const out = Buffer.concat([loop.pat, loop.pmt, seg.body]);
  for (let off = 0; off < out.length; off += PKT) {
    const pid = ((out[off + 1] & 0x1f) << 8) | out[off + 2];
    if (pid === 0x1fff) continue;
    const afc = (out[off + 3] >> 4) & 3;
    if (afc & 1) {
      const next = cc.has(pid) ? (cc.get(pid) + 1) & 15 : 0;
      cc.set(pid, next);
      out[off + 3] = (out[off + 3] & 0xf0) | next;
    }
    if (offset === 0) continue;
    if (afc & 2 && out[off + 4] >= 7 && out[off + 5] & 0x10) {
      const b = off + 6;
      const base = out[b] * 2 ** 25 + out[b + 1] * 2 ** 17 + out[b + 2] * 2 ** 9 + out[b + 3] * 2 + (out[b + 4] >> 7);
      const v = mod(base + offset, WRAP);
      out[b] = Math.floor(v / 2 ** 25) & 0xff;
      out[b + 1] = Math.floor(v / 2 ** 17) & 0xff;
      out[b + 2] = Math.floor(v / 2 ** 9) & 0xff;
      out[b + 3] = Math.floor(v / 2) & 0xff;
      out[b + 4] = ((v & 1) << 7) | (out[b + 4] & 0x7f);
    }
    if ((out[off + 1] & 0x40) && loop.pesPids.has(pid)) {
      const p = payloadOffset(out, off);
      if (p < 0 || out[p] !== 0 || out[p + 1] !== 0 || out[p + 2] !== 1) continue;
      const flags = out[p + 7] >> 6;
      if (flags & 2) writeTs(out, p + 9, mod(readTs(out, p + 9) + offset, WRAP));
      if (flags === 3) writeTs(out, p + 14, mod(readTs(out, p + 14) + offset, WRAP));
    }
  }
  return out;
}

export function firstPts(buf) {
  for (let off = 0; off + PKT <= buf.length; off += PKT) {
    if (!(buf[off + 1] & 0x40)) continue;
    const pts = pesPts(buf, off);
    if (pts != null) return pts;
  }
  return null;
}
