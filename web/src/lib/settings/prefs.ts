// The preferences of the active profile, per playlist: the document (loading, writing, import and
// export) and one module per part of it. Pages import from here.
export {
  PREFS_KEY,
  STORE_FILE,
  CHANNEL_EPG_CHANGED_EVENT,
  CHANNEL_VIDEO_SCALE_CHANGED_EVENT,
  ensurePrefsLoaded,
  exportPrefsDoc,
  flushPrefs,
  setPrefsPersistListener,
  deleteProfilePrefs,
  importPrefsDoc,
  __resetPrefsForTests,
  type PrefsKind,
  type FavMeta,
  type RecentItem,
  type ProgressRecord,
  type WatchEntry,
} from "./prefs/document";
export * from "./prefs/favorites";
export * from "./prefs/watchlist";
export * from "./prefs/recents";
export * from "./prefs/progress";
export * from "./prefs/categories";
export * from "./prefs/channels";
