// The settings store and the per-profile preferences.
export * from "./settings";
export * from "./prefs";
