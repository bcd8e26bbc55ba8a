// Test media made with ffmpeg on first use and kept in the cache directory.
// Each group is built in a private temporary folder and renamed into place,
// so two portals starting together never see half-written files.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { spawn } from 'node:child_process';
import { cacheRoot } from '../config.js';

export const MEDIA_VERSION = 'v2';
export const LOOP_SECONDS = 8;
export const VOD_SECONDS = 12;
export const FILE_SECONDS = 60;
const FPS = 25;

const BASE = ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y'];
const X264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-profile:v', 'high', '-pix_fmt', 'yuv420p',
  '-g', String(FPS), '-keyint_min', String(FPS), '-sc_threshold', '0', '-bf', '0'];

export function run(bin, args, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err = (err + d).slice(-4000); });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`${bin} exited with ${code}: ${err.trim()}`))));
  });
}

// A flat background with a moving test card: cheap to encode at any size.
function videoInputs(w, h, seconds) {
  const ow = Math.max(160, Math.round(w / 6) * 2 - (Math.round(w / 6) * 2) % 16);
  const oh = Math.round((ow * 9) / 16 / 2) * 2;
  return {
    inputs: ['-f', 'lavfi', '-i', `color=c=0x1d2b3a:s=${w}x${h}:r=${FPS}:d=${seconds}`,
      '-f', 'lavfi', '-i', `testsrc=s=${ow}x${oh}:r=${FPS}:d=${seconds}`],
    overlay: (a, b, out) => `[${a}][${b}]overlay=x='mod(t*${Math.round(w / 5)},${w - ow})':y=${Math.round((h - oh) / 2)}[${out}]`,
  };
}

const sine = (freq, seconds) => ['-f', 'lavfi', '-i', `sine=frequency=${freq}:sample_rate=48000:duration=${seconds}`];

function srt(lines, step = 3) {
  return lines.map((t, i) => {
    const ts = (s) => `00:00:${String(s).padStart(2, '0')},000`;
    return `${i + 1}\n${ts(i * step + 1)} --> ${ts(i * step + 3)}\n${t}\n`;
  }).join('\n');
}

function vtt(lines, step, mpegts) {
  const ts = (s) => `00:00:${String(s).padStart(2, '0')}.000`;
  const head = `WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:${mpegts},LOCAL:00:00:00.000\n\n`;
  return head + lines.map((t, i) => `${ts(i * step + 1)} --> ${ts(i * step + 2)}\n${t}\n`).join('\n');
}

const ASS = `[Script Info]
ScriptType: v4.00+
PlayResX: 640
PlayResY: 360

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Sans,24,&H00FFFFFF,&H000000FF,&H00000000,&H64000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,{\\b1}مرحبا{\\b0} بكم
Dialogue: 0,0:00:04.00,0:00:06.00,Default,,0,0,0,,{\\i1}Styled{\\i0} line two
Dialogue: 0,0:00:07.00,0:00:09.00,Default,,0,0,0,,Third line
`;

const EN = ['Hello and welcome', 'This is the second line', 'A third line', 'Line four', 'Line five', 'Line six', 'Line seven', 'Line eight', 'Line nine'];
const FR = ['Bonjour et bienvenue', 'Voici la deuxième ligne', 'Une troisième ligne', 'Ligne quatre', 'Ligne cinq', 'Ligne six', 'Ligne sept', 'Ligne huit', 'Ligne neuf'];
const AR = ['مرحبا بكم', 'السطر الثاني', 'السطر الثالث', 'السطر الرابع'];

async function buildLive(dir, ffmpeg) {
  const v = videoInputs(640, 360, LOOP_SECONDS);
  // The AAC encoder adds one priming frame: one frame less keeps the loop seamless.
  const aacSeconds = (LOOP_SECONDS * 48000 - 1024) / 48000;
  await run(ffmpeg, [...BASE, ...v.inputs, ...sine(440, LOOP_SECONDS), ...sine(440, aacSeconds), ...sine(550, aacSeconds),
    '-filter_complex', `${v.overlay('0', '1', 'v')};[v]split=2[v1][v2]`,
    '-map', '[v1]', '-map', '2:a', ...X264, '-b:v', '500k', '-c:a', 'ac3', '-b:a', '128k', '-ac', '2', '-ar', '48000',
    '-metadata:s:a:0', 'language=fre', '-f', 'mpegts', 'live-ac3.ts',
    '-map', '[v2]', '-map', '3:a', ...X264, '-b:v', '500k', '-c:a', 'aac', '-b:a', '96k', '-ac', '2', '-ar', '48000',
    '-metadata:s:a:0', 'language=ara', '-f', 'mpegts', 'live-aac.ts',
    '-map', '4:a', '-c:a', 'aac', '-b:a', '64k', '-ac', '2', '-ar', '48000', '-f', 'mpegts', 'radio.ts'], dir);
}

