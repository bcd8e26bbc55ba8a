// Entry points of feature modules that the layout's boot calls. Each is loaded lazily; while a
// feature has not landed its loader is null and the boot step is skipped.

type Loader<T> = (() => Promise<T>) | null;

export interface PlaylistEntryLike {
  _id: string;
  title?: string;
}

export const integrations: {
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
} = {
  initNotificationBadge: null,
  initProfileSync: () => import("../profiles/sync").then((m) => m.initProfileSync),
  watchDownloads: null,
  initFullscreenFocusRestore: null,
  startRenderingTrialPrompt: () => import("../desktop/compositing-prompt").then((m) => m.initCompositingPrompt),
  setIdleRichPresence: () => import("../desktop/presence").then((m) => m.setIdleRichPresence),
  getActiveEntry: () => import("../accounts/playlists").then((m) => m.getActiveEntry),
  getEntries: () => import("../accounts/playlists").then((m) => m.getEntries),
  warmupActive: null,
  injectExpirationDate: () => import("../accounts/expiration").then((m) => m.injectExpirationDate),
  cachedUpdateCheck: () => import("../desktop/update").then((m) => m.getUpdateInfo),
  initUpdates: () => import("../desktop/update").then((m) => m.initUpdates),
};

/** Loads an integration, or gives null when it is not wired. Load failures propagate. */
export async function integration<K extends keyof typeof integrations>(
  name: K,
): Promise<Awaited<ReturnType<NonNullable<(typeof integrations)[K]>>> | null> {
  const load = integrations[name];
  if (!load) return null;
  return (await load()) as Awaited<ReturnType<NonNullable<(typeof integrations)[K]>>>;
}
