// Delivery shared by the stream routes: refusals, connection counting,
// paced live MPEG-TS, live and archive playlists, archive files.
import fs from 'node:fs';
import { denyResponse } from '../faults.js';
import { send, sendRanged } from '../http.js';
import { SEGMENT_SECONDS, withQuery } from './service.js';

export const LIVE_WINDOW = 6;
const BURST = 2;

export function deny(ctx, reason, status) {
  const d = denyResponse(reason, ctx.state.prefixes.denyHeader, ctx.fault?.denyVia || 'header', status);
  send(ctx, d.status, d.body, d.headers);
}

// Counts a continuous stream against the account; false (and a refusal sent) when full.
export function openConnection(ctx, acc) {
  const { connections } = ctx.state;
  const limit = ctx.fault?.connectionLimit ?? acc.maxConnections;
  const n = connections.get(acc.id) || 0;
  if (n >= limit) {
    deny(ctx, 'max_connections', 403);
    return false;
  }
  connections.set(acc.id, n + 1);
  ctx.res.on('close', () => connections.set(acc.id, Math.max(0, (connections.get(acc.id) || 1) - 1)));
  return true;
}

const radioHeaders = (ch) => (ch.radio ? {
  'icy-name': ch.name.replace(/[^\x20-\x7e]/g, '?'), 'icy-genre': 'Talk', 'icy-br': '64', 'icy-description': 'Plim radio',
} : {});

// Endless MPEG-TS: a short burst of past segments, then each segment as it completes.
export async function pacedLive(ctx, timeline, channel) {
  const { res } = ctx;
  res.writeHead(200, { 'Content-Type': 'video/mp2t', 'Cache-Control': 'no-store', ...radioHeaders(channel) });
  if (ctx.method === 'HEAD') { res.end(); return; }
  let closed = false;
  res.on('close', () => { closed = true; });
  const cc = new Map();
  let g = timeline.gAt(Date.now()) - BURST;
  const origin = g;
  while (!closed) {
    const wait = timeline.startMs(g + 1) - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    if (closed) break;
    const ok = res.write(timeline.segment(g, origin, cc));
    g++;
    if (!ok) await new Promise((r) => { res.once('drain', r); res.once('close', r); });
  }
}

function mediaPlaylist(timeline, g0, g1, uri, { live, programDate }) {
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3', `#EXT-X-TARGETDURATION:${SEGMENT_SECONDS}`, `#EXT-X-MEDIA-SEQUENCE:${live ? g0 : 0}`];
  if (!live) lines.push('#EXT-X-PLAYLIST-TYPE:VOD');
  if (programDate) lines.push(`#EXT-X-PROGRAM-DATE-TIME:${new Date(timeline.startMs(g0)).toISOString()}`);
  for (let g = g0; g < g1; g++) lines.push(`#EXTINF:${SEGMENT_SECONDS.toFixed(3)},`, uri(g));
  if (!live) lines.push('#EXT-X-ENDLIST');
  return lines.join('\n') + '\n';
}

export function sendPlaylist(ctx, text, query) {
  send(ctx, 200, withQuery(text, query), { 'Content-Type': 'application/vnd.apple.mpegurl', 'Cache-Control': 'no-cache' });
}

// Sliding window ending at the last complete segment.
export function livePlaylist(timeline, uri) {
  const last = timeline.gAt(Date.now()) - 1;
  const first = last - LIVE_WINDOW + 1;
  return mediaPlaylist(timeline, first, last + 1, uri, { live: true, programDate: true });
}

export function archivePlaylist(timeline, g0, g1, uri) {
  return mediaPlaylist(timeline, g0, g1, uri, { live: false, programDate: true });
}

// Live HLS segments keep the portal's origin so every refresh agrees on timestamps.
export function sendLiveSegment(ctx, timeline, g) {
  const now = timeline.gAt(Date.now());
  if (!Number.isInteger(g) || g >= now || g < now - 300) {
    send(ctx, 404, JSON.stringify({ code: 'NOT_FOUND', message: 'segment outside the live window' }), { 'Content-Type': 'application/json' });
    return;
  }
  const buf = timeline.segment(g, ctx.state.liveOrigin);
  send(ctx, 200, buf, { 'Content-Type': 'video/mp2t', 'Cache-Control': 'max-age=60' });
}

// Archive window [g0, g1) as one file with Range support.
export function sendArchive(ctx, timeline, g0, g1, channel) {
  const size = timeline.bytesBetween(g0, g1);
  return sendRanged(ctx, size, (s, e) => timeline.archiveRange(g0, g1, s, e), {
    type: 'video/mp2t', etag: `"ts-${channel.id}-${g0}-${g1}"`, headers: radioHeaders(channel),
  });
}

export async function readText(file) {
  return fs.promises.readFile(file, 'utf8');
}
