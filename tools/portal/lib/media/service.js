// Media the routes serve: looped live timelines, HLS folders and files.
import path from 'node:path';
import fs from 'node:fs';
import crypto from 'node:crypto';
import { Timeline } from './timeline.js';
import { LOOP_SECONDS } from './generate.js';

export const SEGMENT_SECONDS = 2;

export const TYPES = {
  '.m3u8': 'application/vnd.apple.mpegurl',
  '.ts': 'video/mp2t',
  '.m4s': 'video/iso.segment',
  '.mp4': 'video/mp4',
  '.mkv': 'video/x-matroska',
  '.vtt': 'text/vtt; charset=utf-8',
  '.bin': 'application/octet-stream',
  '.m4a': 'audio/mp4',
};

export function typeOf(file) {
  return TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

export class MediaService {
  constructor(store) {
    this.store = store;
    this.timelines = new Map();
    this.hashes = new Map();
  }

  timelineName(channel) {
    if (channel.radio) return 'radio';
    return channel.audio === 'ac3' ? 'live-ac3' : 'live-aac';
  }

  async timeline(name) {
    let t = this.timelines.get(name);
    if (!t) {
      const dir = await this.store.ensure('live');
      t = new Timeline(path.join(dir, `${name}.ts`), LOOP_SECONDS, SEGMENT_SECONDS);
      this.timelines.set(name, t);
    }
    return t;
  }

  async channelTimeline(channel) {
    return this.timeline(this.timelineName(channel));
  }

  async vodFile(family, rel) {
    const dir = path.join(await this.store.ensure('vodhls'), family);
    const file = path.resolve(dir, rel);
    if (!file.startsWith(dir + path.sep)) return null;
    return fs.existsSync(file) && fs.statSync(file).isFile() ? file : null;
  }

  async file(name) {
    return path.join(await this.store.ensure('files'), name);
  }

  // SHA-256 of every segment of an HLS family, keyed by path inside the family.
  async segmentHashes(family) {
    let h = this.hashes.get(family);
    if (!h) {
      const dir = path.join(await this.store.ensure('vodhls'), family);
      h = {};
      for (const sub of fs.readdirSync(dir)) {
        const d = path.join(dir, sub);
        if (!fs.statSync(d).isDirectory()) continue;
        for (const f of fs.readdirSync(d)) {
          if (/\.(ts|m4s)$/.test(f)) h[`${sub}/${f}`] = crypto.createHash('sha256').update(fs.readFileSync(path.join(d, f))).digest('hex');
        }
      }
      this.hashes.set(family, h);
    }
    return h;
  }
}

// Adds a query to every address of a playlist (URI lines and URI="..." attributes).
export function withQuery(text, query, prefix = '') {
  if (!query && !prefix) return text;
  const fix = (uri) => {
    if (/^[a-z][a-z0-9+.-]*:/i.test(uri) || uri.startsWith('/')) return uri;
    const u = prefix + uri;
    return query ? `${u}${u.includes('?') ? '&' : '?'}${query}` : u;
  };
  return text.split('\n').map((line) => {
    const t = line.trim();
    if (!t) return line;
    if (!t.startsWith('#')) return fix(t);
    return line.replace(/URI="([^"]*)"/g, (_, u) => `URI="${fix(u)}"`);
  }).join('\n');
}
