// Builds the portal's state, routes and the two listeners.
import http from 'node:http';
import https from 'node:https';
import { loadEndpoints, routePrefixes, DEFAULT_ENDPOINTS_FILE } from './config.js';
import { generateCatalog } from './catalog/generate.js';
import { Auth, SPECIAL_CODES } from './auth.js';
import { FaultTable } from './faults.js';
import { RequestLog } from './reqlog.js';
import { Router } from './router.js';
import { createHandler } from './app.js';
import { ensureTls } from './tls.js';
import { MediaStore } from './media/generate.js';
import { MediaService } from './media/service.js';
import { UpdateFeed } from './updates.js';
import { DEFAULT_SETTINGS, checkSettings, createControl, fixtures } from './control.js';
import * as control from './routes/control.js';
import * as auth from './routes/auth.js';
import * as profiles from './routes/profiles.js';
import * as catalog from './routes/catalog.js';
import * as services from './routes/services.js';
import * as reels from './routes/reels.js';
import * as xtream from './routes/xtream.js';
import * as guide from './routes/guide.js';
import * as hls from './routes/hls.js';
import * as streams from './routes/streams.js';
import * as docs from './routes/docs.js';
import * as edge from './routes/edge.js';

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

export async function startPortal(opts = {}) {
  const {
    size = 'small', seed = 'plim', hostile = false, host = '127.0.0.2', port = 0, httpsPort = 0,
    faults = [], endpointsFile = DEFAULT_ENDPOINTS_FILE, mediaDir, tlsDir, settings = {}, prepareMedia = false,
    onError,
  } = opts;
  const table = loadEndpoints(endpointsFile);
  const prefixes = routePrefixes(table);
  const state = {
    host,
    prefixes,
    settings: { ...DEFAULT_SETTINGS, ...checkSettings(settings) },
    catalog: generateCatalog({ size, seed, hostile }),
    faults: new FaultTable(faults),
    log: new RequestLog(),
    router: new Router(),
    media: new MediaService(new MediaStore(mediaDir ? { dir: mediaDir } : {})),
    updates: new UpdateFeed(),
    stores: new Map(),
    connections: new Map(),
    grants: [], releases: [], reports: [], qoe: [], p2pReports: [],
    liveOrigin: Math.floor(Date.now() / 2000),
    urls: {},
    ports: {},
    logError: onError || ((err) => process.stderr.write(`[portal] ${err?.stack || err}\n`)),
  };
  state.auth = new Auth({ seed, settings: state.settings });
  state.control = createControl(state);
  for (const mod of [control, auth, profiles, catalog, services, reels, xtream, guide, hls, streams, docs, edge]) mod.register(state.router, state);

  const tls = await ensureTls({ dir: tlsDir, host });
  state.caCert = tls.caCert;
  const handler = createHandler(state);
  const plain = http.createServer(handler);
  const secure = https.createServer({ key: tls.key, cert: tls.cert }, handler);
  for (const s of [plain, secure]) s.keepAliveTimeout = 5000;
  state.ports.http = await listen(plain, port, host);
  try {
    state.ports.https = await listen(secure, httpsPort, host);
  } catch (err) {
    plain.close();
    throw err;
  }
  state.urls.http = `http://${host}:${state.ports.http}`;
  state.urls.https = `https://${host}:${state.ports.https}`;
  if (prepareMedia) await state.media.store.ensureAll();

  const p = prefixes;
  const urls = {
    http: state.urls.http,
    https: state.urls.https,
    edge: state.urls.http + p.edge,
    api: state.urls.http + p.api,
    app: state.urls.http + p.app,
    player: state.urls.http + p.qzApi,
    xmltv: state.urls.http + p.qzEpg,
    apiXmltv: state.urls.http + p.apiEpg,
    people: state.urls.http + p.people,
    minVersion: state.urls.http + p.minVersion,
    updateFeed: state.urls.https + p.updateFeed,
    control: `${state.urls.http}/__portal`,
  };
  // The endpoint table a test build of the app gets to point at this portal.
  const endpoints = {
    ...table,
    edge: state.urls.http + p.edge,
    site: state.urls.http + p.site,
    minVersion: urls.minVersion,
    updateFeed: urls.updateFeed,
  };
  let closing = null;
  return {
    urls,
    endpoints,
    caCert: tls.caCert,
    demoCode: state.auth.demoCode,
    codes: { demo: state.auth.demoCode, ...SPECIAL_CODES },
    fixtures: fixtures(state),
    control: state.control,
    state,
    close() {
      if (!closing) {
        closing = Promise.all([plain, secure].map((s) => new Promise((r) => {
          s.close(() => r());
          s.closeAllConnections();
        })));
      }
      return closing;
    },
  };
}
