// The page's copy of the account's secrets. Inside the shell they live in the desktop credential
// store (the "secrets" plugin) and are loaded once per page; reads are synchronous from that copy,
// writes go to both. Outside the shell the copy lives in page memory only: secrets are never put
// in local storage, session storage, cookies or the store file.
import { isShellApp } from "../shell/bridge";
import { clearSecrets, deleteSecret as deleteStored, loadAllSecrets, setSecret as setStored } from "../shell/secrets";
import { logger } from "../core/logger";

let copy = new Map<string, string>();
// Names whose last write did not reach the credential store (written again on the next set).
const unsynced = new Set<string>();
let loadPromise: Promise<void> | null = null;
let loaded = false;

/** Loads every secret of the application once per page (concurrent callers share the load). */
export function loadSecretStore(): Promise<void> {
  if (!loadPromise) {
    loadPromise = (async () => {
      if (!isShellApp()) {
        loaded = true;
        return;
      }
      try {
        const all = await loadAllSecrets();
        const next = new Map<string, string>();
        for (const [k, v] of Object.entries(all ?? {})) if (typeof v === "string") next.set(k, v);
        // Writes made while the load ran win over what was read.
        for (const [k, v] of copy) next.set(k, v);
        copy = next;
        loaded = true;
      } catch (e) {
        // Let a later call try again; until then the copy only holds this page's writes.
        loadPromise = null;
        logger.error("[qz:creds] credential store unavailable:", e);
        throw e;
      }
    })();
  }
  return loadPromise;
}

export function isSecretStoreLoaded(): boolean {
  return loaded;
}

/** The secret from the loaded copy, or null. */
export function getSecret(name: string): string | null {
  return copy.get(name) ?? null;
}

/** Reads a secret holding JSON; null when absent or not JSON. */
export function getSecretJson<T = unknown>(name: string): T | null {
  const raw = getSecret(name);
  if (raw === null) return null;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return null;
  }
}

/** Names of the secrets in the copy. */
export function secretNames(): string[] {
  return [...copy.keys()];
}

/** Writes a secret to the copy and the credential store; false when the store refused it. */
export async function setSecret(name: string, value: string): Promise<boolean> {
  if (copy.get(name) === value && loaded && !unsynced.has(name)) return true;
  copy.set(name, value);
  if (!isShellApp()) return true;
  try {
    await setStored(name, value);
    unsynced.delete(name);
    return true;
  } catch (e) {
    unsynced.add(name);
    logger.error("[qz:creds] secret write failed:", name, e);
    return false;
  }
}

export function setSecretJson(name: string, value: unknown): Promise<boolean> {
  return setSecret(name, JSON.stringify(value));
}

/** Deletes one secret; false when the credential store refused it. */
export async function deleteSecret(name: string): Promise<boolean> {
  copy.delete(name);
  unsynced.delete(name);
  if (!isShellApp()) return true;
  try {
    await deleteStored(name);
    return true;
  } catch (e) {
    logger.error("[qz:creds] secret delete failed:", name, e);
    return false;
  }
}

/**
 * Deletes every secret of the account (the plugin's own items only; the vault's device key is a
 * different service and stays). Throws when the credential store refused.
 */
export async function deleteAllSecrets(): Promise<void> {
  copy = new Map();
  unsynced.clear();
  if (isShellApp()) await clearSecrets();
}

/** Test hook: forget the copy and the load. */
export function __resetSecretStoreForTests(): void {
  copy = new Map();
  unsynced.clear();
  loadPromise = null;
  loaded = false;
}
