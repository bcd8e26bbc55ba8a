// The playlist document ({entries, selectedId}) and its three mirrored places: the shell's store
// file, local storage and a cookie. None of them holds a user name or a password: those go to the
// secret store, and the in-memory document carries them again.
import { isShellApp } from "../shell/bridge";
import { Store } from "../shell/store";
import { logger } from "../core/logger";
import { getEndpoint } from "../portal/endpoints";
import { PANEL_PLAYBACK_KEY, PANEL_SESSION_KEY } from "../portal/tokens";
import { randomUuid } from "../portal/device";
import { deleteSecret, getSecretJson, loadSecretStore, setSecret, setSecretJson } from "./secret-store";
import { fmtBase, sanitizeLiveContainer, stripTrailingSlashes } from "./urls";
import { isObj } from "../core/values";
import { readCookie } from "../core/cookies";

export const PLAYLISTS_KEY = "qz_playlists";
export const STORE_FILE = ".xtream.creds.json";
export const ENTRIES_UPDATED_EVENT = "qz:entries-updated";
export const ACTIVE_CHANGED_EVENT = "qz:active-changed";
const COOKIE_DAYS = 365;
const LEGACY_FIELDS = ["host", "port", "user", "pass"] as const;

export type EntryType = "xtream" | "m3u" | "local-m3u" | "custom";

export interface Mirror {
  serverUrl: string;
  username: string;
  password: string;
}

export interface PlaylistEntry {
  _id: string;
  title: string;
  type: EntryType | string;
  addedAt: number;
  lastUsedAt?: number;
  epgUrl?: string;
  additionalEpgUrls?: string[];
  disableProviderEpg?: boolean;
  serverUrl?: string;
  username?: string;
  password?: string;
  mirrors?: Mirror[];
  liveContainer?: string;
  playbackUrl?: string;
  url?: string;
  sourceName?: string;
  content?: string;
  [k: string]: unknown;
}

export interface PlaylistDocument {
  entries: PlaylistEntry[];
  selectedId: string;
}

/** The secret fields of one entry, kept under "qz_entry:<id>". */
interface EntrySecrets {
  username?: string;
  password?: string;
  mirrors?: { username: string; password: string }[];
}

export function entrySecretName(id: string): string {
  return `qz_entry:${id}`;
}

function fire(name: string, detail?: unknown): void {
  if (typeof document === "undefined") return;
  document.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

export function announceEntriesUpdated(): void {
  fire(ENTRIES_UPDATED_EVENT);
}

export function announceActiveChanged(entry: PlaylistEntry | null): void {
  fire(ACTIVE_CHANGED_EVENT, entry);
}

export function newEntryId(): string {
  return randomUuid();
}

/** The operator's server: the endpoint table's "edge". */
export function panelServerUrl(): string {
  return getEndpoint("edge");
}

// ---------------------------------------------------------------------------------------------
// Cleaning

/** Only http(s) mirrors with a user name and a password, no duplicates, three fields each. */
export function cleanMirrors(list: unknown): Mirror[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: Mirror[] = [];
  for (const m of list) {
    if (!isObj(m)) continue;
    const serverUrl = stripTrailingSlashes(typeof m.serverUrl === "string" ? m.serverUrl.trim() : "");
    const username = typeof m.username === "string" ? m.username.trim() : "";
    const password = typeof m.password === "string" ? m.password : "";
    if (!/^https?:\/\//i.test(serverUrl) || !username || !password) continue;
    const key = JSON.stringify([serverUrl, username, password]);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ serverUrl, username, password });
  }
  return out;
}

export function cleanEpgUrls(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.filter((x): x is string => typeof x === "string").map((x) => x.trim()).filter(Boolean);
}

// ---------------------------------------------------------------------------------------------
// Secrets split and merge

