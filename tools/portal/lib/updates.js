// Update feed: a minisign key made at start, packages signed on publication.
import crypto from 'node:crypto';

export class UpdateFeed {
  constructor() {
    const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
    this.privateKey = privateKey;
    this.keyId = crypto.randomBytes(8);
    const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
    const idHex = Buffer.from(this.keyId).reverse().toString('hex').toUpperCase();
    const file = `untrusted comment: minisign public key: ${idHex}\n${Buffer.concat([Buffer.from('Ed'), this.keyId, raw]).toString('base64')}\n`;
    this.publicKey = Buffer.from(file).toString('base64');
    this.current = null;
  }

  // Base64 of a minisign signature file over `data` (prehashed form); the trusted comment names the
  // version, as the app requires of a package it installs.
  sign(data, name, version) {
    const digest = crypto.createHash('blake2b512').update(data).digest();
    const sig = crypto.sign(null, digest, this.privateKey);
    const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\tversion:${version}\thashed`;
    const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(trusted)]), this.privateKey);
    const text = 'untrusted comment: signature from plim-portal secret key\n'
      + `${Buffer.concat([Buffer.from('ED'), this.keyId, sig]).toString('base64')}\n`
      + `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
    return Buffer.from(text).toString('base64');
  }

  // A made-up package of `size` bytes signed with this feed's key, or a given `package` (a Buffer,
  // or Base64 text over HTTP) served as `name` with the `signature` (Base64 of its minisign
  // signature file) it comes with.
  publish({ version, notes = null, pubDate = new Date().toISOString(), size = 600000, corrupt = false, package: given, name, signature }) {
    if (typeof version !== 'string' || !/^\d+\.\d+\.\d+/.test(version)) throw new Error('version must be a semantic version');
    let pkg;
    if (given !== undefined) {
      if (typeof signature !== 'string' || typeof name !== 'string' || !/^[\w.+-]+$/.test(name)) {
        throw new Error('a given package needs its signature and a plain file name');
      }
      pkg = Buffer.isBuffer(given) ? Buffer.from(given) : Buffer.from(String(given), 'base64');
    } else {
      name = `plim-tv_${version}_amd64.AppImage`;
      pkg = Buffer.alloc(size);
      for (let i = 0; i < size; i++) pkg[i] = (i * 31 + 7) & 0xff;
      signature = this.sign(pkg, name, version);
    }
    if (corrupt) pkg[0] ^= 0xff;
    this.current = { version, notes, pubDate, name, pkg, signature };
    return this.current;
  }

  clear() {
    this.current = null;
  }

  document(baseUrl) {
    const c = this.current;
    if (!c) return null;
    const entry = { url: `${baseUrl}/updates/pkg/${c.name}`, signature: c.signature };
    return {
      version: c.version,
      notes: c.notes,
      pub_date: c.pubDate,
      platforms: { 'linux-x86_64': entry, 'linux-x86_64-appimage': entry, 'linux-x86_64-deb': entry },
    };
  }
}