const VARIANTS = [
  { name: 'v1080', w: 1920, h: 1080, rate: '1800k' },
  { name: 'v720', w: 1280, h: 720, rate: '1000k' },
  { name: 'v360', w: 640, h: 360, rate: '400k' },
];

async function buildVodHls(dir, ffmpeg) {
  const inputs = [];
  const graphs = [];
  const outs = [];
  VARIANTS.forEach((vr, i) => {
    const v = videoInputs(vr.w, vr.h, VOD_SECONDS);
    inputs.push(...v.inputs);
    graphs.push(v.overlay(`${2 * i}`, `${2 * i + 1}`, vr.name));
    outs.push('-map', `[${vr.name}]`, ...X264, '-b:v', vr.rate, '-an', `${vr.name}.mp4`);
  });
  const n = VARIANTS.length * 2;
  await run(ffmpeg, [...BASE, ...inputs, ...sine(440, VOD_SECONDS), ...sine(660, VOD_SECONDS),
    '-filter_complex', graphs.join(';'), ...outs,
    '-map', `${n}:a`, '-c:a', 'aac', '-b:a', '96k', '-ac', '2', 'a_en.m4a',
    '-map', `${n + 1}:a`, '-c:a', 'aac', '-b:a', '96k', '-ac', '2', 'a_fr.m4a'], dir);

  const key = crypto.randomBytes(16);
  const iv = crypto.randomBytes(16).toString('hex');
  for (const family of ['ts', 'fmp4', 'aes']) {
    const fdir = path.join(dir, family);
    const tracks = [...VARIANTS.map((v) => [v.name, `${v.name}.mp4`]), ['audio_en', 'a_en.m4a'], ['audio_fr', 'a_fr.m4a']];
    for (const [name] of tracks) fs.mkdirSync(path.join(fdir, name), { recursive: true });
    if (family === 'aes') {
      fs.writeFileSync(path.join(fdir, 'key.bin'), key);
      fs.writeFileSync(path.join(dir, 'keyinfo'), `../key.bin\n${path.join(fdir, 'key.bin')}\n${iv}\n`);
    }
    const args = [...BASE];
    for (const [, file] of tracks) args.push('-i', file);
    tracks.forEach(([name], i) => {
      args.push('-map', `${i}:0`, '-c', 'copy', '-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod');
      if (family === 'fmp4') {
        args.push('-hls_segment_type', 'fmp4', '-hls_fmp4_init_filename', 'init.mp4', '-hls_segment_filename', `${family}/${name}/seg%03d.m4s`);
      } else {
        args.push('-hls_segment_filename', `${family}/${name}/seg%03d.ts`);
      }
      if (family === 'aes') args.push('-hls_key_info_file', 'keyinfo');
      args.push(`${family}/${name}/index.m3u8`);
    });
    await run(ffmpeg, args, dir);
    writeSubtitleTracks(fdir, family === 'fmp4' ? 0 : 126000);
    fs.writeFileSync(path.join(fdir, 'master.m3u8'), masterPlaylist(fdir, family));
  }
  for (const f of [...VARIANTS.map((v) => `${v.name}.mp4`), 'a_en.m4a', 'a_fr.m4a', 'keyinfo']) fs.rmSync(path.join(dir, f), { force: true });
}

