// Checks on values read from JSON or storage.

/** A plain object (not null, not an array). */
export function isObj(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === "object" && !Array.isArray(v);
}
