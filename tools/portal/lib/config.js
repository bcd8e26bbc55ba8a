// Endpoint table, route prefixes and catalogue sizes.
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PORTAL_ROOT = path.resolve(here, '..');
export const DEFAULT_ENDPOINTS_FILE = path.resolve(PORTAL_ROOT, '../../config/endpoints.json');

export function loadEndpoints(file = DEFAULT_ENDPOINTS_FILE) {
  const table = JSON.parse(fs.readFileSync(file, 'utf8'));
  for (const key of ['edge', 'api', 'app', 'people', 'qzApi', 'qzEpg', 'denyHeader', 'minVersion']) {
    if (typeof table[key] !== 'string') throw new Error(`endpoint table lacks "${key}"`);
  }
  return table;
}

const trimSlash = (s) => s.replace(/\/+$/, '');
const pathOf = (u) => {
  try { return trimSlash(new URL(u).pathname); } catch { return ''; }
};
const portOf = (u, fallback) => {
  try { const p = new URL(u).port; return p ? Number(p) : fallback; } catch { return fallback; }
};

// Route prefixes as the app builds them from the table: sign-in at edge+api,
// other portal routes at edge+api+app, Xtream at server+qzApi.
export function routePrefixes(table) {
  const edgePath = pathOf(table.edge);
  const api = edgePath + trimSlash(table.api);
  return {
    edge: edgePath,
    api,
    app: api + trimSlash(table.app),
    people: api + trimSlash(table.people),
    qzApi: edgePath + table.qzApi,
    qzEpg: edgePath + table.qzEpg,
    apiEpg: api + table.qzEpg,
    site: table.site ? pathOf(table.site) : '/site',
    minVersion: pathOf(table.minVersion) || '/min-version.json',
    updateFeed: table.updateFeed ? pathOf(table.updateFeed) : '/updates/latest.json',
    denyHeader: table.denyHeader,
    defaultHttpPort: portOf(table.edge, 8470),
    defaultHttpsPort: portOf(table.updateFeed || '', 8471),
  };
}

export const SIZES = {
  small: {
    live: 40, liveCats: 8, vod: 80, vodCats: 8, series: 24, seriesCats: 6,
    guideChannels: 40, guideHours: 48, persons: 60, reels: 30, emptyCats: 1,
  },
  realistic: {
    live: 1500, liveCats: 60, vod: 6000, vodCats: 40, series: 1200, seriesCats: 24,
    guideChannels: 300, guideHours: 48, persons: 800, reels: 200, emptyCats: 3,
  },
  large: {
    live: 20000, liveCats: 300, vod: 100000, vodCats: 120, series: 30000, seriesCats: 80,
    guideChannels: 2000, guideHours: 192, persons: 5000, reels: 500, emptyCats: 5,
  },
};

export function cacheRoot() {
  const base = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
  return path.join(base, 'plim-portal');
}
