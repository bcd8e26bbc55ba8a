// Test CA and server certificate (127.0.0.2, 127.0.0.1, localhost) made with
// openssl on first use. Nothing in the app trusts this CA unless a test setting says so.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { run } from './media/generate.js';
import { cacheRoot } from './config.js';

const FILES = ['ca.pem', 'server.pem', 'server.key'];

function usable(dir, host) {
  if (!FILES.every((f) => fs.existsSync(path.join(dir, f)))) return false;
  try {
    const cert = new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'server.pem')));
    const left = Date.parse(cert.validTo) - Date.now();
    return left > 7 * 86400000 && (cert.subjectAltName || '').includes(`IP Address:${host}`);
  } catch {
    return false;
  }
}

export async function ensureTls({ dir = path.join(cacheRoot(), 'tls'), host = '127.0.0.2', openssl = 'openssl' } = {}) {
  if (!usable(dir, host)) {
    fs.mkdirSync(path.dirname(dir), { recursive: true });
    const tmp = `${dir}.tmp-${process.pid}-${crypto.randomBytes(4).toString('hex')}`;
    fs.mkdirSync(tmp, { recursive: true });
    try {
      const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
      await run(openssl, ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '60',
        '-subj', '/CN=Plim Portal Test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
        '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], tmp);
      await run(openssl, ['req', '-new', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', `/CN=${host}`], tmp);
      const sans = [...new Set([host, '127.0.0.2', '127.0.0.1'])].map((ip) => `IP:${ip}`).concat('DNS:localhost').join(',');
      fs.writeFileSync(path.join(tmp, 'ext.cnf'),
        `basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=${sans}\n`);
      await run(openssl, ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
        '-out', 'server.pem', '-days', '30', '-extfile', 'ext.cnf'], tmp);
      // Another portal may have finished first: keep its files, they are just as good.
      if (!usable(dir, host)) {
        if (fs.existsSync(dir)) {
          const aside = `${tmp}.old`;
          try { fs.renameSync(dir, aside); fs.rmSync(aside, { recursive: true, force: true }); } catch { /* raced */ }
        }
        try { fs.renameSync(tmp, dir); } catch { if (!usable(dir, host)) throw new Error('could not store the test certificates'); }
      }
    } finally {
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  }
  return {
    dir,
    caCert: path.join(dir, 'ca.pem'),
    cert: fs.readFileSync(path.join(dir, 'server.pem')),
    key: fs.readFileSync(path.join(dir, 'server.key')),
    ca: fs.readFileSync(path.join(dir, 'ca.pem')),
  };
}
