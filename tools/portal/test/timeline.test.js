import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { MediaStore, LOOP_SECONDS } from '../lib/media/generate.js';
import { Timeline } from '../lib/media/timeline.js';
import { PKT, firstPts } from '../lib/media/ts.js';

// PTS of every PES start and the continuity counters, per PID.
function scan(buf) {
  const pts = new Map();
  const cc = new Map();
  let ccErrors = 0;
  for (let off = 0; off < buf.length; off += PKT) {
    assert.equal(buf[off], 0x47);
    const pid = ((buf[off + 1] & 0x1f) << 8) | buf[off + 2];
    const afc = (buf[off + 3] >> 4) & 3;
    if (afc & 1) {
      const c = buf[off + 3] & 15;
      if (cc.has(pid) && c !== ((cc.get(pid) + 1) & 15)) ccErrors++;
      cc.set(pid, c);
    }
    if (pid > 0x20 && pid !== 0x1000 && buf[off + 1] & 0x40) {
      const p = firstPts(buf.subarray(off, off + PKT));
      if (p != null) (pts.get(pid) || pts.set(pid, []).get(pid)).push(p);
    }
  }
  return { pts, ccErrors };
}

test('a looped clip plays on without jumps across loop boundaries', { timeout: 120000 }, async (t) => {
  const dir = await new MediaStore().ensure('live');
  for (const name of ['live-ac3', 'live-aac', 'radio']) {
    await t.test(name, async () => {
      const tl = new Timeline(path.join(dir, `${name}.ts`), LOOP_SECONDS, 2);
      assert.equal(tl.n, LOOP_SECONDS / 2);
      const g0 = tl.gAt(Date.now()) - 2;
      const parts = [];
      for (let g = g0; g < g0 + 3 * tl.n; g++) parts.push(tl.segment(g, g0));
      const { pts, ccErrors } = scan(Buffer.concat(parts));
      assert.equal(ccErrors, 0, 'continuity counters run on');
      for (const [pid, list] of pts) {
        for (let i = 1; i < list.length; i++) {
          const step = list[i] - list[i - 1];
          assert.ok(step > 0 && step <= 90000, `pid ${pid}: PTS step ${step} at ${i}`);
        }
        const span = (list.at(-1) - list[0]) / 90000;
        assert.ok(span > 3 * LOOP_SECONDS - 0.5 && span < 3 * LOOP_SECONDS, `pid ${pid} spans ${span}s`);
      }
      // Archive byte ranges are slices of the same bytes.
      const whole = Buffer.concat(parts);
      assert.equal(tl.bytesBetween(g0, g0 + 3 * tl.n), whole.length);
      for (const [s, e] of [[0, 187], [1000, 250000], [whole.length - 500, whole.length - 1]]) {
        const got = [];
        for await (const c of tl.archiveRange(g0, g0 + 3 * tl.n, s, e)) got.push(c);
        assert.ok(Buffer.concat(got).equals(whole.subarray(s, e + 1)), `range ${s}-${e}`);
      }
    });
  }
});