function splitSecrets(entry: PlaylistEntry): { stored: PlaylistEntry; secrets: EntrySecrets | null } {
  const { username, password, mirrors, ...rest } = entry;
  const stored: PlaylistEntry = { ...rest } as PlaylistEntry;
  const secrets: EntrySecrets = {};
  let any = false;
  if (typeof username === "string") {
    secrets.username = username;
    any = true;
  }
  if (typeof password === "string") {
    secrets.password = password;
    any = true;
  }
  if (Array.isArray(mirrors)) {
    stored.mirrors = mirrors.map((m) => ({ serverUrl: m.serverUrl }) as Mirror);
    secrets.mirrors = mirrors.map((m) => ({ username: m.username, password: m.password }));
    any = true;
  }
  return { stored, secrets: any ? secrets : null };
}

function mergeSecrets(stored: PlaylistEntry): PlaylistEntry {
  const s = getSecretJson<EntrySecrets>(entrySecretName(stored._id));
  const out: PlaylistEntry = { ...stored };
  if (isObj(s)) {
    if (typeof s.username === "string") out.username = s.username;
    if (typeof s.password === "string") out.password = s.password;
  }
  if (Array.isArray(stored.mirrors)) {
    const secretMirrors = isObj(s) && Array.isArray(s.mirrors) ? s.mirrors : [];
    out.mirrors = stored.mirrors.map((m, i) => ({
      serverUrl: isObj(m) && typeof m.serverUrl === "string" ? m.serverUrl : "",
      username: typeof secretMirrors[i]?.username === "string" ? secretMirrors[i].username : "",
      password: typeof secretMirrors[i]?.password === "string" ? secretMirrors[i].password : "",
    }));
  }
  return out;
}

/** True when a stored entry still carries a field that belongs in the secret store. */
function holdsSecrets(raw: Record<string, unknown>): boolean {
  if ("username" in raw || "password" in raw) return true;
  return Array.isArray(raw.mirrors) && raw.mirrors.some((m) => isObj(m) && ("username" in m || "password" in m));
}

// ---------------------------------------------------------------------------------------------
// The three places

let storePromise: Promise<Store | null> | null = null;

export function openStore(): Promise<Store | null> {
  if (!isShellApp()) return Promise.resolve(null);
  if (!storePromise) {
    storePromise = Store.load(STORE_FILE).catch((e) => {
      logger.error("[qz:creds] plugin-store unavailable, falling back to localStorage:", e);
      storePromise = null;
      return null;
    });
  }
  return storePromise;
}

function writeCookie(name: string, value: string): void {
  document.cookie = `${name}=${encodeURIComponent(value)}; path=/; max-age=${COOKIE_DAYS * 86400}; SameSite=Lax`;
}

export function expireCookie(name: string): void {
  document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
}

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// State

let doc: PlaylistDocument = { entries: [], selectedId: "" };
let loadPromise: Promise<PlaylistDocument> | null = null;
let loaded = false;

function emptyDoc(): PlaylistDocument {
  return { entries: [], selectedId: "" };
}

/** Writes the document: secrets to the secret store, the rest to the three places. */
export async function saveDocument(next: PlaylistDocument): Promise<{ secretsKept: boolean }> {
  const storedEntries: PlaylistEntry[] = [];
  let secretsKept = true;
  for (const e of next.entries) {
    const { stored, secrets } = splitSecrets(e);
    storedEntries.push(stored);
    if (secrets && !(await setSecretJson(entrySecretName(e._id), secrets))) secretsKept = false;
  }
  const plain: PlaylistDocument = { entries: storedEntries, selectedId: next.selectedId };
  const store = await openStore();
  if (store) {
    try {
      await store.set(PLAYLISTS_KEY, plain);
      await store.save();
    } catch (e) {
      logger.error("[qz:creds] plugin-store write failed:", e);
    }
  }
  try {
    const json = JSON.stringify(plain);
    localStorage.setItem(PLAYLISTS_KEY, json);
    writeCookie(PLAYLISTS_KEY, json);
  } catch (e) {
    logger.error("[qz:creds] localStorage/cookie write failed:", e);
  }
  doc = { entries: next.entries.map((e) => ({ ...e })), selectedId: next.selectedId };
  loaded = true;
  return { secretsKept };
}

