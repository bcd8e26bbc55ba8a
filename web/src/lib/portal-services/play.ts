// Play sessions: signed stream addresses from the portal for playing and downloading, the grant
// cache per title and profile, 409 pauses, and the release of addresses the player let go.
import { logger } from "../core/logger";
import { getActiveProfileId } from "../core/profile";
import { getActiveEntrySync, loadDocument } from "../accounts/playlist-doc";
import { forceRenewPlaybackToken, getStoredPlaybackToken, panelApi, type PanelError } from "../portal/api";
import { getDeviceId } from "../portal/device";
import { isRemoteProfiles } from "../profiles/profiles";
import { isPanelEntry } from "../portal/endpoints";

export type PlayKind = "movie" | "episode" | "live";

export interface PlayGrant {
  url: string;
  fallback: string | null;
  expiresAt: number;
  edge: string | null;
  fallbackEdge: string | null;
}

export const GRANT_MIN_VALID_MS = 1_800_000;
export const CONFLICT_PAUSE_MS = 600_000;
export const RELEASES_KEY = "qz_play_releases";
export const MAX_PENDING_RELEASES = 5;

export const playTiming = { now: (): number => Date.now() };

export class DownloadBusyError extends Error {
  constructor() {
    super("download_busy");
    this.name = "DownloadBusyError";
  }
}

const grants = new Map<string, PlayGrant>();
const issued = new Set<string>();
const conflicts = new Map<string, number>();
const requests = new Map<string, Promise<PlayGrant | null>>();

const https = (v: unknown): v is string => typeof v === "string" && v.startsWith("https://");
const textOrNull = (v: unknown) => (typeof v === "string" && v ? v : null);

export function parseGrantExpiry(v: unknown): number {
  if (typeof v === "number" && Number.isFinite(v)) return v < 1_000_000_000_000 ? v * 1000 : v;
  if (typeof v === "string" && v.trim()) {
    const ms = Date.parse(v);
    return Number.isFinite(ms) ? ms : 0;
  }
  return 0;
}

/** The normalised grant of a "/play" answer, or null when it is none. */
export function normalizeGrant(answer: unknown): PlayGrant | null {
  const a = answer as Record<string, unknown> | null;
  if (!a || typeof a !== "object" || !https(a.url)) return null;
  return {
    url: a.url,
    fallback: https(a.fallback) ? a.fallback : null,
    expiresAt: parseGrantExpiry(a.expiresAt),
    edge: textOrNull(a.edge),
    fallbackEdge: textOrNull(a.fallbackEdge),
  };
}

export function panelProfileId(): string | null {
  try {
    if (!isRemoteProfiles()) return null;
  } catch {
    return null;
  }
  const id = getActiveProfileId();
  return id && id !== "main" ? id : null;
}

const keyOf = (kind: string, id: unknown) => `${kind}:${id}:${panelProfileId() ?? ""}`;

async function operatorAccount(): Promise<boolean> {
  await loadDocument();
  return isPanelEntry(getActiveEntrySync());
}

function body(kind: string, id: unknown, purpose: "play" | "download", avoid?: string | null): string {
  const out: Record<string, unknown> = { kind, id: Number(id), deviceId: getDeviceId(), purpose };
  const profileId = panelProfileId();
  if (profileId) out.profileId = profileId;
  if (avoid) out.avoid = avoid;
  return JSON.stringify(out);
}

const post = (path: string, payload: string) => ({ method: "POST", headers: { "Content-Type": "application/json" }, body: payload });

