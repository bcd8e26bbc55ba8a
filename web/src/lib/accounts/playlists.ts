// The playlist side of the account: the entries and the selected one, the one kind of entry that
// may be added (the operator's account, "activation codes only"), sign-out, and the credential
// record the loaders and the player use.
import { isShellApp } from "../shell/bridge";
import { logger } from "../core/logger";
import { clearPanelTokens } from "../portal/tokens";
import { resetPanelSessionState } from "../portal/api";
import { clearMirrorPin } from "../xtream/candidates";
import {
  announceActiveChanged,
  announceEntriesUpdated,
  cleanEpgUrls,
  cleanMirrors,
  currentDocument,
  expireCookie,
  findEntrySync,
  forgetDocument,
  getActiveEntrySync,
  loadDocument,
  newEntryId,
  openStore,
  panelServerUrl,
  saveDocument,
  type PlaylistDocument,
  type PlaylistEntry,
} from "./playlist-doc";
import { deleteAllSecrets } from "./secret-store";
import { catalogueCache } from "../core/catalogue-cache";
import { wiring } from "../core/registry";
import { safeHttpUrl, sanitizeLiveContainer, stripTrailingSlashes } from "./urls";
import { withLimit } from "../core/async";
import { removeStorageKeys } from "../core/storage";

export { isPanelEntry } from "../portal/endpoints";
export {
  ENTRIES_UPDATED_EVENT,
  ACTIVE_CHANGED_EVENT,
  type PlaylistEntry,
  type PlaylistDocument,
  type Mirror,
} from "./playlist-doc";
export {
  entryToCreds,
  loadCreds,
  preconnectPlaybackHost,
  isLikelyM3USource,
  isLocalM3UHost,
  isCustomHost,
  LOCAL_M3U_SCHEME,
  CUSTOM_PLAYLIST_SCHEME,
  type Credentials,
} from "./creds";
export { xtreamCandidatesFor, getMirrorPin, setMirrorPin, clearMirrorPin, buildApiUrl } from "../xtream/candidates";
export { sanitizeLiveContainer, fmtBase, playbackBase, safeHttpUrl, LIVE_CONTAINER_DEFAULT, LIVE_CONTAINER_VALUES } from "./urls";
export { isShellApp } from "../shell/bridge";

/** The operator's server (the endpoint table's "edge"), read when the module loads. */
export const PANEL_SERVER_URL: string = panelServerUrl();

export const SIGN_OUT_FLUSH_LIMIT_MS = 3_000;

export async function getState(): Promise<PlaylistDocument> {
  return loadDocument();
}

export async function getEntries(): Promise<PlaylistEntry[]> {
  return (await loadDocument()).entries;
}

export async function getActiveEntry(): Promise<PlaylistEntry | null> {
  await loadDocument();
  return getActiveEntrySync();
}

function guideFields(e: PlaylistEntry, patch: Partial<PlaylistEntry>, always: boolean): void {
  if (always || "epgUrl" in patch) e.epgUrl = typeof patch.epgUrl === "string" ? patch.epgUrl.trim() : "";
  if (always || "additionalEpgUrls" in patch) e.additionalEpgUrls = cleanEpgUrls(patch.additionalEpgUrls);
  if (always || "disableProviderEpg" in patch) e.disableProviderEpg = Boolean(patch.disableProviderEpg);
}

function hostName(url: unknown): string {
  try {
    return new URL(String(url)).hostname;
  } catch {
    return "";
  }
}

async function saveKeepingSecrets(next: PlaylistDocument, previous: PlaylistDocument): Promise<void> {
  const { secretsKept } = await saveDocument(next);
  if (secretsKept) return;
  // Without its secrets the entry would be unusable on the next page: put the old document back.
  await saveDocument(previous);
  throw new Error("[qz:creds] the system credential store refused the account's secrets");
}

/** Adds the operator's account (any other source is refused) and selects it. */
export async function addEntry(input: Partial<PlaylistEntry>): Promise<PlaylistEntry> {
  const type = input?.type;
  if (type !== "xtream") throw new Error(`[qz:creds] refusing to add a "${String(type)}" playlist - activation codes only`);
  const server = stripTrailingSlashes(typeof input.serverUrl === "string" ? input.serverUrl : "");
  if (server !== stripTrailingSlashes(panelServerUrl())) throw new Error("[qz:creds] refusing to add an entry for another server");
  const previous = await loadDocument();
  await clearPanelTokens();
  const entry = { _id: newEntryId(), addedAt: Date.now(), ...input } as PlaylistEntry;
  entry.serverUrl = server;
  entry.mirrors = cleanMirrors(input.mirrors);
  entry.liveContainer = sanitizeLiveContainer(input.liveContainer);
  guideFields(entry, input, true);
  if (!entry.title) entry.title = hostName(entry.serverUrl) || "Untitled";
  await saveKeepingSecrets({ entries: [...previous.entries, entry], selectedId: entry._id }, previous);
  announceEntriesUpdated();
  announceActiveChanged(entry);
  return entry;
}

