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

  // Base64 of a minisign signature file over `data` (prehashed form).
  sign(data, name) {
    const digest = crypto.createHash('blake2b512').update(data).digest();
    const sig = crypto.sign(null, digest, this.privateKey);
    const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\thashed`;
    const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(trusted)]), this.privateKey);
    const text = 'untrusted comment: signature from plim-portal secret key\n'
      + `${Buffer.concat([Buffer.from('ED'), this.keyId, sig]).toString('base64')}\n`
      + `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
    return Buffer.from(text).toString('base64');
  }

  publish({ version, notes = null, pubDate = new Date().toISOString(), size = 600000, corrupt = false }) {
    if (typeof version !== 'string' || !/^\d+\.\d+\.\d+/.test(version)) throw new Error('version must be a semantic version');
    const name = `plim-tv_${version}_amd64.AppImage`;
    const pkg = Buffer.alloc(size);
    for (let i = 0; i < size; i++) pkg[i] = (i * 31 + 7) & 0xff;
    const signature = this.sign(pkg, name);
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
