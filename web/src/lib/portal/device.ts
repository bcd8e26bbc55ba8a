// The device id the portal receives with play sessions, events, reports and playback tokens, and
// the random UUIDs the account records use.

const DEVICE_ID_KEY = "qz_device_id";
let memoryId: string | null = null;
let counter = 0;

function hex(bytes: Uint8Array): string {
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

/** A version-4 UUID: the platform's generator, else 16 random bytes, else time and a counter. */
export function randomUuid(): string {
  const c = typeof crypto !== "undefined" ? crypto : undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  if (c && typeof c.getRandomValues === "function") {
    const b = c.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = hex(b);
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  }
  counter += 1;
  return `${Date.now().toString(36)}-${counter.toString(36)}`;
}

/** The device id kept under "qz_device_id" (created on first use; in memory when storage fails). */
export function getDeviceId(): string {
  try {
    const stored = localStorage.getItem(DEVICE_ID_KEY);
    if (stored) return stored;
    const id = memoryId ?? randomUuid();
    localStorage.setItem(DEVICE_ID_KEY, id);
    memoryId = id;
    return id;
  } catch {
    if (!memoryId) memoryId = randomUuid();
    return memoryId;
  }
}
