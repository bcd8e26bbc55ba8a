// Profiles of the household: on the device, or (for the operator's account, once synchronised) on
// the portal with a copy and offline PIN records kept here. PINs, kids lock, switching.
import { logger } from "../core/logger";
import { wiring } from "../core/registry";
import { reloadPage } from "../core/reload";
import {
  DEFAULT_PROFILE_ID,
  PROFILE_ID_PATTERN,
  PROFILES_STORAGE_KEY,
  getActiveProfileId,
  isKidsProfileActive,
  removeProfileScopedKeys,
  setActiveProfileId,
} from "../core/profile";
import { deleteProfilePrefs, flushPrefs } from "../settings/prefs";
import { t } from "../i18n";
import { panelApi, type PanelError } from "../portal/api";
import { getActiveEntrySync, loadDocument } from "../accounts/playlist-doc";
import { deleteSecret, getSecret, setSecret } from "../accounts/secret-store";
import { AVATAR_IDS, isAvatarId } from "./avatars";
import {
  PIN_MAX_TRIES,
  PIN_PATTERN,
  addWrongTry,
  clearLockout,
  getLockout,
  hashPin,
  makePinRecord,
  randomBase36,
  type PinRecord,
} from "./pin";
import { isObj } from "../core/values";
import { withLimit } from "../core/async";

export { AVATAR_IDS, avatarUrl } from "./avatars";

export const PROFILES_CHANGED_EVENT = "qz:profiles-changed";
export const OPEN_PROFILES_EVENT = "qz:open-profiles";
export const PROFILES_MODE_KEY = "qz_profiles_mode";
export const PROFILES_PROBE_KEY = "qz_profiles_probe_at";
export const OFFLINE_PINS_KEY = "qz_profile_pins";
export const PROFILE_CHOSEN_KEY = "qz_profile_chosen";
export const MAX_PROFILES = 5;
export const NAME_MAX = 20;
export const SWITCH_FLUSH_LIMIT_MS = 3_000;

export type ProfileErrorCode =
  | "pin-wrong"
  | "pin-locked-out"
  | "code-wrong"
  | "too-many"
  | "not-found"
  | "no-pin"
  | "name-required"
  | "pin-invalid"
  | "pin-offline"
  | "kids-locked"
  | "kids-exit"
  | "last-profile";

export class ProfileError extends Error {
  readonly code: ProfileErrorCode;
  triesLeft?: number;
  until?: number;

  constructor(code: ProfileErrorCode, extra: { triesLeft?: number; until?: number } = {}) {
    super(`profile: ${code}`);
    this.name = "ProfileError";
    this.code = code;
    if (extra.triesLeft !== undefined) this.triesLeft = extra.triesLeft;
    if (extra.until !== undefined) this.until = extra.until;
  }
}

export interface ProfileRecord {
  id: string;
  name: string;
  avatar: string;
  isKids: boolean;
  pin: PinRecord | null;
  hasPin?: boolean;
}

export interface ProfileView {
  id: string;
  name: string;
  avatar: string;
  isKids: boolean;
  hasPin: boolean;
}

export interface PortalProfile {
  id: string;
  name: string;
  avatarId: string;
  isKids: boolean;
  hasPin: boolean;
}

interface OfflinePin extends PinRecord {}

// Reload, clock and device kind, replaceable by tests.
export const profileEnv = {
  now: (): number => Date.now(),
  reload: (): void => reloadPage(),
};

