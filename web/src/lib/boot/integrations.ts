// Entry points of feature modules that the layout's boot calls, kept in the wiring's `features`.
// Each is loaded lazily; while a feature has not landed its loader is null and the boot step is
// skipped. The modules below register theirs here; feature modules register their own (the
// catalogue's and the downloads' wiring).
import { wire, wiring, type Features } from "../core/registry";

export type { PlaylistEntryLike } from "../core/registry";

wire({
  features: {
    initProfileSync: () => import("../profiles/sync").then((m) => m.initProfileSync),
    startRenderingTrialPrompt: () => import("../desktop/compositing-prompt").then((m) => m.initCompositingPrompt),
    setIdleRichPresence: () => import("../desktop/presence").then((m) => m.setIdleRichPresence),
    getActiveEntry: () => import("../accounts/playlists").then((m) => m.getActiveEntry),
    getEntries: () => import("../accounts/playlists").then((m) => m.getEntries),
    injectExpirationDate: () => import("../accounts/expiration").then((m) => m.injectExpirationDate),
    cachedUpdateCheck: () => import("../desktop/update").then((m) => m.getUpdateInfo),
    initUpdates: () => import("../desktop/update").then((m) => m.initUpdates),
  },
});

/** The boot's entry points (the wiring's `features`; a feature module may set its own). */
export const integrations: Features = wiring.features;

/** Loads an integration, or gives null when it is not wired. Load failures propagate. */
export async function integration<K extends keyof Features>(name: K): Promise<Awaited<ReturnType<NonNullable<Features[K]>>> | null> {
  const load = integrations[name];
  if (!load) return null;
  return (await load()) as Awaited<ReturnType<NonNullable<Features[K]>>>;
}