export async function updateEntry(id: string, patch: Partial<PlaylistEntry>): Promise<PlaylistEntry | null> {
  const previous = await loadDocument();
  const old = findEntrySync(id);
  if (!old) return null;
  const change: Partial<PlaylistEntry> = { ...patch };
  const type = change.type ?? old.type;
  if ("content" in change && (old.type === "local-m3u" || type === "local-m3u")) {
    const setLocal = wiring.setLocalContent;
    if (setLocal && typeof change.content === "string") await setLocal(id, change.content);
    delete change.content;
  }
  const next: PlaylistEntry = { ...old, ...change, _id: old._id };
  guideFields(next, change, false);
  if (next.type === "xtream") {
    if ("mirrors" in change) next.mirrors = cleanMirrors(change.mirrors);
    if ("liveContainer" in change) next.liveContainer = sanitizeLiveContainer(change.liveContainer);
  }
  const doc = currentDocument();
  await saveKeepingSecrets({ entries: doc.entries.map((e) => (e._id === id ? next : e)), selectedId: doc.selectedId }, previous);
  try {
    await catalogueCache().invalidateEntry(id);
  } catch (e) {
    logger.warn("[qz:creds] cache invalidation failed:", e);
  }
  announceEntriesUpdated();
  if (currentDocument().selectedId === id) announceActiveChanged(findEntrySync(id));
  return findEntrySync(id);
}

export async function selectEntry(id: string): Promise<void> {
  const doc = await loadDocument();
  if (doc.selectedId === id) return;
  const entry = findEntrySync(id);
  if (!entry) return;
  const next = { ...entry, lastUsedAt: Date.now() };
  await saveDocument({ entries: doc.entries.map((e) => (e._id === id ? next : e)), selectedId: id });
  announceActiveChanged(next);
}

/** Stores the playback host the portal assigned to an entry. */
export async function setPlaybackUrl(entryId: string, url: string): Promise<void> {
  const clean = stripTrailingSlashes(safeHttpUrl(url));
  if (!clean) return;
  const doc = await loadDocument();
  const entry = findEntrySync(entryId);
  if (!entry || entry.type !== "xtream" || entry.playbackUrl === clean) return;
  const next = { ...entry, playbackUrl: clean };
  await saveDocument({ entries: doc.entries.map((e) => (e._id === entryId ? next : e)), selectedId: doc.selectedId });
  announceEntriesUpdated();
  logger.info("[qz:creds] playback host set by panel:", clean);
}

/**
 * Signs the device out: downloads stopped (finished ones kept), profile state pushed, then the
 * catalogue cache, local and session storage (the language choice stays), cookies, the store file
 * and every secret of the account cleared. Answers the parts that could not be cleared.
 */
export async function signOut(): Promise<string[]> {
  const failed: string[] = [];
  const { prepareDownloadsForSignOut } = wiring;
  if (prepareDownloadsForSignOut) {
    try {
      await prepareDownloadsForSignOut();
    } catch {
      /* ignored */
    }
  }
  const { flushProfileSync } = wiring;
  if (flushProfileSync) await withLimit(flushProfileSync(), SIGN_OUT_FLUSH_LIMIT_MS);

  try {
    await catalogueCache().clearAll();
  } catch (e) {
    failed.push("cache");
    logger.warn("[qz:creds] sign-out: cache wipe failed:", e);
  }

  try {
    const keep: [string, string][] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k !== null && k.startsWith("qz_locale")) keep.push([k, localStorage.getItem(k) ?? ""]);
    }
    localStorage.clear();
    for (const [k, v] of keep) localStorage.setItem(k, v);
    removeStorageKeys(localStorage, (k) => k.startsWith("qz_profile_progress__"));
  } catch (e) {
    failed.push("local storage");
    logger.warn("[qz:creds] sign-out: localStorage wipe failed:", e);
  }

  try {
    sessionStorage.clear();
  } catch (e) {
    failed.push("session storage");
    logger.warn("[qz:creds] sign-out: sessionStorage wipe failed:", e);
  }

  try {
    for (const part of document.cookie.split(";")) {
      const name = part.split("=")[0]?.trim();
      if (name) expireCookie(name);
    }
  } catch (e) {
    failed.push("cookies");
    logger.warn("[qz:creds] sign-out: cookie wipe failed:", e);
  }

  if (isShellApp()) {
    try {
      const store = await openStore();
      if (!store) throw new Error("the store file cannot be opened");
      await store.clear();
      await store.save();
      await deleteAllSecrets();
    } catch (e) {
      failed.push("credential store");
      logger.warn("[qz:creds] sign-out: store wipe failed:", e);
    }
  } else {
    await deleteAllSecrets();
  }

  resetPanelSessionState();
  forgetDocument();
  clearMirrorPin();
  return failed;
}

/** Signs the device out (whatever the id) and goes to the sign-in page; throws when incomplete. */
export async function removeEntry(_id?: string): Promise<void> {
  const failed = await signOut();
  if (failed.length) throw new Error(`[qz:creds] sign-out incomplete: ${failed.join(", ")}`);
  location.assign("/login");
}

/** Fetches the selected entry's catalogue again; throws when three or more kinds failed. */
export async function refreshActive(): Promise<void> {
  await loadDocument();
  const entry = getActiveEntrySync();
  if (!entry) return;
  let result: { errors?: Record<string, unknown> } | null | undefined = null;
  const { warmupActive } = wiring;
  try {
    result = warmupActive ? await warmupActive(entry._id, { force: true }) : null;
  } catch (e) {
    logger.warn("[qz:creds] refreshActive: warmupActive threw", e);
  }
  announceActiveChanged(entry);
  if (result?.errors && Object.keys(result.errors).length >= 3) throw new Error("Refresh failed for all kinds");
}

/** A wrapper that runs `fn` once, with the last arguments, when no call came for `delay` ms. */
export function debounce<A extends unknown[]>(fn: (...args: A) => void, delay = 180): (...args: A) => void {
  let h: ReturnType<typeof setTimeout> | null = null;
  return (...args: A) => {
    if (h !== null) clearTimeout(h);
    h = setTimeout(() => {
      h = null;
      fn(...args);
    }, delay);
  };
}