function writeSubtitleTracks(fdir, mpegts) {
  for (const [lang, lines] of [['en', EN], ['ar', AR]]) {
    const d = path.join(fdir, `subs_${lang}`);
    fs.mkdirSync(d, { recursive: true });
    fs.writeFileSync(path.join(d, 'sub.vtt'), vtt(lines, 3, mpegts));
    fs.writeFileSync(path.join(d, 'index.m3u8'),
      `#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:${VOD_SECONDS}\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:${VOD_SECONDS}.000,\nsub.vtt\n#EXT-X-ENDLIST\n`);
  }
}

function masterPlaylist(fdir, family) {
  const dirBytes = (name) => fs.readdirSync(path.join(fdir, name)).filter((f) => !f.endsWith('.m3u8'))
    .reduce((n, f) => n + fs.statSync(path.join(fdir, name, f)).size, 0);
  const lines = ['#EXTM3U', `#EXT-X-VERSION:${family === 'fmp4' ? 7 : 4}`, '#EXT-X-INDEPENDENT-SEGMENTS',
    '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,CHANNELS="2",URI="audio_en/index.m3u8"',
    '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="Français",LANGUAGE="fr",DEFAULT=NO,AUTOSELECT=YES,CHANNELS="2",URI="audio_fr/index.m3u8"',
    '#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",DEFAULT=NO,AUTOSELECT=YES,URI="subs_en/index.m3u8"',
    '#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="العربية",LANGUAGE="ar",DEFAULT=NO,AUTOSELECT=YES,URI="subs_ar/index.m3u8"'];
  const audioBits = (dirBytes('audio_en') * 8) / VOD_SECONDS;
  for (const v of VARIANTS) {
    const avg = Math.round((dirBytes(v.name) * 8) / VOD_SECONDS + audioBits);
    lines.push(`#EXT-X-STREAM-INF:BANDWIDTH=${Math.round(avg * 1.25)},AVERAGE-BANDWIDTH=${avg},RESOLUTION=${v.w}x${v.h},FRAME-RATE=${FPS}.000,CODECS="avc1.640028,mp4a.40.2",AUDIO="aud",SUBTITLES="subs"`);
    lines.push(`${v.name}/index.m3u8`);
  }
  return lines.join('\n') + '\n';
}

async function buildFiles(dir, ffmpeg) {
  fs.writeFileSync(path.join(dir, 'en.srt'), srt(EN));
  fs.writeFileSync(path.join(dir, 'fr.srt'), srt(FR));
  fs.writeFileSync(path.join(dir, 'ar.ass'), ASS);
  const v = videoInputs(640, 360, FILE_SECONDS);
  const r = videoInputs(360, 640, 6);
  await run(ffmpeg, [...BASE, ...v.inputs, ...sine(440, FILE_SECONDS), ...sine(330, FILE_SECONDS), ...r.inputs, ...sine(520, 6),
    '-filter_complex', `${v.overlay('0', '1', 'v')};[v]split=2[v1][v2];${r.overlay('4', '5', 'r')}`,
    '-map', '[v1]', ...X264, '-b:v', '600k', '-an', 'video.mp4',
    '-map', '[v2]', '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', '-pix_fmt', 'yuv420p',
    '-g', String(FPS), '-b:v', '400k', '-tag:v', 'hvc1', '-an', 'video-hevc.mp4',
    '-map', '2:a', '-c:a', 'aac', '-b:a', '96k', '-ac', '2', 'a_en.m4a',
    '-map', '3:a', '-c:a', 'ac3', '-b:a', '128k', '-ac', '2', 'a_fr.ac3',
    '-map', '[r]', '-map', '6:a', ...X264, '-b:v', '300k', '-c:a', 'aac', '-b:a', '64k', '-movflags', '+faststart', 'reel.mp4'], dir);
  await run(ffmpeg, [...BASE, '-i', 'video.mp4', '-i', 'a_en.m4a', '-i', 'en.srt', '-i', 'fr.srt',
    '-map', '0:v', '-map', '1:a', '-map', '2:0', '-map', '3:0', '-c:v', 'copy', '-c:a', 'copy', '-c:s', 'mov_text',
    '-metadata:s:a:0', 'language=eng', '-metadata:s:s:0', 'language=eng', '-metadata:s:s:1', 'language=fre',
    '-movflags', '+faststart', 'movie.mp4'], dir);
  for (const [video, out] of [['video.mp4', 'movie.mkv'], ['video-hevc.mp4', 'movie-hevc.mkv']]) {
    await run(ffmpeg, [...BASE, '-i', video, '-i', 'a_fr.ac3', '-i', 'a_en.m4a', '-i', 'en.srt', '-i', 'ar.ass',
      '-map', '0:v', '-map', '1:a', '-map', '2:a', '-map', '3:0', '-map', '4:0', '-c:v', 'copy', '-c:a', 'copy',
      '-c:s:0', 'srt', '-c:s:1', 'ass',
      '-metadata:s:a:0', 'language=fre', '-metadata:s:a:1', 'language=eng',
      '-metadata:s:s:0', 'language=eng', '-metadata:s:s:1', 'language=ara', out], dir);
  }
  for (const f of ['video.mp4', 'video-hevc.mp4', 'a_en.m4a', 'a_fr.ac3']) fs.rmSync(path.join(dir, f));
}