function parseDoc(text: string | null): { value: Record<string, unknown> | null; bad: boolean } {
  if (text === null || text === "") return { value: null, bad: false };
  try {
    const v = JSON.parse(text);
    return { value: isObj(v) ? v : null, bad: false };
  } catch {
    return { value: null, bad: true };
  }
}

async function readStoredDocument(): Promise<Record<string, unknown> | null> {
  const local = readLocal(PLAYLISTS_KEY);
  const text = local !== null ? local : readCookie(PLAYLISTS_KEY);
  const parsed = parseDoc(text);
  if (parsed.bad) logger.warn("[qz:creds] stored entries blob is unparseable:", "ignored");
  if (parsed.value) return parsed.value;
  const store = await openStore();
  if (!store) return null;
  try {
    const v = await store.get(PLAYLISTS_KEY);
    return isObj(v) ? v : null;
  } catch (e) {
    logger.error("[qz:creds] plugin-store read failed:", e);
    return null;
  }
}

async function adoptStored(raw: Record<string, unknown>): Promise<PlaylistDocument> {
  const rawEntries = (raw.entries as unknown[]).filter(isObj);
  let dirty = false;
  // Older versions kept the secrets in the stored copy: move them out.
  const entries: PlaylistEntry[] = [];
  for (const r of rawEntries) {
    const e = { ...r } as PlaylistEntry;
    if (typeof e._id !== "string" || !e._id) {
      e._id = newEntryId();
      dirty = true;
    }
    if (holdsSecrets(r)) {
      dirty = true;
      const mirrors = Array.isArray(r.mirrors)
        ? r.mirrors.filter(isObj).map((m) => ({
            serverUrl: typeof m.serverUrl === "string" ? m.serverUrl : "",
            username: typeof m.username === "string" ? m.username : "",
            password: typeof m.password === "string" ? m.password : "",
          }))
        : undefined;
      const merged = mergeSecrets({ ...e, mirrors: undefined } as PlaylistEntry);
      if (typeof r.username === "string") merged.username = r.username;
      if (typeof r.password === "string") merged.password = r.password;
      if (mirrors) merged.mirrors = mirrors;
      entries.push(merged);
    } else {
      entries.push(mergeSecrets(e));
    }
  }
  const selectedId = typeof raw.selectedId === "string" ? raw.selectedId : "";
  // The operator's account always points at the operator's current server.
  const panel = panelServerUrl();
  if (panel) {
    for (const e of entries) {
      if (e.type === "xtream" && typeof e.serverUrl === "string" && e.serverUrl && e.serverUrl !== panel) {
        e.serverUrl = panel;
        dirty = true;
      }
    }
  }
  const next = { entries, selectedId };
  if (dirty) {
    try {
      await saveDocument(next);
    } catch {
      /* kept in memory; the next save writes it */
    }
  }
  return next;
}

// Single-server settings of older versions ("host", "port", "user", "pass").
async function readLegacyFields(): Promise<Record<string, string>> {
  if (isShellApp()) {
    const store = await openStore();
    if (store) {
      try {
        const out: Record<string, string> = {};
        for (const f of LEGACY_FIELDS) {
          const v = await store.get(f);
          out[f] = typeof v === "string" ? v : v === undefined || v === null ? "" : String(v);
        }
        return out;
      } catch (e) {
        logger.warn("[qz:creds] plugin-store legacy read failed:", e);
      }
    }
  }
  const out: Record<string, string> = {};
  for (const f of LEGACY_FIELDS) out[f] = readLocal(`qz_${f}`) ?? readCookie(`qz_${f}`) ?? "";
  return out;
}

async function removeLegacyFields(): Promise<void> {
  try {
    const store = await openStore();
    if (store) {
      for (const f of LEGACY_FIELDS) await store.delete(f);
      await store.save();
    }
    for (const f of LEGACY_FIELDS) {
      localStorage.removeItem(`qz_${f}`);
      expireCookie(`qz_${f}`);
    }
  } catch (e) {
    logger.warn("[qz:creds] legacy key cleanup failed:", e);
  }
}

