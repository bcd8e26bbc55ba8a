// Per-account memory: profiles, state, progress, requests, notifications, likes.
import { createRng } from './rng.js';
import { hostileText } from './catalog/hostile.js';

export function accountStore(state, acc) {
  let s = state.stores.get(acc.id);
  if (!s) {
    s = {
      profiles: [],
      profileData: new Map(), // id -> { state, updatedAt, progress: Map, pinTries, lockedUntil }
      resetTries: 0,
      resetLockedUntil: 0,
      requests: [],
      requestDay: null,
      reportsByDay: new Map(),
      events: [],
      notifications: seedNotifications(state, acc),
      likes: new Map(), // profile key -> Set of reel ids
      notInterested: [],
      watches: [],
    };
    state.stores.set(acc.id, s);
  }
  return s;
}

function seedNotifications(state, acc) {
  const cat = state.catalog;
  const rng = createRng(cat.seed, acc.id, 'notifications');
  const now = Date.now();
  const film = cat.vod[Math.min(3, cat.vod.length - 1)];
  const series = cat.series[0];
  const list = [
    { type: 'REQUEST_AVAILABLE', title: `${film.name} is now available`, body: 'The film you asked for has arrived.', data: { streamId: film.id } },
    { type: 'REQUEST_REPLY', title: 'Reply to your request', body: 'We are looking for a copy with Arabic subtitles.' },
    { type: 'REQUEST_REJECTED', title: 'Request not possible', body: 'This title is not licensed in your region.' },
    { type: 'REPORT_RESOLVED', title: 'Problem fixed', body: 'The sound of the channel is back.' },
    { type: 'REQUEST_AVAILABLE', title: `${series.name} has new episodes`, body: 'Season 1 is complete.', data: { streamId: series.id } },
  ];
  return list.map((n, i) => ({
    id: `n${i + 1}`,
    ...n,
    body: cat.hostile && i % 2 === 0 ? hostileText(i + 6) : n.body,
    title: cat.hostile && i === 1 ? hostileText(i) : n.title,
    createdAt: new Date(now - (i * 9 + rng.int(1, 8)) * 3600000).toISOString(),
    read: i >= 3,
  }));
}

export function profileData(store, id) {
  let d = store.profileData.get(id);
  if (!d) {
    d = { state: null, updatedAt: null, progress: new Map(), pinTries: 0, lockedUntil: 0 };
    store.profileData.set(id, d);
  }
  return d;
}

// Strictly increasing ISO time stamps for state versions.
let lastStamp = 0;
export function stamp(now = Date.now()) {
  lastStamp = Math.max(now, lastStamp + 1);
  return new Date(lastStamp).toISOString();
}
