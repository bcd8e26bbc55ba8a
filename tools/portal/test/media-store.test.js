import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { MediaStore } from '../lib/media/generate.js';

const deadPid = () => spawnSync(process.execPath, ['-e', '0']).pid;

test('a build lock left by a dead process is taken over and its leftovers removed', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'portal-media-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const pid = deadPid();
  fs.mkdirSync(path.join(dir, '.live.lock'));
  fs.writeFileSync(path.join(dir, '.live.lock', 'owner'), String(pid));
  fs.mkdirSync(path.join(dir, `.live.tmp-${pid}-dead`));
  // "false" stands in for ffmpeg: the build runs (and fails) instead of waiting forever.
  const store = new MediaStore({ dir, ffmpeg: 'false' });
  await assert.rejects(store.ensure('live'), /false exited with 1/);
  assert.deepEqual(fs.readdirSync(dir), [], 'no lock, no temporary folders');
});

test('a lock held by a live process makes others wait for its result', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'portal-media-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, '.files.lock'));
  fs.writeFileSync(path.join(dir, '.files.lock', 'owner'), String(process.pid));
  const store = new MediaStore({ dir, ffmpeg: 'false' });
  const waiting = store.ensure('files');
  await new Promise((r) => setTimeout(r, 300));
  fs.mkdirSync(path.join(dir, 'files'));
  fs.writeFileSync(path.join(dir, 'files', '.complete'), 'x');
  assert.equal(await waiting, path.join(dir, 'files'));
});