/** The one entry older settings describe, or null. */
export function legacyEntry(fields: Record<string, string>, now: number = Date.now()): PlaylistEntry | null {
  const host = (fields.host ?? "").trim();
  if (!host) return null;
  const user = fields.user ?? "";
  const pass = fields.pass ?? "";
  let parsed: URL | null = null;
  try {
    parsed = new URL(host);
  } catch (e) {
    logger.warn("[qz:creds] legacy host migration: URL parse failed:", e);
  }
  if (
    parsed &&
    (parsed.protocol === "http:" || parsed.protocol === "https:") &&
    /\.m3u8?$/.test(parsed.pathname.toLowerCase()) &&
    !user &&
    !pass
  ) {
    return { _id: newEntryId(), addedAt: now, type: "m3u", title: parsed.hostname, url: parsed.href };
  }
  const serverUrl = stripTrailingSlashes(fmtBase(host, fields.port ?? ""));
  let title = "Migrated playlist";
  try {
    title = new URL(serverUrl).hostname || title;
  } catch {
    /* keep the default title */
  }
  return { _id: newEntryId(), addedAt: now, type: "xtream", serverUrl, title, username: user, password: pass };
}

async function migrateLegacy(): Promise<PlaylistDocument> {
  const entry = legacyEntry(await readLegacyFields());
  if (!entry) return emptyDoc();
  const next = { entries: [entry], selectedId: entry._id };
  await saveDocument(next);
  await removeLegacyFields();
  return next;
}

// Portal tokens that older versions left in local storage move to the secret store once.
async function moveLegacyTokens(): Promise<void> {
  for (const key of [PANEL_SESSION_KEY, PANEL_PLAYBACK_KEY]) {
    const v = readLocal(key);
    if (v === null) continue;
    if (await setSecret(key, v)) {
      try {
        localStorage.removeItem(key);
      } catch {
        /* ignored */
      }
    }
  }
}

async function loadSecrets(): Promise<void> {
  try {
    await loadSecretStore();
  } catch {
    /* logged by the secret store; entries load without their secrets */
  }
}

async function load(): Promise<PlaylistDocument> {
  const raw = await readStoredDocument();
  const hasDoc = !!raw && Array.isArray(raw.entries);
  // Secrets exist only beside an account: a device without one never wakes the credential store
  // (which may ask the user to unlock it).
  if ((hasDoc && (raw!.entries as unknown[]).length > 0) || readLocal(PANEL_SESSION_KEY) !== null) await loadSecrets();
  const next = hasDoc ? await adoptStored(raw!) : await migrateLegacy();
  await moveLegacyTokens();
  doc = next;
  loaded = true;
  return doc;
}

/**
 * Loads the document once per page (a failed load is forgotten so the next call tries again) and
 * answers the current one.
 */
export function loadDocument(): Promise<PlaylistDocument> {
  if (!loadPromise) {
    loadPromise = load().catch((e) => {
      loadPromise = null;
      logger.error("[qz:creds] playlist load failed:", e);
      return emptyDoc();
    });
  }
  return loadPromise.then(() => doc);
}

export function isDocumentLoaded(): boolean {
  return loaded;
}

/** The loaded document (empty before the first load). */
export function currentDocument(): PlaylistDocument {
  return doc;
}

export function getEntriesSync(): PlaylistEntry[] {
  return doc.entries;
}

export function getActiveEntrySync(): PlaylistEntry | null {
  return doc.entries.find((e) => e._id === doc.selectedId) ?? null;
}

export function findEntrySync(id: string | null | undefined): PlaylistEntry | null {
  if (!id) return null;
  return doc.entries.find((e) => e._id === id) ?? null;
}

/** Drops an entry's secrets from the secret store. */
export function deleteEntrySecrets(id: string): Promise<boolean> {
  return deleteSecret(entrySecretName(id));
}

/** Forgets the loaded document (after sign-out). */
export function forgetDocument(): void {
  doc = emptyDoc();
  loadPromise = null;
  loaded = false;
  storePromise = null;
}

/** Test hook. */
export function __resetPlaylistDocForTests(): void {
  forgetDocument();
}