const BUILDERS = { live: buildLive, vodhls: buildVodHls, files: buildFiles };

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

function lockAbandoned(lock) {
  try {
    const owner = Number(fs.readFileSync(path.join(lock, 'owner'), 'utf8'));
    if (owner) return !alive(owner);
  } catch { /* not written yet, or just released */ }
  try {
    return Date.now() - fs.statSync(lock).mtimeMs > 10000; // an owner that never wrote its pid
  } catch {
    return false;
  }
}
export const GROUPS = Object.keys(BUILDERS);

export class MediaStore {
  constructor({ dir = path.join(cacheRoot(), `media-${MEDIA_VERSION}`), ffmpeg = 'ffmpeg' } = {}) {
    this.dir = dir;
    this.ffmpeg = ffmpeg;
    this.pending = new Map();
  }

  // Folder of a media group, built on first call.
  ensure(group) {
    if (!BUILDERS[group]) return Promise.reject(new Error(`unknown media group ${group}`));
    let p = this.pending.get(group);
    if (!p) {
      p = this.build(group);
      this.pending.set(group, p);
      p.catch(() => this.pending.delete(group));
    }
    return p;
  }

  ensureAll() {
    return Promise.all(GROUPS.map((g) => this.ensure(g)));
  }

  // One process builds while the others wait for its result. A lock whose
  // owner is gone (killed mid-build) is taken over, and its leftovers removed.
  async build(group) {
    const final = path.join(this.dir, group);
    const done = () => fs.existsSync(path.join(final, '.complete'));
    if (done()) return final;
    fs.mkdirSync(this.dir, { recursive: true });
    const lock = path.join(this.dir, `.${group}.lock`);
    for (;;) {
      try {
        fs.mkdirSync(lock);
        fs.writeFileSync(path.join(lock, 'owner'), String(process.pid));
        break;
      } catch (err) {
        if (err.code !== 'EEXIST') throw err;
        if (done()) return final;
        if (lockAbandoned(lock)) {
          fs.rmSync(lock, { recursive: true, force: true });
          continue;
        }
        await new Promise((r) => setTimeout(r, 200));
      }
    }
    try {
      if (done()) return final;
      for (const f of fs.readdirSync(this.dir)) {
        const m = new RegExp(`^\\.${group}\\.tmp-(\\d+)-`).exec(f);
        if (m && !alive(Number(m[1]))) fs.rmSync(path.join(this.dir, f), { recursive: true, force: true });
      }
      return await this.buildLocked(group, final);
    } finally {
      fs.rmSync(lock, { recursive: true, force: true });
    }
  }

  async buildLocked(group, final) {
    const tmp = path.join(this.dir, `.${group}.tmp-${process.pid}-${crypto.randomBytes(4).toString('hex')}`);
    fs.mkdirSync(tmp, { recursive: true });
    try {
      await BUILDERS[group](tmp, this.ffmpeg);
      fs.writeFileSync(path.join(tmp, '.complete'), new Date().toISOString());
      try {
        fs.renameSync(tmp, final);
      } catch (err) {
        if (!fs.existsSync(path.join(final, '.complete'))) {
          fs.rmSync(final, { recursive: true, force: true });
          fs.renameSync(tmp, final);
        }
      }
    } finally {
      fs.rmSync(tmp, { recursive: true, force: true });
    }
    return final;
  }
}