export async function requestPlaySession(
  kind: PlayKind,
  id: string | number | null | undefined,
  options: { refresh?: boolean; avoid?: string | null; minValidMs?: number } = {},
): Promise<PlayGrant | null> {
  if (id === null || id === undefined || id === "") return null;
  const key = keyOf(kind, id);
  const now = playTiming.now();
  if (!options.refresh && !options.avoid) {
    const cached = grants.get(key);
    if (cached && cached.expiresAt - now > Math.max(GRANT_MIN_VALID_MS, options.minValidMs ?? 0)) return cached;
    const conflict = conflicts.get(key);
    if (conflict !== undefined && now - conflict < CONFLICT_PAUSE_MS) return null;
    const running = requests.get(key);
    if (running) return running;
  }
  const p = (async (): Promise<PlayGrant | null> => {
    if (!(await operatorAccount())) return null;
    try {
      const grant = normalizeGrant(await panelApi("/play", post("/play", body(kind, id, "play", options.avoid))));
      if (!grant) return null;
      grants.set(key, grant);
      issued.add(grant.url);
      if (grant.fallback) issued.add(grant.fallback);
      conflicts.delete(key);
      return grant;
    } catch (e) {
      const err = e as PanelError;
      if (err?.status === 409) {
        conflicts.set(key, playTiming.now());
        return null;
      }
      logger.warn("[qz:play] no signed URL, using the entry URL:", err?.status ?? (err?.message || String(e)));
      return null;
    }
  })();
  requests.set(key, p);
  const clear = () => {
    if (requests.get(key) === p) requests.delete(key);
  };
  p.then(clear, clear);
  return p;
}

export function prefetchPlaySession(kind: PlayKind, id: string | number): void {
  requestPlaySession(kind, id).catch(() => undefined);
}

export async function requestDownloadGrant(kind: PlayKind, id: string | number | null | undefined): Promise<PlayGrant | null> {
  if (id === null || id === undefined || id === "") return null;
  if (!(await operatorAccount())) return null;
  try {
    const grant = normalizeGrant(await panelApi("/play", post("/play", body(kind, id, "download"))));
    if (grant) issued.add(grant.url);
    return grant;
  } catch (e) {
    const err = e as PanelError;
    if (err?.status === 409) {
      if (err.code === "download_busy") throw new DownloadBusyError();
      return null;
    }
    throw e;
  }
}

export function forgetPlaySession(kind: PlayKind, id: string | number): void {
  grants.delete(keyOf(kind, id));
}

export async function refreshPlaybackToken(): Promise<boolean> {
  try {
    const before = getStoredPlaybackToken()?.token ?? "";
    const after = await forceRenewPlaybackToken();
    return !!after && after !== before;
  } catch {
    return false;
  }
}

export function isSignedPlayUrl(url: string): boolean {
  if (!url) return false;
  if (issued.has(url)) return true;
  try {
    const u = new URL(url);
    return u.pathname.startsWith("/hls/") && u.searchParams.has("token");
  } catch {
    return false;
  }
}

function pendingReleases(): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(RELEASES_KEY) ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

function storeReleases(list: string[]): void {
  try {
    const kept = list.slice(-MAX_PENDING_RELEASES);
    if (kept.length) localStorage.setItem(RELEASES_KEY, JSON.stringify(kept));
    else localStorage.removeItem(RELEASES_KEY);
  } catch {
    /* ignored */
  }
}

let flushing: Promise<void> | null = null;

export function flushPlayReleases(): Promise<void> {
  if (flushing) return flushing;
  flushing = (async () => {
    const attempted = new Set<string>();
    for (;;) {
      const next = pendingReleases().find((u) => !attempted.has(u));
      if (next === undefined) break;
      attempted.add(next);
      try {
        await panelApi("/play/release", post("/play/release", JSON.stringify({ url: next })));
      } catch {
        /* one attempt per flush */
      }
      storeReleases(pendingReleases().filter((u) => u !== next));
    }
  })().finally(() => {
    flushing = null;
  });
  return flushing;
}

/**
 * Releases a signed address. `remember: false` sends the one request without writing the address
 * to page storage (a download's grant lives only in the credential store); its grant then lapses
 * by itself when that request fails.
 */
export function releasePlayUrl(url: string, { remember = true }: { remember?: boolean } = {}): void {
  if (!isSignedPlayUrl(url)) return;
  for (const [k, g] of grants) if (g.url === url || g.fallback === url) grants.delete(k);
  if (!remember) {
    void panelApi("/play/release", post("/play/release", JSON.stringify({ url }))).catch(() => undefined);
    return;
  }
  storeReleases([...pendingReleases().filter((u) => u !== url), url]);
  void flushPlayReleases();
}

/** Test hook. */
export function __resetPlayForTests(): void {
  grants.clear();
  issued.clear();
  conflicts.clear();
  requests.clear();
  flushing = null;
}
