#!/usr/bin/env node
// Starts the local portal. Prints one JSON line on stdout once listening;
// human-readable lines go to stderr.
import fs from 'node:fs';
import { parseArgs } from 'node:util';
import { startPortal } from './lib/portal.js';
import { loadEndpoints, routePrefixes, DEFAULT_ENDPOINTS_FILE, SIZES } from './lib/config.js';

const { values: args } = parseArgs({
  options: {
    host: { type: 'string', default: '127.0.0.2' },
    port: { type: 'string' },
    'https-port': { type: 'string' },
    size: { type: 'string', default: 'realistic' },
    seed: { type: 'string', default: 'plim' },
    hostile: { type: 'boolean', default: false },
    faults: { type: 'string' },
    endpoints: { type: 'string', default: DEFAULT_ENDPOINTS_FILE },
    'media-dir': { type: 'string' },
    'tls-dir': { type: 'string' },
    'prepare-media': { type: 'boolean', default: false },
    'lazy-media': { type: 'boolean', default: false },
    help: { type: 'boolean', short: 'h', default: false },
  },
});

if (args.help) {
  process.stderr.write(`usage: node server.js [--host 127.0.0.2] [--port N] [--https-port M] [--size ${Object.keys(SIZES).join('|')}]
  [--seed TEXT] [--hostile] [--faults FILE|JSON] [--endpoints FILE] [--media-dir DIR] [--tls-dir DIR] [--prepare-media | --lazy-media]
  Ports default to the endpoint table's (0 picks a free one). Media is made in the background
  after start, before listening with --prepare-media, or only when first asked for with --lazy-media.\n`);
  process.exit(0);
}

const fail = (msg) => { process.stderr.write(`plim-portal: ${msg}\n`); process.exit(2); };
const prefixes = routePrefixes(loadEndpoints(args.endpoints));
const port = args.port != null ? Number(args.port) : prefixes.defaultHttpPort;
const httpsPort = args['https-port'] != null ? Number(args['https-port']) : prefixes.defaultHttpsPort;
if (!Number.isInteger(port) || !Number.isInteger(httpsPort)) fail('ports are whole numbers');
if (!SIZES[args.size]) fail(`unknown size "${args.size}"`);

let faults = [];
if (args.faults) {
  try {
    const text = args.faults.trim().startsWith('[') ? args.faults : fs.readFileSync(args.faults, 'utf8');
    faults = JSON.parse(text);
  } catch (err) {
    fail(`cannot read faults: ${err.message}`);
  }
}

const portal = await startPortal({
  host: args.host, port, httpsPort, size: args.size, seed: args.seed, hostile: args.hostile, faults,
  endpointsFile: args.endpoints, mediaDir: args['media-dir'], tlsDir: args['tls-dir'], prepareMedia: args['prepare-media'],
}).catch((err) => fail(err.message));

process.stdout.write(`${JSON.stringify({
  event: 'listening',
  http: portal.urls.http,
  https: portal.urls.https,
  caCert: portal.caCert,
  demoCode: portal.demoCode,
  codes: portal.codes,
  control: portal.urls.control,
  endpoints: portal.endpoints,
})}\n`);
process.stderr.write(`Plim portal (${args.size}${args.hostile ? ', hostile' : ''}) on ${portal.urls.http} and ${portal.urls.https}\n`
  + `Demo activation code: ${portal.demoCode}\n`);
if (!args['prepare-media'] && !args['lazy-media']) {
  portal.control.prepareMedia().catch((err) => process.stderr.write(`plim-portal: media generation failed: ${err.message}\n`));
}

const stop = () => portal.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
