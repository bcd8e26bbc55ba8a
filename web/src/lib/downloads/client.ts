// The downloads client: queues titles, runs them one at a time through the native vault with the
// portal's download grants, holds them while something plays, follows the vault's events, brings
// the list in line with what the vault holds, and hands the player the local copy of a title.
// Everything runs on the page's one thread; the pumping flag keeps a second launch from starting
// while the first awaits its grant or `vault_start`.
import { logger } from "../core/logger";
import { getActiveProfileId } from "../core/profile";
import { t } from "../i18n";
import { invoke, isShellApp, listen } from "../shell/bridge";
import { toastError } from "../ui/toast";
import { loadSecretStore } from "../accounts/secret-store";
import { DownloadBusyError, releasePlayUrl, requestDownloadGrant } from "../portal-services/play";
import {
  PLAYLIST_NOT_A_FILE,
  getDownload,
  readDownloads,
  updateDownload,
  urlExtension,
  vaultId,
  writeDownloads,
  type DownloadKind,
  type DownloadReason,
  type DownloadRecord,
} from "./records";

export const NATIVE_PLAYBACK_HOLD_SECONDS = 14_400;
export const DEFAULT_HOLD_SECONDS = 20;
export const HOLD_THROTTLE_MS = 5_000;
export const BUSY_RETRY_MS = 60_000;

/** Clock and timers of the client; tests replace them. */
export const downloadsTiming = {
  now: (): number => Date.now(),
  setTimeout: (fn: () => void, ms: number): unknown => setTimeout(fn, ms),
  clearTimeout: (h: unknown): void => clearTimeout(h as ReturnType<typeof setTimeout>),
};

let pumping = false;
let launching: string | null = null;
let held = false;
let localPlayback = false;
let lastDefaultHoldAt: number | null = null;
let busyTimer: unknown = null;
let holdTimer: unknown = null;
const retried = new Set<string>();
const samples = new Map<string, { bytes: number; at: number }>();
let watching = false;

/**
 * Waits for the page's copy of the credential store, where the records' addresses live. False
 * when it cannot be read: the addresses are then unknown and nothing may be dropped for lacking one.
 */
async function secretsReady(): Promise<boolean> {
  try {
    await loadSecretStore();
    return true;
  } catch {
    return false;
  }
}

export function downloadsSupported(): boolean {
  return isShellApp();
}

/** Free space reported by the page host; this platform reports none. */
export function freeBytes(): number | null {
  return null;
}

// -- queue --------------------------------------------------------------------------------------

export interface StartRequest {
  playlistId: string;
  kind: DownloadKind;
  contentId: string | number;
  seriesId?: string | number | null;
  name: string;
  subtitle?: string | null;
  logo?: string | null;
  url: string;
  userAgent?: string | null;
  categoryName?: string | null;
  ageRating?: string | null;
  season?: string | number | null;
  episodeNum?: string | number | null;
}

const textOrNull = (v: unknown) => (v === null || v === undefined || v === "" ? null : String(v));

/** Queues a title and pumps; rejects with the record's error when it could not start. */
export async function startDownload(req: StartRequest): Promise<DownloadRecord> {
  if (!isShellApp()) throw new Error("downloads need the app");
  await secretsReady();
  const contentId = String(req.contentId);
  const existing = getDownload(req.playlistId, req.kind, contentId);
  const id = existing?.id ?? vaultId(req.kind, contentId);
  const record: DownloadRecord = {
    id,
    playlistId: req.playlistId,
    kind: req.kind,
    contentId,
    seriesId: textOrNull(req.seriesId),
    name: req.name,
    subtitle: req.subtitle ?? null,
    logo: req.logo ?? null,
    extension: urlExtension(req.url),
    bytes: existing?.bytes ?? 0,
    total: existing?.total ?? 0,
    state: "running",
    error: null,
    phase: "queued",
    speed: 0,
    addedAt: existing?.addedAt ?? downloadsTiming.now(),
    url: req.url,
    userAgent: req.userAgent || navigator.userAgent,
    profileId: getActiveProfileId(),
    categoryName: req.categoryName ?? existing?.categoryName ?? null,
    ageRating: req.ageRating ?? existing?.ageRating ?? null,
    season: textOrNull(req.season),
    episodeNum: textOrNull(req.episodeNum),
    grant: existing && existing.bytes > 0 ? existing.grant : true,
    grantUrl: null,
    launched: false,
  };
  writeDownloads([...readDownloads().filter((r) => r.id !== id), record]);
  await pump();
  const now = readDownloads().find((r) => r.id === id) ?? record;
  if (now.state === "error") throw new Error(now.error || "the download did not start");
  return now;
}

