// The one registry through which modules reach what is built above them: each module registers
// what it offers when it loads (`wire`), the code below reads the slot (`wiring`) and does
// without while it is empty. The layout's boot loads its feature entry points through
// `wiring.features`, lazily.

export interface CachedValue<T> {
  data: T;
  fetchedAt: number;
  age: number;
  stale: boolean;
}

/** The part of the catalogue cache the account code uses (same names as the cache module's). */
export interface CatalogueCache {
  cachedFetch<T>(
    entryId: string,
    kind: string,
    ttl: number,
    loader: () => Promise<T>,
    options?: { force?: boolean },
  ): Promise<{ data: T; fromCache: boolean; age: number; stale: boolean }>;
  getCachedRaw<T = unknown>(entryId: string, kind: string): CachedValue<T> | null;
  invalidateEntry(entryId: string): Promise<unknown> | unknown;
  clearAll(): Promise<number> | number;
  getNewestCacheTime?(entryId: string): number | null;
}

/** The health snapshot of an account (the portal services module makes it). */
export interface PlaylistHealth {
  playlistId: string;
  fetchedAt: number;
  account: {
    status: "active" | "expired" | "inactive" | "unknown";
    activeConnections: number | null;
    maxConnections: number;
    expDateMs: number | null;
    daysUntilExpiry: number | null;
  };
  catalog: Record<"live" | "vod" | "series", { fetchedAt: number | null; ageMs: number | null; itemCount: number | null } | null>;
  epg: { fetchedAt: number | null; ageMs: number | null; channelsWithProgrammes: number } | null;
  provider: { lastSuccessAt: number; lastFailureAt: number; lastError: string; successes: number; failures: number };
}

type Loader<T> = (() => Promise<T>) | null;

export interface PlaylistEntryLike {
  _id: string;
  title?: string;
}

/** Entry points of feature modules that the layout's boot calls; null while a feature is not wired. */
export interface Features {
  initNotificationBadge: Loader<() => void>;
  initProfileSync: Loader<() => void>;
  watchDownloads: Loader<() => void>;
  initFullscreenFocusRestore: Loader<() => void>;
  startRenderingTrialPrompt: Loader<() => void>;
  setIdleRichPresence: Loader<(a: { playlistId: string; playlistTitle: string; area: string }) => Promise<unknown> | unknown>;
  getActiveEntry: Loader<() => PlaylistEntryLike | null | Promise<PlaylistEntryLike | null>>;
  getEntries: Loader<() => PlaylistEntryLike[] | Promise<PlaylistEntryLike[]>>;
  warmupActive: Loader<() => Promise<unknown>>;
  injectExpirationDate: Loader<() => unknown>;
  cachedUpdateCheck: Loader<() => Promise<{ updateAvailable?: boolean; latestTag?: string } | null>>;
  initUpdates: Loader<() => void>;
}

export interface Wiring {
  /** The catalogue's response cache (the account code keeps a stand-in until it is set). */
  catalogueCache?: CatalogueCache;
  /** Stops unfinished downloads and keeps finished ones before a sign-out. */
  prepareDownloadsForSignOut?: () => Promise<unknown>;
  /** Pushes the profile state still owed to the portal (before a sign-out or a profile switch). */
  flushProfileSync?: () => Promise<unknown>;
  /** Loads the native warm-up driver, which then sets the catalogue's native gate. */
  loadWarmupDriver?: () => Promise<unknown>;
  /** Forgets the guide data of an entry (after a new sign-in). */
  clearEpgCache?: (entryId: string) => Promise<unknown> | unknown;
  /** Keeps the text of a local playlist file in the device store. */
  setLocalContent?: (entryId: string, text: string) => Promise<unknown>;
  getPlaylistHealth?: (playlistId: string) => Promise<PlaylistHealth> | PlaylistHealth;
  refreshPlaylistHealth?: (playlistId: string, creds: { host: string; user: string; pass: string }) => Promise<PlaylistHealth>;
  /** The stream diagnostic of the player side. */
  runXtreamDiagnostic?: (account: { serverUrl: string; username: string; password: string }, options: { onProgress: (steps: unknown) => void }) => Promise<unknown>;
  runM3UDiagnostic?: (url: string, options: { onProgress: (steps: unknown) => void }) => Promise<unknown>;
  renderDiagnosticInto?: (element: HTMLElement, result: unknown) => void;
  /** Warms the catalogue of an entry (default: the selected one). */
  warmupActive?: (entryId?: string, options?: { force?: boolean }) => Promise<{ errors?: Record<string, unknown> } | null | undefined>;
  /** The boot's lazily loaded entry points. */
  readonly features: Features;
}

function noFeatures(): Features {
  return {
    initNotificationBadge: null,
    initProfileSync: null,
    watchDownloads: null,
    initFullscreenFocusRestore: null,
    startRenderingTrialPrompt: null,
    setIdleRichPresence: null,
    getActiveEntry: null,
    getEntries: null,
    warmupActive: null,
    injectExpirationDate: null,
    cachedUpdateCheck: null,
    initUpdates: null,
  };
}

type Slot = Exclude<keyof Wiring, "features">;

export const wiring: Wiring = { features: noFeatures() };
const waiting = new Map<Slot, ((v: unknown) => void)[]>();

/** Registers what a module offers; a later registration of a slot replaces the earlier one. */
export function wire(parts: Partial<Omit<Wiring, "features">> & { features?: Partial<Features> }): void {
  const { features, ...slots } = parts;
  Object.assign(wiring, slots);
  if (features) Object.assign(wiring.features, features);
  for (const [name, value] of Object.entries(slots) as [Slot, unknown][]) {
    if (value === undefined) continue;
    for (const resolve of waiting.get(name) ?? []) resolve(value);
    waiting.delete(name);
  }
}

/** A slot's value once some module has registered it (a page's scripts may run before the wiring's). */
export function whenWired<K extends Slot>(name: K): Promise<NonNullable<Wiring[K]>> {
  const v = wiring[name];
  if (v !== undefined) return Promise.resolve(v as NonNullable<Wiring[K]>);
  return new Promise((resolve) => waiting.set(name, [...(waiting.get(name) ?? []), resolve as (v: unknown) => void]));
}

/** Test hook: empties every slot except the boot's entry points. */
export function __resetWiringForTests(): void {
  for (const k of Object.keys(wiring)) if (k !== "features") delete (wiring as unknown as Record<string, unknown>)[k];
}
