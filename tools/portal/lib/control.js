// What tests may change while the portal runs; shared by the JS API and the
// HTTP control routes.
import { indexCatalog } from './catalog/generate.js';
import { SPECIAL_CODES } from './auth.js';

export const DEFAULT_SETTINGS = {
  accessTtl: 900,
  refreshTtl: 30 * 86400,
  playbackTtl: 6 * 3600,
  grantTtl: 4 * 3600,
  xtreamMetadata: true,
  profiles: true,
  progressSync: true,
  p2p: false,
  minVersion: '1.0.0',
  timezone: 'Africa/Cairo',
  clockSkewSeconds: 0,
  liveGrantFormat: 'hls',
  xmltvGzip: 'auto',
};

const CHECKS = {
  accessTtl: 'number', refreshTtl: 'number', playbackTtl: 'number', grantTtl: 'number',
  xtreamMetadata: 'boolean', profiles: 'boolean', progressSync: 'boolean', p2p: 'boolean',
  minVersion: 'string', timezone: 'string', clockSkewSeconds: 'number', liveGrantFormat: ['hls', 'ts'],
  xmltvGzip: ['auto', 'raw', 'off'],
};

export function checkSettings(patch) {
  for (const [k, v] of Object.entries(patch || {})) {
    const rule = CHECKS[k];
    if (!rule) throw new Error(`unknown setting "${k}"`);
    if (Array.isArray(rule) ? !rule.includes(v) : typeof v !== rule) throw new Error(`bad value for "${k}"`);
    if (k === 'timezone') new Intl.DateTimeFormat('en', { timeZone: v });
  }
  return patch;
}

export function fixtures(state) {
  const cat = state.catalog;
  const live = cat.live.filter((c) => !c.radio);
  const episodeSeries = cat.series[0];
  return {
    liveAc3: live.find((c) => c.audio === 'ac3')?.id,
    liveAac: live.find((c) => c.audio === 'aac')?.id,
    radio: cat.live.find((c) => c.radio)?.id,
    archive: cat.live.find((c) => c.catchupDays > 0 && !c.radio)?.id,
    noGuide: cat.live.find((c) => !c.guide)?.id ?? null,
    movieMp4: cat.vod.find((v) => v.ext === 'mp4')?.id,
    movieMkv: cat.vod.find((v) => v.ext === 'mkv' && v.id % 2 === 0)?.id,
    movieHevc: cat.vod.find((v) => v.ext === 'mkv' && v.id % 2 === 1)?.id,
    movieHls: cat.vod.find((v) => v.ext === 'm3u8')?.id,
    series: episodeSeries.id,
    episode: 1000001 + episodeSeries.index * 200 + 1,
    person: cat.persons[0].id,
    reel: cat.reels[0].id,
    emptyCategories: Object.fromEntries(Object.entries(cat.categories).map(([k, list]) => [k, list.filter((c) => c.empty).map((c) => c.id)])),
  };
}

export function createControl(state) {
  const item = (kind, id) => {
    const x = state.catalog.byKind[kind]?.get(Number(id));
    if (!x) throw new Error(`no ${kind} item ${id}`);
    return x;
  };
  return {
    info: () => ({
      demoCode: state.auth.demoCode,
      codes: { demo: state.auth.demoCode, ...SPECIAL_CODES },
      urls: state.urls,
      caCert: state.caCert,
      size: state.catalog.size,
      seed: state.catalog.seed,
      hostile: state.catalog.hostile,
      counts: { live: state.catalog.live.length, vod: state.catalog.vod.length, series: state.catalog.series.length },
      fixtures: fixtures(state),
      settings: state.settings,
      updatePublicKey: state.updates.publicKey,
    }),
    faults: () => state.faults.list(),
    addFault: (rule) => state.faults.add(rule),
    setFaults: (rules) => { state.faults.replace(rules); return state.faults.list(); },
    removeFault: (id) => state.faults.remove(Number(id)),
    clearFaults: () => state.faults.clear(),
    log: (q) => state.log.query(q),
    clearLog: () => state.log.clear(),
    settings: () => state.settings,
    setSettings: (patch) => Object.assign(state.settings, checkSettings(patch)),
    addAccount: (acc) => state.auth.add(acc),
    revoke: (code) => state.auth.revoke(code),
    expirePlayback: (code) => state.auth.expirePlaybackTokens(code),
    touch: (kind, id, changes = {}) => {
      const x = item(kind, id);
      Object.assign(x, changes, { updatedAt: Date.now() });
      indexCatalog(state.catalog);
      return x;
    },
    renameCategory: (kind, id, name) => {
      const c = state.catalog.catById[kind]?.get(String(id));
      if (!c) throw new Error(`no ${kind} category ${id}`);
      c.name = name;
      indexCatalog(state.catalog);
      return c;
    },
    remove: (kind, id) => {
      item(kind, id).removed = true;
      indexCatalog(state.catalog);
    },
    publishUpdate: (opts) => {
      const c = state.updates.publish(opts);
      return { version: c.version, name: c.name, size: c.pkg.length };
    },
    clearUpdate: () => state.updates.clear(),
    prepareMedia: () => state.media.store.ensureAll(),
    records: (name) => {
      const lists = { qoe: state.qoe, p2p: state.p2pReports, grants: state.grants, releases: state.releases, reports: state.reports };
      if (!lists[name]) throw new Error(`no record list "${name}"`);
      return lists[name];
    },
  };
}
