import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { request } from 'plim-portal-testkit';

const server = fileURLToPath(new URL('../server.js', import.meta.url));

function firstLine(child) {
  return new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      const i = buf.indexOf('\n');
      if (i >= 0) resolve(buf.slice(0, i));
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code}`)));
  });
}

test('the command line prints one JSON line with the ports, then serves until SIGTERM', async (t) => {
  const child = spawn(process.execPath, [server, '--port', '0', '--https-port', '0', '--size', 'small', '--seed', 'cli', '--lazy-media',
    '--faults', '[{"path":"/api/min-version.json","status":418}]'], { stdio: ['ignore', 'pipe', 'pipe'] });
  t.after(() => child.kill('SIGKILL'));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const info = JSON.parse(await firstLine(child));
  assert.equal(info.event, 'listening');
  assert.match(info.http, /^http:\/\/127\.0\.0\.2:\d+$/);
  assert.match(info.https, /^https:\/\/127\.0\.0\.2:\d+$/);
  assert.ok(info.caCert.endsWith('.pem') && /^\d{12}$/.test(info.demoCode));
  assert.equal(info.endpoints.edge, info.http);
  assert.equal(info.endpoints.updateFeed, `${info.https}/updates/latest.json`);
  assert.equal((await request(`${info.http}/api/min-version.json`)).status, 418);
  assert.match(stderr, new RegExp(`Demo activation code: ${info.demoCode}`));
  const exited = new Promise((r) => child.on('exit', r));
  child.kill('SIGTERM');
  assert.equal(await exited, 0);
});

test('bad arguments stop with a message', async () => {
  const child = spawn(process.execPath, [server, '--size', 'huge', '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const code = await new Promise((r) => child.on('exit', r));
  assert.equal(code, 2);
  assert.match(stderr, /unknown size "huge"/);
});
