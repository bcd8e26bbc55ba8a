// Synchronisation of the operator account's profiles with the portal: the move of the device's
// profiles to the portal, each profile's state (preferences and two settings) and its viewing
// progress, pushed after changes and pulled at page start.
import { logger } from "../core/logger";
import { wire } from "../core/registry";
import {
  copyProfileScopedKeys,
  getActiveProfileId,
  profileProgressKey,
  profileScopedKey,
  profileSyncedKey,
  removeProfileScopedKeys,
  setActiveProfileId,
} from "../core/profile";
import { PROFILE_SETTINGS_CHANGED_EVENT } from "../settings/settings";
import { deleteProfilePrefs, ensurePrefsLoaded, exportPrefsDoc, flushPrefs, importPrefsDoc, setPrefsPersistListener } from "../settings/prefs";
import { panelApi, type PanelError } from "../portal/api";
import { getActiveEntrySync, loadDocument } from "../accounts/playlist-doc";
import { isPanelEntry } from "../portal/endpoints";
import {
  PROFILES_MODE_KEY,
  PROFILES_PROBE_KEY,
  clearProfileChosen,
  profileEnv,
  readDeviceList,
  setOfflinePin,
  takePortalList,
  type PortalProfile,
} from "./profiles";
import { isObj } from "../core/values";

export const PROBE_INTERVAL_MS = 21_600_000;
export const STATE_PUSH_DELAY_MS = 2_500;
export const STATE_PUSH_BACKGROUND_DELAY_MS = 60_000;
export const PROGRESS_PUSH_DELAY_MS = 60_000;
export const PROGRESS_PUSH_SOON_MS = 2_000;
export const PROGRESS_BATCH = 50;

const SETTING_KEYS = { subtitleLang: "qz_subtitle_lang_v2", videoQuality: "qz_video_quality" } as const;
const CHANGE_EVENTS = ["qz:active-changed", "qz:progress-changed", "qz:watchlist-changed", "qz:favorites-changed", "qz:recents-changed"];

// Clock and timers, replaceable by tests.
export const syncTiming = {
  now: (): number => Date.now(),
  setTimeout: (fn: () => void, ms: number): unknown => setTimeout(fn, ms),
  clearTimeout: (h: unknown): void => clearTimeout(h as ReturnType<typeof setTimeout>),
};

type Obj = Record<string, unknown>;
function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeLocal(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    /* storage unavailable */
  }
}

function describe(e: unknown): string {
  const pe = e as PanelError;
  return pe?.code ?? (e instanceof Error ? e.message : String(e));
}

// ---------------------------------------------------------------------------------------------
// One push at a time; a push asked for during a push runs after it.

class PushQueue {
  private timer: unknown = null;
  private deadline = 0;
  private running: Promise<void> | null = null;
  private again = false;
  owed = false;

  constructor(private readonly run: () => Promise<void>) {}

  get pending(): boolean {
    return this.timer !== null;
  }

  /** Schedules a push; an earlier pending deadline is kept. */
  schedule(delay: number, replace = false): void {
    const at = syncTiming.now() + delay;
    if (this.timer !== null) {
      if (!replace && this.deadline <= at) return;
      syncTiming.clearTimeout(this.timer);
    }
    this.deadline = at;
    this.timer = syncTiming.setTimeout(() => {
      this.timer = null;
      void this.now();
    }, delay);
  }

  /** Runs the push at once (after the running one). */
  now(): Promise<void> {
    if (this.timer !== null) {
      syncTiming.clearTimeout(this.timer);
      this.timer = null;
    }
    this.owed = false;
    if (this.running) {
      this.again = true;
      return this.running;
    }
    this.running = (async () => {
      try {
        do {
          this.again = false;
          await this.run();
        } while (this.again);
      } finally {
        this.running = null;
      }
    })();
    return this.running;
  }