/** Starts the oldest queued download when none runs. */
export async function pump(): Promise<void> {
  if (!isShellApp() || pumping) return;
  pumping = true;
  try {
    await secretsReady();
    while (!held) {
      const list = readDownloads();
      if (list.some((r) => r.state === "running" && r.launched)) return;
      const next = list.filter((r) => r.state === "running" && !r.launched).sort((a, b) => a.addedAt - b.addedAt)[0];
      if (!next) return;
      if ((await launchDownload(next)) !== "failed") return;
    }
  } finally {
    pumping = false;
  }
}

function restartBusyTimer(): void {
  if (busyTimer !== null) downloadsTiming.clearTimeout(busyTimer);
  busyTimer = downloadsTiming.setTimeout(() => {
    busyTimer = null;
    void pump();
  }, BUSY_RETRY_MS);
}

async function launchDownload(rec: DownloadRecord): Promise<"started" | "busy" | "failed"> {
  launching = rec.id;
  try {
    let address = rec.url;
    let grantUrl: string | null = null;
    if (rec.grant) {
      try {
        const grant = await requestDownloadGrant(rec.kind === "vod" ? "movie" : "episode", rec.contentId);
        if (grant) address = grantUrl = grant.url;
      } catch (e) {
        if (e instanceof DownloadBusyError) {
          updateDownload(rec.id, { phase: "busy", speed: 0 });
          restartBusyTimer();
          return "busy";
        }
        logger.warn("[qz:downloads] no download link, using the entry URL:", e);
      }
      // Stopped, removed or held while the portal answered: the grant goes back at once.
      const now = readDownloads().find((r) => r.id === rec.id);
      if (!now || now.state !== "running" || held) {
        if (grantUrl) releasePlayUrl(grantUrl, { remember: false });
        return held ? "busy" : "failed";
      }
    }
    if (!address) {
      updateDownload(rec.id, { state: "error", error: "no source", reason: "other", phase: undefined, launched: false });
      return "failed";
    }
    updateDownload(rec.id, { launched: true, grantUrl, ...(rec.phase === "busy" ? { phase: "queued" as const } : {}) });
    try {
      await invoke("vault_start", { spec: { id: rec.id, url: address, userAgent: rec.userAgent || null, freeBytes: freeBytes() } });
      return "started";
    } catch (e) {
      updateDownload(rec.id, { state: "error", error: String(e), reason: "other", phase: undefined, launched: false });
      releaseGrant(rec.id);
      return "failed";
    }
  } finally {
    launching = null;
  }
}

/** Hands a record's grant address back to the portal. */
function releaseGrant(id: string): void {
  const rec = readDownloads().find((r) => r.id === id);
  if (!rec?.grantUrl) return;
  updateDownload(id, { grantUrl: null });
  releasePlayUrl(rec.grantUrl, { remember: false });
}

export async function cancelDownload(id: string): Promise<void> {
  if (!isShellApp()) return;
  await secretsReady();
  const rec = readDownloads().find((r) => r.id === id);
  if (!rec) return;
  updateDownload(id, { state: "error", error: null, reason: "stopped", phase: undefined, speed: 0 });
  if (rec.launched) await invoke("vault_cancel", { id }).catch(() => undefined);
}

export async function resumeDownload(id: string): Promise<void> {
  if (!isShellApp()) return;
  await secretsReady();
  const rec = readDownloads().find((r) => r.id === id);
  if (!rec?.url) return;
  if (!rec.launched) updateDownload(id, { state: "running", error: null, reason: undefined, phase: "queued", speed: 0 });
  await pump();
}

export async function removeDownload(id: string): Promise<void> {
  if (!isShellApp()) return;
  await secretsReady();
  releaseGrant(id);
  writeDownloads(readDownloads().filter((r) => r.id !== id));
  try {
    await invoke("vault_remove", { id });
  } catch (e) {
    logger.warn("[qz:downloads] cannot delete the file:", e);
  }
}

// -- holds while something plays ----------------------------------------------------------------