function fire(name: string, detail?: unknown): void {
  if (typeof document === "undefined") return;
  document.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

function readJson(key: string): unknown {
  try {
    const raw = localStorage.getItem(key);
    return raw === null ? null : JSON.parse(raw);
  } catch {
    return null;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch (e) {
    logger.warn("[qz:profiles] storage write failed:", key, e);
  }
}

// ---------------------------------------------------------------------------------------------
// The device list

export function defaultProfile(): ProfileRecord {
  return { id: DEFAULT_PROFILE_ID, name: t("profiles.defaultName"), avatar: "avatar-01", isKids: false, pin: null };
}

function toRecord(v: unknown): ProfileRecord | null {
  if (!isObj(v) || typeof v.id !== "string" || !PROFILE_ID_PATTERN.test(v.id)) return null;
  const pin = isObj(v.pin) && typeof v.pin.salt === "string" && typeof v.pin.hash === "string" ? { salt: v.pin.salt, hash: v.pin.hash } : null;
  const rec: ProfileRecord = {
    id: v.id,
    name: typeof v.name === "string" ? v.name : "",
    avatar: typeof v.avatar === "string" ? v.avatar : "avatar-01",
    isKids: v.isKids === true,
    pin,
  };
  if (v.hasPin === true) rec.hasPin = true;
  return rec;
}

/** The stored list; an empty or unreadable one is the default profile alone. */
export function readDeviceList(): ProfileRecord[] {
  const doc = readJson(PROFILES_STORAGE_KEY);
  const list = isObj(doc) && Array.isArray(doc.profiles) ? doc.profiles.map(toRecord).filter((x): x is ProfileRecord => !!x) : [];
  return list.length ? list : [defaultProfile()];
}

export function writeDeviceList(list: ProfileRecord[]): void {
  writeJson(PROFILES_STORAGE_KEY, { profiles: list });
  fire(PROFILES_CHANGED_EVENT);
}

export function toView(r: ProfileRecord): ProfileView {
  return { id: r.id, name: r.name, avatar: r.avatar, isKids: r.isKids, hasPin: !!r.pin || r.hasPin === true };
}

export function isRemoteProfiles(): boolean {
  try {
    return localStorage.getItem(PROFILES_MODE_KEY) === "remote";
  } catch {
    return false;
  }
}

// Offline PIN records of portal profiles; the temporary portal PIN is a secret.
export function readOfflinePins(): Record<string, OfflinePin> {
  const v = readJson(OFFLINE_PINS_KEY);
  return isObj(v) ? (v as Record<string, OfflinePin>) : {};
}

function writeOfflinePins(all: Record<string, OfflinePin>): void {
  writeJson(OFFLINE_PINS_KEY, all);
}

export function tempPinSecretName(id: string): string {
  return `qz_profile_pin:${id}`;
}

export function getTempPin(id: string): string | null {
  const v = getSecret(tempPinSecretName(id));
  return v && PIN_PATTERN.test(v) ? v : null;
}

export async function setOfflinePin(id: string, record: PinRecord, temp?: string): Promise<void> {
  const all = readOfflinePins();
  all[id] = { salt: record.salt, hash: record.hash };
  writeOfflinePins(all);
  if (temp) await setSecret(tempPinSecretName(id), temp);
  else await deleteSecret(tempPinSecretName(id));
}

export async function dropOfflinePin(id: string): Promise<void> {
  const all = readOfflinePins();
  if (id in all) {
    delete all[id];
    writeOfflinePins(all);
  }
  if (getSecret(tempPinSecretName(id)) !== null) await deleteSecret(tempPinSecretName(id));
}

/** Adopts the portal's list: PIN records of profiles gone or without a PIN are dropped. */
export async function takePortalList(list: unknown): Promise<ProfileRecord[]> {
  const portal = (Array.isArray(list) ? list : []).filter(isObj);
  const records: ProfileRecord[] = [];
  for (const p of portal) {
    if (typeof p.id !== "string" || !PROFILE_ID_PATTERN.test(p.id)) continue;
    records.push({
      id: p.id,
      name: typeof p.name === "string" ? p.name : "",
      avatar: typeof p.avatarId === "string" ? p.avatarId : "avatar-01",
      isKids: p.isKids === true,
      pin: null,
      ...(p.hasPin === true ? { hasPin: true } : {}),
    });
  }
  const withPin = new Set(records.filter((r) => r.hasPin).map((r) => r.id));
  for (const id of Object.keys(readOfflinePins())) if (!withPin.has(id)) await dropOfflinePin(id);
  let stored = "";
  try {
    stored = localStorage.getItem(PROFILES_STORAGE_KEY) ?? "";
  } catch {
    /* unreadable counts as different */
  }
  if (JSON.stringify({ profiles: records }) !== stored) writeDeviceList(records);
  return records;
}

// ---------------------------------------------------------------------------------------------
// Portal errors

function codeOf(e: unknown): string | undefined {
  return (e as PanelError)?.code;
}

function bodyField(e: unknown, name: string): unknown {
  const body = (e as PanelError)?.body;
  return isObj(body) ? body[name] : undefined;
}

function numberOr(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

/** A portal failure turned into a profile error where the portal names one. */
export function profileErrorFrom(e: unknown): unknown {
  switch (codeOf(e)) {
    case "PIN_INCORRECT":
      return new ProfileError("pin-wrong", { triesLeft: numberOr(bodyField(e, "attemptsLeft"), 0) });
    case "PIN_REQUIRED":
      return new ProfileError("pin-wrong", { triesLeft: numberOr(bodyField(e, "attemptsLeft"), PIN_MAX_TRIES) });
    case "PIN_LOCKED":
    case "RESET_LOCKED":
      return new ProfileError("pin-locked-out", { until: profileEnv.now() + numberOr(bodyField(e, "retryAfterSeconds"), 300) * 1000 });
    case "ACCOUNT_CODE_INCORRECT":
      return new ProfileError("code-wrong", { triesLeft: numberOr(bodyField(e, "attemptsLeft"), 0) });
    case "PROFILE_LIMIT_REACHED":
      return new ProfileError("too-many");
    case "PROFILE_NOT_FOUND":
      return new ProfileError("not-found");
    case "PROFILE_HAS_NO_PIN":
      return new ProfileError("no-pin");
    default:
      return e;
  }
}

async function portal<T>(path: string, init: { method: string; body?: unknown; pin?: string | null } = { method: "GET" }): Promise<T | null> {
  const headers: Record<string, string> = {};
  if (init.body !== undefined) headers["Content-Type"] = "application/json";
  if (init.pin) headers["X-Profile-Pin"] = init.pin;
  try {
    return await panelApi<T>(path, {
      method: init.method,
      headers,
      ...(init.body !== undefined ? { body: JSON.stringify(init.body) } : {}),
    });
  } catch (e) {
    throw profileErrorFrom(e);
  }
}

const profilePath = (id: string, rest = "") => `/profiles/${encodeURIComponent(id)}${rest}`;

/** Fetches the portal's list and adopts it. */
export async function refreshPortalList(): Promise<ProfileRecord[]> {
  const list = await portal<unknown[]>("/profiles");
  if (list === null) throw new Error("panel: no session");
  return takePortalList(list);
}

// ---------------------------------------------------------------------------------------------
// Reading

export async function listProfiles(): Promise<ProfileView[]> {
  if (isRemoteProfiles()) {
    try {
      await refreshPortalList();
    } catch (e) {
      logger.warn("[qz:profiles] list refresh failed:", e);
    }
  }
  return listProfilesSync();
}

export function listProfilesSync(): ProfileView[] {
  return readDeviceList().map(toView);
}

export function getActiveProfile(): ProfileView {
  const list = readDeviceList();
  const id = getActiveProfileId();
  return toView(list.find((p) => p.id === id) ?? list[0]);
}

function findRecord(id: string): ProfileRecord {
  const r = readDeviceList().find((p) => p.id === id);
  if (!r) throw new ProfileError("not-found");
  return r;
}

// ---------------------------------------------------------------------------------------------
// Checks

export function cleanName(name: unknown): string {
  const n = typeof name === "string" ? name.replace(/\s+/g, " ").trim() : "";
  if (!n) throw new ProfileError("name-required");
  return n.slice(0, NAME_MAX);
}

function checkNewPin(pin: unknown): string {
  if (typeof pin !== "string" || !PIN_PATTERN.test(pin)) throw new ProfileError("pin-invalid");
  return pin;
}

function kidsLock(): void {
  if (isKidsProfileActive()) throw new ProfileError("kids-locked");
}

/** The PIN record the local check uses: the device record's, or the offline one of a portal profile. */
function localPinRecord(r: ProfileRecord): PinRecord | null {
  return r.pin ?? readOfflinePins()[r.id] ?? null;
}

/** Checks a PIN against a local record, counting wrong tries (five lock for five minutes). */
export async function checkPinLocally(id: string, record: PinRecord, pin: unknown): Promise<void> {
  const now = profileEnv.now();
  const lock = getLockout(id);
  if (lock && lock.until > now) throw new ProfileError("pin-locked-out", { until: lock.until });
  if (typeof pin === "string" && PIN_PATTERN.test(pin) && (await hashPin(record.salt, pin)) === record.hash) {
    clearLockout(id);
    return;
  }
  const next = addWrongTry(id, now);
  if (next.until > now) throw new ProfileError("pin-locked-out", { until: next.until });
  throw new ProfileError("pin-wrong", { triesLeft: PIN_MAX_TRIES - next.tries });
}

async function accountCode(): Promise<string> {
  await loadDocument();
  return getActiveEntrySync()?.password ?? "";
}

// ---------------------------------------------------------------------------------------------
// Changing

export interface NewProfile {
  name: string;
  avatar?: string;
  isKids?: boolean;
  pin?: string | null;
}

function newDeviceId(taken: Set<string>): string {
  for (;;) {
    const id = randomBase36(8);
    if (id !== DEFAULT_PROFILE_ID && !taken.has(id)) return id;
  }
}

export async function createProfile(input: NewProfile): Promise<ProfileView> {
  kidsLock();
  const list = readDeviceList();
  if (list.length >= MAX_PROFILES) throw new ProfileError("too-many");
  const name = cleanName(input.name);
  const avatar = isAvatarId(input.avatar) ? input.avatar! : AVATAR_IDS[list.length % AVATAR_IDS.length];
  const pin = input.pin ? checkNewPin(input.pin) : null;
  const isKids = input.isKids === true;
  if (isRemoteProfiles()) {
    const created = await portal<PortalProfile>("/profiles", {
      method: "POST",
      body: { name, avatarId: avatar, isKids, ...(pin ? { pin } : {}) },
    });
    if (!created || typeof created.id !== "string") throw new Error("panel: no session");
    if (pin) await setOfflinePin(created.id, await makePinRecord(pin));
    try {
      await refreshPortalList();
    } catch (e) {
      logger.warn("[qz:profiles] list refresh failed:", e);
    }
    return { id: created.id, name: created.name, avatar: created.avatarId, isKids: created.isKids, hasPin: created.hasPin };
  }
  const record: ProfileRecord = {
    id: newDeviceId(new Set(list.map((p) => p.id))),
    name,
    avatar,
    isKids,
    pin: pin ? await makePinRecord(pin) : null,
  };
  writeDeviceList([...list, record]);
  return toView(record);
}

export interface ProfileChanges {
  name?: string;
  avatar?: string;
  isKids?: boolean;
  /** A new PIN, or "" / null to remove it. */
  pin?: string | null;
}

/**
 * The PIN the portal gets for a change: the temporary portal PIN once the user's own PIN passed
 * here, else the PIN as entered.
 */
async function portalPinFor(r: ProfileRecord, currentPin: string | null | undefined): Promise<{ pin: string | null; usedTemp: boolean }> {
  const temp = getTempPin(r.id);
  const offline = readOfflinePins()[r.id];
  if (temp && offline) {
    await checkPinLocally(r.id, offline, currentPin);
    return { pin: temp, usedTemp: true };
  }
  return { pin: currentPin ?? null, usedTemp: false };
}

export async function updateProfile(id: string, changes: ProfileChanges, currentPin?: string | null): Promise<ProfileView> {
  kidsLock();
  const r = findRecord(id);
  const name = changes.name !== undefined ? cleanName(changes.name) : undefined;
  const removePin = changes.pin === "" || changes.pin === null;
  const newPin = changes.pin && !removePin ? checkNewPin(changes.pin) : undefined;
  const kidsChanged = changes.isKids !== undefined && changes.isKids !== r.isKids && id === getActiveProfileId();
  let view: ProfileView;

  if (isRemoteProfiles()) {
    const { pin: portalPin, usedTemp } = await portalPinFor(r, currentPin);
    const body: Record<string, unknown> = {};
    if (name !== undefined) body.name = name;
    if (changes.avatar !== undefined && isAvatarId(changes.avatar)) body.avatarId = changes.avatar;
    if (changes.isKids !== undefined) body.isKids = changes.isKids === true;
    let pinAfter: string | null | undefined;
    if (newPin) pinAfter = newPin;
    else if (removePin) pinAfter = null;
    else if (usedTemp && currentPin) pinAfter = currentPin;
    if (pinAfter !== undefined) body.pin = pinAfter;
    const updated = await portal<PortalProfile>(profilePath(id), { method: "PATCH", body, pin: portalPin });
    if (!updated) throw new Error("panel: no session");
    if (pinAfter === null) await dropOfflinePin(id);
    else if (typeof pinAfter === "string") await setOfflinePin(id, await makePinRecord(pinAfter));
    try {
      await refreshPortalList();
    } catch (e) {
      logger.warn("[qz:profiles] list refresh failed:", e);
    }
    view = { id: updated.id, name: updated.name, avatar: updated.avatarId, isKids: updated.isKids, hasPin: updated.hasPin };
  } else {
    if (r.pin) await checkPinLocally(id, r.pin, currentPin);
    const next: ProfileRecord = { ...r };
    if (name !== undefined) next.name = name;
    if (changes.avatar !== undefined && isAvatarId(changes.avatar)) next.avatar = changes.avatar;
    if (changes.isKids !== undefined) next.isKids = changes.isKids === true;
    if (newPin) next.pin = await makePinRecord(newPin);
    else if (removePin) next.pin = null;
    writeDeviceList(readDeviceList().map((p) => (p.id === id ? next : p)));
    view = toView(next);
  }
  if (kidsChanged) profileEnv.reload();
  return view;
}

async function forgetProfileLocally(id: string): Promise<void> {
  try {
    await flushPrefs();
  } catch {
    /* written by the next change */
  }
  await deleteProfilePrefs(id);
  removeProfileScopedKeys(id);
  await dropOfflinePin(id);
  clearLockout(id);
  try {
    localStorage.removeItem(`qz_kids_bedtime:${id}`);
  } catch {
    /* ignored */
  }
}

export async function deleteProfile(id: string, currentPin?: string | null): Promise<void> {
  kidsLock();
  const r = findRecord(id);
  if (readDeviceList().length <= 1) throw new ProfileError("last-profile");
  const wasActive = id === getActiveProfileId();
  if (isRemoteProfiles()) {
    const { pin } = await portalPinFor(r, currentPin);
    await portal(profilePath(id), { method: "DELETE", pin });
    try {
      await refreshPortalList();
    } catch (e) {
      logger.warn("[qz:profiles] list refresh failed:", e);
    }
  } else {
    if (r.pin) await checkPinLocally(id, r.pin, currentPin);
    writeDeviceList(readDeviceList().filter((p) => p.id !== id));
  }
  await forgetProfileLocally(id);
  if (wasActive) {
    const first = readDeviceList().find((p) => p.id !== id);
    if (first) setActiveProfileId(first.id);
    clearProfileChosen();
    profileEnv.reload();
  }
}

export async function verifyProfilePin(id: string, pin: string): Promise<void> {
  const r = findRecord(id);
  if (!isRemoteProfiles()) {
    const rec = localPinRecord(r);
    if (!rec) return;
    await checkPinLocally(id, rec, pin);
    return;
  }
  const temp = getTempPin(id);
  const offline = readOfflinePins()[id];
  if (temp && offline) {
    await checkPinLocally(id, offline, pin);
    // The user's own PIN replaces the temporary one on the portal.
    void (async () => {
      try {
        const done = await portal(profilePath(id), { method: "PATCH", body: { pin }, pin: temp });
        if (done) await setOfflinePin(id, await makePinRecord(pin));
      } catch {
        /* tried again at the next correct entry */
      }
    })();
    return;
  }
  try {
    const r2 = await portal(profilePath(id, "/verify-pin"), { method: "POST", body: { pin } });
    if (r2 === null) throw new Error("panel: no session");
    await setOfflinePin(id, await makePinRecord(pin));
  } catch (e) {
    if (e instanceof ProfileError && e.code === "no-pin") {
      await dropOfflinePin(id);
      return;
    }
    if (e instanceof ProfileError || typeof (e as PanelError)?.status === "number") throw e;
    if (!offline) throw new ProfileError("pin-offline");
    await checkPinLocally(id, offline, pin);
  }
}

export async function resetProfilePin(id: string, code: string): Promise<void> {
  const r = findRecord(id);
  if (isRemoteProfiles()) {
    await portal(profilePath(id, "/reset-pin"), { method: "POST", body: { accountCode: String(code ?? "").trim() } });
    await dropOfflinePin(id);
    try {
      await refreshPortalList();
    } catch (e) {
      logger.warn("[qz:profiles] list refresh failed:", e);
    }
    return;
  }
  const expected = await accountCode();
  if (!expected || String(code ?? "").trim() !== expected) throw new ProfileError("code-wrong");
  writeDeviceList(readDeviceList().map((p) => (p.id === r.id ? { ...p, pin: null } : p)));
  clearLockout(id);
}

// ---------------------------------------------------------------------------------------------
// Switching and the gate

function setProfileChosen(): void {
  try {
    sessionStorage.setItem(PROFILE_CHOSEN_KEY, "1");
  } catch {
    /* ignored */
  }
}

export function clearProfileChosen(): void {
  try {
    sessionStorage.removeItem(PROFILE_CHOSEN_KEY);
  } catch {
    /* ignored */
  }
}

export interface SwitchOptions {
  skipPin?: boolean;
  accountCode?: string;
}

/** Switches to a profile (reloading the page); false when it is already the active one. */
export async function switchProfile(id: string, pin?: string | null, options: SwitchOptions = {}): Promise<boolean> {
  const target = findRecord(id);
  const activeId = getActiveProfileId();
  const targetHasPin = !!localPinRecord(target) || target.hasPin === true;
  if (!options.skipPin && targetHasPin) {
    await verifyProfilePin(id, pin ?? "");
  } else if (isKidsProfileActive() && id !== activeId && !target.isKids) {
    const code = String(options.accountCode ?? "").trim();
    if (!code) throw new ProfileError("kids-exit");
    if (code !== (await accountCode())) throw new ProfileError("code-wrong");
  }
  setProfileChosen();
  if (id === activeId) return false;
  try {
    await flushPrefs();
  } catch {
    /* ignored */
  }
  const { flushProfileSync } = wiring;
  if (flushProfileSync) await withLimit(flushProfileSync(), SWITCH_FLUSH_LIMIT_MS);
  setActiveProfileId(id);
  profileEnv.reload();
  return true;
}

function isPhoneOrTablet(): boolean {
  const root = typeof document !== "undefined" ? document.documentElement : null;
  const platform = root?.getAttribute("data-platform");
  return (platform === "android" || platform === "ios") && !root?.hasAttribute("data-tv");
}

export function needsProfileGate(): boolean {
  try {
    if (sessionStorage.getItem(PROFILE_CHOSEN_KEY) === "1") return false;
  } catch {
    return false;
  }
  const list = readDeviceList();
  const active = list.find((p) => p.id === getActiveProfileId()) ?? list[0];
  if (localPinRecord(active) || active.hasPin === true) return true;
  return list.length > 1 && !isPhoneOrTablet();
}

export function openProfileGate(mode: "pick" | "manage" = "pick"): void {
  fire(OPEN_PROFILES_EVENT, { mode });
}