  /** The running push, or nothing. */
  wait(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  reset(): void {
    if (this.timer !== null) syncTiming.clearTimeout(this.timer);
    this.timer = null;
    this.running = null;
    this.again = false;
    this.owed = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Page state

let pageProfileId: string | null = null;
let syncOn = false;
let progressSupported = true;
let initPromise: Promise<void> | null = null;
const stateQueue = new PushQueue(() => pushState());
const progressQueue = new PushQueue(() => pushProgress());

function active(): boolean {
  return (
    syncOn &&
    readLocal(PROFILES_MODE_KEY) === "remote" &&
    pageProfileId !== null &&
    getActiveProfileId() === pageProfileId
  );
}

function selectedPlaylistId(): string | null {
  return getActiveEntrySync()?._id ?? null;
}

const statePath = (id: string) => `/profiles/${encodeURIComponent(id)}/state`;
const progressPath = (id: string) => `/profiles/${encodeURIComponent(id)}/progress`;

function json(method: string, body: unknown) {
  return { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
}

// ---------------------------------------------------------------------------------------------
// State

function settingsOf(profileId: string): Obj {
  const out: Obj = {};
  for (const [name, key] of Object.entries(SETTING_KEYS)) {
    const v = readLocal(profileScopedKey(key, profileId));
    if (v !== null && v !== "") out[name] = v;
  }
  return out;
}

/** The state of the active profile: the selected playlist's preferences and two settings. */
export function currentState(): { prefs: unknown; settings: Obj } {
  const playlistId = selectedPlaylistId();
  const prefs = playlistId ? exportPrefsDoc()[playlistId] ?? null : null;
  return { prefs, settings: settingsOf(getActiveProfileId()) };
}

/** The state of any profile, read from its stored preferences (used when moving to the portal). */
function storedStateOf(profileId: string): { prefs: unknown; settings: Obj } {
  const playlistId = selectedPlaylistId();
  let prefs: unknown = null;
  try {
    const doc = JSON.parse(readLocal(profileScopedKey("qz_prefs", profileId)) ?? "null");
    if (playlistId && isObj(doc) && isObj(doc[playlistId])) prefs = doc[playlistId];
  } catch {
    /* no stored preferences */
  }
  return { prefs, settings: settingsOf(profileId) };
}

async function applyState(state: unknown): Promise<void> {
  const s = isObj(state) ? state : {};
  const playlistId = selectedPlaylistId();
  if (playlistId) {
    const doc = exportPrefsDoc();
    if (isObj(s.prefs)) doc[playlistId] = s.prefs as Record<string, unknown>;
    else delete doc[playlistId];
    await importPrefsDoc(doc);
  }
  if (isObj(s.settings)) {
    for (const [name, key] of Object.entries(SETTING_KEYS)) {
      const v = s.settings[name];
      if (typeof v === "string" && v) writeLocal(profileScopedKey(key), v);
    }
  }
  for (const name of CHANGE_EVENTS) document.dispatchEvent(new CustomEvent(name));
}

async function pullState(id: string): Promise<void> {
  const r = await panelApi<{ state?: unknown; updatedAt?: string | null }>(statePath(id));
  if (r === null) throw new Error("panel: no session");
  if (!r.updatedAt) {
    syncOn = true;
    await stateQueue.now();
    return;
  }
  if (r.updatedAt !== readLocal(profileSyncedKey(id))) {
    await applyState(r.state);
    writeLocal(profileSyncedKey(id), r.updatedAt);
  }
  syncOn = true;
}

async function putState(id: string, state: unknown, base: string | null): Promise<string | null> {
  const r = await panelApi<{ updatedAt?: string }>(statePath(id), json("PUT", { state, baseUpdatedAt: base }));
  return r?.updatedAt ?? null;
}

async function pushState(): Promise<void> {
  if (!active()) return;
  const id = pageProfileId!;
  const state = currentState();
  try {
    let updatedAt: string | null;
    try {
      updatedAt = await putState(id, state, readLocal(profileSyncedKey(id)));
    } catch (e) {
      if ((e as PanelError)?.code !== "STATE_CONFLICT") throw e;
      const body = (e as PanelError).body;
      const current = isObj(body) && isObj(body.current) ? body.current : {};
      const serverAt = typeof current.updatedAt === "string" ? current.updatedAt : null;
      updatedAt = await putState(id, state, serverAt);
    }
    if (updatedAt) writeLocal(profileSyncedKey(id), updatedAt);
  } catch (e) {
    logger.warn("[qz:profiles] state upload failed:", describe(e));
  }
}

// ---------------------------------------------------------------------------------------------
// Progress

interface ProgressMarker {
  sentAt?: number;
  since?: string;
}

function readMarker(id: string): ProgressMarker {
  try {
    const v = JSON.parse(readLocal(profileProgressKey(id)) ?? "{}");
    return isObj(v) ? (v as ProgressMarker) : {};
  } catch {
    return {};
  }
}

function writeMarker(id: string, m: ProgressMarker): void {
  writeLocal(profileProgressKey(id), JSON.stringify(m));
}

function progressUnsupported(e: unknown): boolean {
  const pe = e as PanelError;
  return pe?.status === 405 || (pe?.status === 404 && pe.code !== "PROFILE_NOT_FOUND");
}

const asId = (k: unknown) => (typeof k === "string" && /^\d+$/.test(k) ? Number(k) : k);

/** Progress records newer than `sentAt`, as the portal's items. */
export function progressItems(prefs: unknown, sentAt: number): { items: Obj[]; newest: number } {
  const items: Obj[] = [];
  let newest = sentAt;
  const p = isObj(prefs) ? prefs : {};
  for (const [field, kind] of [["progVod", "movie"], ["progEpisode", "episode"]] as const) {
    const records = isObj(p[field]) ? (p[field] as Obj) : {};
    for (const [key, rec] of Object.entries(records)) {
      if (!isObj(rec)) continue;
      const at = Number(rec.updatedAt);
      if (!Number.isFinite(at) || at <= sentAt) continue;
      const item: Obj = { kind, id: asId(key) };
      if (kind === "episode" && rec.seriesId !== undefined && rec.seriesId !== null) item.seriesId = asId(String(rec.seriesId));
      item.position = Math.round(Number(rec.position) || 0);
      item.duration = Number.isFinite(Number(rec.duration)) && rec.duration !== null ? Math.round(Number(rec.duration)) : null;
      item.completed = rec.completed === true;
      item.updatedAt = new Date(at).toISOString();
      items.push(item);
      if (at > newest) newest = at;
    }
  }
  return { items, newest };
}

async function pushProgress(): Promise<void> {
  if (!active() || !progressSupported) return;
  const id = pageProfileId!;
  const playlistId = selectedPlaylistId();
  if (!playlistId) return;
  const marker = readMarker(id);
  const { items, newest } = progressItems(exportPrefsDoc()[playlistId], marker.sentAt ?? 0);
  if (!items.length) return;
  try {
    for (let i = 0; i < items.length; i += PROGRESS_BATCH) {
      await panelApi(progressPath(id), json("PATCH", { items: items.slice(i, i + PROGRESS_BATCH) }));
    }
    writeMarker(id, { ...readMarker(id), sentAt: newest });
  } catch (e) {
    if (progressUnsupported(e)) progressSupported = false;
    else logger.warn("[qz:profiles] progress upload failed:", describe(e));
  }
}

/** Merges pulled items into a playlist's preferences; true when something changed. */
export function mergeProgress(prefs: Obj, items: unknown[], firstPull: boolean): boolean {
  let changed = false;
  for (const it of items) {
    if (!isObj(it) || (it.kind !== "movie" && it.kind !== "episode")) continue;
    const at = Date.parse(String(it.updatedAt));
    if (!Number.isFinite(at) || it.id === undefined || it.id === null) continue;
    const field = it.kind === "movie" ? "progVod" : "progEpisode";
    const records = isObj(prefs[field]) ? (prefs[field] as Obj) : (prefs[field] = {} as Obj);
    const key = String(it.id);
    const local = isObj(records[key]) ? (records[key] as Obj) : null;
    if (local && Number(local.updatedAt) >= at) continue;
    if (!local && firstPull) continue;
    const prev = local ?? {};
    const duration = typeof it.duration === "number" ? it.duration : typeof prev.duration === "number" ? prev.duration : 0;
    records[key] = {
      ...prev,
      ...(it.seriesId !== undefined && it.seriesId !== null ? { seriesId: it.seriesId } : {}),
      position: typeof it.position === "number" ? it.position : 0,
      duration,
      completed: it.completed === true,
      updatedAt: at,
    };
    changed = true;
  }
  return changed;
}

async function pullProgress(id: string): Promise<void> {
  if (!progressSupported) return;
  let marker = readMarker(id);
  if (marker.sentAt === undefined) {
    marker = { ...marker, sentAt: syncTiming.now() };
    writeMarker(id, marker);
  }
  const since = marker.since;
  let r: { items?: unknown[]; serverTime?: string } | null;
  try {
    r = await panelApi(progressPath(id) + (since ? `?since=${encodeURIComponent(since)}` : ""));
  } catch (e) {
    if (progressUnsupported(e)) progressSupported = false;
    else logger.warn("[qz:profiles] progress pull failed:", describe(e));
    return;
  }
  if (!r) return;
  const playlistId = selectedPlaylistId();
  if (playlistId && Array.isArray(r.items)) {
    const doc = exportPrefsDoc();
    const prefs = (isObj(doc[playlistId]) ? doc[playlistId] : {}) as Obj;
    if (mergeProgress(prefs, r.items, !since)) {
      doc[playlistId] = prefs;
      await importPrefsDoc(doc);
      document.dispatchEvent(new CustomEvent("qz:progress-changed"));
    }
  }
  if (r.serverTime) writeMarker(id, { ...readMarker(id), since: r.serverTime });
}

// ---------------------------------------------------------------------------------------------
// Moving the device's profiles to the portal

function randomPin(): string {
  const n = crypto.getRandomValues(new Uint32Array(1))[0] % 10000;
  return String(n).padStart(4, "0");
}

/** Moves the device's profiles to the portal (or takes the portal's); reloads on success. */
export async function moveToPortalProfiles(): Promise<boolean> {
  let list: PortalProfile[] | null;
  try {
    list = await panelApi<PortalProfile[]>("/profiles");
  } catch (e) {
    if ((e as PanelError)?.status === 404) writeLocal(PROFILES_PROBE_KEY, String(syncTiming.now()));
    return false;
  }
  if (!Array.isArray(list)) return false;
  const activeId = getActiveProfileId();
  let replacedActive: string | null = null;
  if (list.length === 0) {
    try {
      await flushPrefs();
    } catch {
      /* ignored */
    }
    for (const p of readDeviceList()) {
      const temp = p.pin ? randomPin() : null;
      const created = await panelApi<PortalProfile>(
        "/profiles",
        json("POST", { name: p.name, avatarId: p.avatar, isKids: p.isKids, ...(temp ? { pin: temp } : {}) }),
      );
      if (!created || typeof created.id !== "string") return false;
      if (p.pin && temp) await setOfflinePin(created.id, p.pin, temp);
      copyProfileScopedKeys(p.id, created.id);
      const updatedAt = await putState(created.id, storedStateOf(p.id), null);
      if (updatedAt) writeLocal(profileSyncedKey(created.id), updatedAt);
      if (p.id === activeId) replacedActive = created.id;
    }
    list = await panelApi<PortalProfile[]>("/profiles");
    if (!Array.isArray(list)) return false;
  }
  const records = await takePortalList(list);
  writeLocal(PROFILES_MODE_KEY, "remote");
  const next = records.find((r) => r.id === replacedActive) ?? records[0];
  if (next) setActiveProfileId(next.id);
  logger.info(`[qz:profiles] moved to panel profiles (${records.length})`);
  profileEnv.reload();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Start and flush

function onPersist(flags: { background: boolean; progressOnly: boolean }): void {
  if (flags.progressOnly && progressSupported) stateQueue.owed = true;
  else stateQueue.schedule(flags.background ? STATE_PUSH_BACKGROUND_DELAY_MS : STATE_PUSH_DELAY_MS);
  if (!progressQueue.pending) progressQueue.schedule(PROGRESS_PUSH_DELAY_MS);
}

let listenersInstalled = false;

function installListeners(): void {
  if (listenersInstalled) return;
  listenersInstalled = true;
  setPrefsPersistListener(onPersist);
  document.addEventListener(PROFILE_SETTINGS_CHANGED_EVENT, () => stateQueue.schedule(STATE_PUSH_DELAY_MS));
  window.addEventListener("pagehide", () => void flushProfileSync());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") void flushProfileSync();
  });
}

async function start(): Promise<void> {
  await loadDocument();
  if (!isPanelEntry(getActiveEntrySync())) return;
  if (readLocal(PROFILES_MODE_KEY) !== "remote") {
    const probedAt = Number(readLocal(PROFILES_PROBE_KEY));
    if (Number.isFinite(probedAt) && probedAt > 0 && syncTiming.now() - probedAt < PROBE_INTERVAL_MS) return;
    await moveToPortalProfiles();
    return;
  }
  pageProfileId = getActiveProfileId();
  await ensurePrefsLoaded();
  installListeners();
  const list = await panelApi<PortalProfile[]>("/profiles");
  if (list === null) throw new Error("panel: no session");
  const records = await takePortalList(list);
  if (!records.some((r) => r.id === pageProfileId)) {
    const gone = pageProfileId;
    try {
      await flushPrefs();
    } catch {
      /* ignored */
    }
    await deleteProfilePrefs(gone);
    removeProfileScopedKeys(gone);
    if (records[0]) setActiveProfileId(records[0].id);
    clearProfileChosen();
    profileEnv.reload();
    return;
  }
  await pullState(pageProfileId);
  await pullProgress(pageProfileId);
}

/** Starts the synchronisation of the page (once); failures are logged. */
export function initProfileSync(): Promise<void> {
  if (!initPromise) {
    initPromise = start().catch((e) => {
      logger.warn("[qz:profiles] sync unavailable:", describe(e));
    });
  }
  return initPromise;
}

/** Pushes a pending or owed state and pending progress now (or waits for running pushes). */
export async function flushProfileSync(): Promise<void> {
  const state = stateQueue.pending || stateQueue.owed ? stateQueue.now() : stateQueue.wait();
  const progress = progressQueue.pending ? progressQueue.now() : progressQueue.wait();
  await Promise.all([state, progress]);
}

export function pushProgressSoon(): void {
  progressQueue.schedule(PROGRESS_PUSH_SOON_MS, true);
}

// Sign-out and a profile switch push what is owed first.
wire({ flushProfileSync });

/** Test hook. */
export function __resetProfileSyncForTests(): void {
  stateQueue.reset();
  progressQueue.reset();
  pageProfileId = null;
  syncOn = false;
  progressSupported = true;
  initPromise = null;
}

/** Test hook: start as if the page had loaded with this profile, without the listeners. */
export function __startForTests(profileId: string): void {
  pageProfileId = profileId;
  syncOn = true;
}

export { pullState as __pullStateForTests, pushState as __pushStateForTests, pullProgress as __pullProgressForTests };