function enterHold(seconds: number): void {
  if (holdTimer !== null) downloadsTiming.clearTimeout(holdTimer);
  holdTimer = null;
  // An abandoned player frees the queue by itself a little after its hold lapses.
  if (seconds < NATIVE_PLAYBACK_HOLD_SECONDS) holdTimer = downloadsTiming.setTimeout(leaveHold, (seconds + 5) * 1000);
  if (held) return;
  held = true;
  const running = readDownloads().find((r) => r.state === "running" && r.launched);
  // A download on the portal's grant gives the grant up for the playback and starts again after it.
  if (running?.grantUrl) {
    releaseGrant(running.id);
    updateDownload(running.id, { launched: false, phase: "paused", speed: 0 });
    invoke("vault_cancel", { id: running.id }).catch(() => undefined);
  }
}

function leaveHold(): void {
  if (holdTimer !== null) downloadsTiming.clearTimeout(holdTimer);
  holdTimer = null;
  if (!held) return;
  held = false;
  void pump();
}

/** Pauses downloads while something plays; players call it on start and on every time update. */
export async function holdDownloadsForPlayback(seconds: number = DEFAULT_HOLD_SECONDS): Promise<void> {
  if (!isShellApp()) return;
  let s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  if (s > 0 && localPlayback) return;
  if (s > DEFAULT_HOLD_SECONDS) s = NATIVE_PLAYBACK_HOLD_SECONDS;
  const now = downloadsTiming.now();
  if (s === DEFAULT_HOLD_SECONDS) {
    if (lastDefaultHoldAt !== null && now - lastDefaultHoldAt < HOLD_THROTTLE_MS) return;
    lastDefaultHoldAt = now;
  } else {
    lastDefaultHoldAt = null;
  }
  await secretsReady();
  if (s > 0) enterHold(s);
  else leaveHold();
  await invoke("vault_hold", { seconds: s }).catch(() => undefined);
}

export function releaseDownloadHold(): Promise<void> {
  localPlayback = false;
  return holdDownloadsForPlayback(0);
}

/** The loopback address that plays a finished download, or null. */
export async function localPlaybackUrl(playlistId: string, kind: DownloadKind, contentId: string | number): Promise<string | null> {
  if (!isShellApp()) return null;
  await secretsReady();
  const rec = getDownload(playlistId, kind, contentId);
  let url: string | null = null;
  if (rec?.state === "done") {
    try {
      url = (await invoke<{ url: string }>("vault_play", { id: rec.id, extension: rec.extension })).url;
    } catch (e) {
      logger.warn("[qz:downloads] cannot open the local copy:", e);
      updateDownload(rec.id, { state: "error", error: String(e), reason: "other" });
    }
  }
  const wasLocal = localPlayback;
  localPlayback = !!url;
  // Playing from the device needs no network: downloads go on. Streaming takes the hold back.
  if (url) await holdDownloadsForPlayback(0);
  else if (wasLocal) await holdDownloadsForPlayback();
  return url;
}

// -- the vault's view ---------------------------------------------------------------------------

interface VaultEntry {
  id: string;
  bytes: number;
  total: number;
  complete: boolean;
  active: boolean;
}

/** Brings the records in line with what the vault holds and restarts what should be running. */
export async function reconcileDownloads(): Promise<void> {
  if (!isShellApp()) return;
  if (!(await secretsReady())) {
    logger.warn("[qz:downloads] cannot read the vault:", "the credential store is unavailable");
    return;
  }
  let entries: VaultEntry[];
  try {
    entries = await invoke<VaultEntry[]>("vault_list");
  } catch (e) {
    logger.warn("[qz:downloads] cannot read the vault:", e);
    return;
  }
  const byId = new Map(entries.map((e) => [e.id, e]));
  const live = (r: DownloadRecord) => r.state === "running" || r.reason === "network";
  const kept = readDownloads().filter((r) => byId.has(r.id) || (live(r) && r.url));
  const resume: string[] = [];
  for (const r of kept) {
    const e = byId.get(r.id) ?? { bytes: 0, complete: false, active: false };
    // A launch in flight has no job yet; it counts as active.
    const active = e.active || r.id === launching;
    r.bytes = e.bytes;
    if (e.complete) {
      Object.assign(r, { state: "done", total: e.bytes, error: null, speed: 0 });
      delete r.reason;
      delete r.phase;
    } else if (live(r) && !active) {
      if (r.url) resume.push(r.id);
      else r.state = "error";
    }
    r.launched = active;
    if (!active) r.grantUrl = null;
  }
  writeDownloads(kept);
  const names = new Set(kept.map((r) => r.id));
  for (const e of entries) {
    if (!names.has(e.id) && !e.complete && !e.active) invoke("vault_remove", { id: e.id }).catch(() => undefined);
  }
  for (const id of resume) updateDownload(id, { state: "running", error: null, reason: undefined, phase: "queued", speed: 0, launched: false });
  void pump();
}

