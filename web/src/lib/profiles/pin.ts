// Local PIN records: a salted SHA-256 of "<salt>:<pin>" and a lockout after five wrong tries.
// A local PIN only keeps one viewer out of another's profile on this device: the records sit in
// local storage and the lockout can be reset by anyone who can clear it, so it is not security.

export const PIN_PATTERN = /^\d{4}$/;
export const PIN_MAX_TRIES = 5;
export const PIN_LOCKOUT_MS = 300_000;
export const LOCKOUT_KEY = "qz_profile_pin_lockout";

export interface PinRecord {
  salt: string;
  hash: string;
}

export interface Lockout {
  tries: number;
  until: number;
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** Random base-36 characters from the secure source (Math.random only where none exists). */
export function randomBase36(length: number): string {
  const c = typeof crypto !== "undefined" && typeof crypto.getRandomValues === "function" ? crypto : null;
  let out = "";
  while (out.length < length) {
    const bytes = c ? c.getRandomValues(new Uint8Array(length * 2)) : Uint8Array.from({ length: length * 2 }, () => Math.floor(Math.random() * 256));
    for (const b of bytes) {
      // 252 = 7 × 36: drop the top values so every character is equally likely.
      if (b < 252 && out.length < length) out += BASE36[b % 36];
    }
  }
  return out;
}

export function newSalt(): string {
  return randomBase36(10);
}

/** FNV-1a 32-bit over UTF-16 code units, in hex (where no digest function exists). */
export function fnv1a32(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16);
}

export async function hashPin(salt: string, pin: string): Promise<string> {
  const text = `${salt}:${pin}`;
  const subtle = typeof crypto !== "undefined" ? crypto.subtle : undefined;
  if (subtle && typeof subtle.digest === "function") {
    try {
      const digest = await subtle.digest("SHA-256", new TextEncoder().encode(text));
      return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
    } catch {
      /* fall through to the plain hash */
    }
  }
  return fnv1a32(text);
}

export async function makePinRecord(pin: string): Promise<PinRecord> {
  const salt = newSalt();
  return { salt, hash: await hashPin(salt, pin) };
}

function readLockouts(): Record<string, Lockout> {
  try {
    const v = JSON.parse(localStorage.getItem(LOCKOUT_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function writeLockouts(all: Record<string, Lockout>): void {
  try {
    if (Object.keys(all).length) localStorage.setItem(LOCKOUT_KEY, JSON.stringify(all));
    else localStorage.removeItem(LOCKOUT_KEY);
  } catch {
    /* storage unavailable */
  }
}

export function getLockout(id: string): Lockout | null {
  const l = readLockouts()[id];
  return l && typeof l === "object" ? { tries: Number(l.tries) || 0, until: Number(l.until) || 0 } : null;
}

export function clearLockout(id: string): void {
  const all = readLockouts();
  if (id in all) {
    delete all[id];
    writeLockouts(all);
  }
}

/** Counts one wrong try; the fifth starts the lockout and resets the count. */
export function addWrongTry(id: string, now: number): Lockout {
  const all = readLockouts();
  const cur = all[id] ?? { tries: 0, until: 0 };
  let tries = (Number(cur.tries) || 0) + 1;
  let until = Number(cur.until) || 0;
  if (tries >= PIN_MAX_TRIES) {
    tries = 0;
    until = now + PIN_LOCKOUT_MS;
  }
  all[id] = { tries, until };
  writeLockouts(all);
  return all[id];
}
