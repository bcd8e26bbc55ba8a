// The portal's small services: play sessions and releases, usage events, quality reports,
// requests, reports and notifications, the badge, matches and the playlist health.
export * from "./play";
export * from "./usage";
export * from "./qoe";
export * from "./requests";
export * from "./badge";
export * from "./matches";
export * from "./health";
