// Programme guide: each channel's day is drawn from the seed, so any window
// can be rebuilt without storing it.
import { createRng } from '../rng.js';
import * as W from './words.js';
import { hostileText } from './hostile.js';

const DAY = 86400000;
const MIN = 60000;
const LENGTHS = [15, 30, 30, 45, 60, 60, 60, 90, 120];
const dayCache = new Map();

export function dayStart(ms) {
  return Math.floor(ms / DAY) * DAY;
}

export function guideWindow(cat, now = Date.now()) {
  const hours = cat.sizes.guideHours;
  const today = dayStart(now);
  const back = hours > 48 ? Math.floor(hours / 24) - 2 : 1;
  const from = today - back * DAY;
  return { from, to: from + hours * 3600000 };
}

function programmesOfDay(cat, channel, day) {
  const key = `${cat.seed}|${cat.size}|${cat.hostile}|${channel.id}|${day}`;
  const hit = dayCache.get(key);
  if (hit) return hit;
  const rng = createRng(key);
  const titles = channel.lang === 'ar' ? W.PROGRAMME_AR : channel.lang === 'fr' ? W.PROGRAMME_FR : W.PROGRAMME_EN;
  const out = [];
  let t = day;
  let n = 0;
  while (t < day + DAY) {
    const stop = Math.min(day + DAY, t + rng.pick(LENGTHS) * MIN);
    const base = rng.pick(titles);
    let title = rng.chance(0.3) ? `${base} ${rng.int(1, 40)}` : base;
    let desc = rng.chance(0.8) ? `${base}: ${rng.pick(W.EN_ADJ).toLowerCase()} ${rng.pick(W.EN_NOUN).toLowerCase()}.` : '';
    if (cat.hostile && n % 4 === 0) { title = hostileText(n + channel.id); desc = hostileText(n + 2); }
    out.push({ start: t, stop, title, desc, catchupId: `${channel.id}-${t / 1000}` });
    t = stop;
    n++;
  }
  if (dayCache.size > 20000) dayCache.clear();
  dayCache.set(key, out);
  return out;
}

// Programmes of a channel overlapping [from, to).
export function programmes(cat, channel, from, to) {
  if (!channel || !channel.guide) return [];
  const out = [];
  for (let d = dayStart(from); d < to; d += DAY) {
    for (const p of programmesOfDay(cat, channel, d)) if (p.stop > from && p.start < to) out.push(p);
  }
  return out;
}

export function nowNext(cat, channel, at = Date.now()) {
  const list = programmes(cat, channel, at - 4 * 3600000, at + 8 * 3600000);
  const i = list.findIndex((p) => p.start <= at && p.stop > at);
  if (i < 0) return { now: null, next: list.find((p) => p.start > at) || null };
  return { now: list[i], next: list[i + 1] || null };
}