/** Progress merged into a record: the total never makes the shown fraction go back; a smoothed speed. */
export function nextProgress(rec: DownloadRecord, bytes: number, total: number, now: number): { bytes: number; total: number; speed: number } {
  const oldFraction = rec.total > 0 ? Math.min(1, rec.bytes / rec.total) : 0;
  let nextTotal = total;
  if (total > 0 && bytes / total < oldFraction) nextTotal = Math.round(bytes / oldFraction);
  const sample = samples.get(rec.id);
  samples.set(rec.id, { bytes, at: now });
  let speed = rec.speed;
  if (sample && now > sample.at && bytes >= sample.bytes) {
    const instant = ((bytes - sample.bytes) * 1000) / (now - sample.at);
    speed = rec.speed > 0 ? 0.7 * rec.speed + 0.3 * instant : instant;
  }
  return { bytes, total: nextTotal, speed };
}

const ERROR_KEYS: Record<string, string> = {
  disk: "downloads.error.noSpace",
  unavailable: "downloads.error.notAvailable",
  network: "downloads.error.serverTrouble",
};

function showDownloadError(message: string, reason: string): void {
  const key = message === PLAYLIST_NOT_A_FILE ? "downloads.error.notDownloadable" : (ERROR_KEYS[reason] ?? "downloads.error.stopped");
  toastError(t(key));
}

type Payload = Record<string, unknown> & { id: string };
const handlers: Record<string, (p: Payload) => void> = {
  "qz:vault-progress": (p) => {
    const rec = readDownloads().find((r) => r.id === p.id);
    if (rec) updateDownload(p.id, nextProgress(rec, Number(p.bytes) || 0, Number(p.total) || 0, downloadsTiming.now()));
  },
  "qz:vault-state": (p) => {
    if (p.state === "stopped") {
      const rec = readDownloads().find((r) => r.id === p.id);
      if (rec) {
        if (rec.state !== "running") releaseGrant(p.id);
        updateDownload(p.id, { launched: false });
      }
      void pump();
      return;
    }
    samples.delete(p.id);
    const phase = String(p.state) as DownloadRecord["phase"];
    updateDownload(p.id, phase === "downloading" ? { phase } : { phase, speed: 0 });
  },
  "qz:vault-done": (p) => {
    releaseGrant(p.id);
    const bytes = Number(p.bytes) || 0;
    updateDownload(p.id, { bytes, total: bytes, state: "done", error: null, reason: undefined, phase: undefined, speed: 0, launched: false });
    void pump();
  },
  "qz:vault-error": (p) => {
    const reason = (typeof p.reason === "string" && p.reason ? p.reason : "other") as DownloadReason;
    const message = String(p.message ?? "");
    releaseGrant(p.id);
    const rec = readDownloads().find((r) => r.id === p.id);
    if (!rec) return void pump();
    if (rec.grant && rec.state === "running" && reason !== "disk" && !retried.has(p.id)) {
      // One more attempt with a fresh grant, without a word.
      retried.add(p.id);
      updateDownload(p.id, { launched: false, phase: "queued", speed: 0 });
    } else {
      updateDownload(p.id, { state: "error", error: message, reason, phase: undefined, speed: 0, launched: false });
      showDownloadError(message, reason);
    }
    void pump();
  },
};

/** Follows the vault's events once per document, then reconciles. */
export async function watchDownloads(): Promise<void> {
  if (!isShellApp()) return;
  if (!watching) {
    watching = true;
    // Events are handled in arrival order once the addresses are readable.
    let chain: Promise<unknown> = secretsReady();
    for (const [name, handle] of Object.entries(handlers)) {
      void listen<Payload>(name, ({ payload }) => {
        if (!payload || typeof payload.id !== "string") return;
        chain = chain.then(() => handle(payload)).catch((e) => logger.warn("[qz:downloads] event failed:", name, e));
      });
    }
    // A page swapped in by the router is not the one that played the local copy.
    document.addEventListener("astro:after-swap", () => (localPlayback = false));
  }
  await reconcileDownloads();
}

/** Test hook. */
export function __resetDownloadsClientForTests(): void {
  pumping = false;
  launching = null;
  held = false;
  localPlayback = false;
  lastDefaultHoldAt = null;
  if (busyTimer !== null) downloadsTiming.clearTimeout(busyTimer);
  if (holdTimer !== null) downloadsTiming.clearTimeout(holdTimer);
  busyTimer = holdTimer = null;
  retried.clear();
  samples.clear();
  watching = false;
}
