// Core utilities every page imports: logging, outside requests, formatting, clipboard, profile scope.
export { logger, valueText } from "./logger";
export { redactSecrets } from "./redact";
export { splitUrlCredentials, type SplitCredentials } from "./url-credentials";
export {
  providerFetch,
  streamingText,
  getProviderStats,
  postSafeToRepeat,
  DEFAULT_BROWSER_UA,
  type ProviderStats,
} from "./net";
export {
  plural,
  fmtDateTime,
  fmtAge,
  fmtBytes,
  fmtSpeed,
  fmtRuntime,
  formatBehindLive,
  fmtImdbRating,
  fmtChannelIdentity,
  escapeHtml,
  sanitizeFilename,
} from "./format";
export { writeClipboardText, canReadClipboard, readClipboardText } from "./clipboard";
export * from "./profile";
export { normalizeSearchText, normalizeIfFolded, searchScore, mergeUniqueItems } from "./search-text";
export { isDesktopApp, isAndroid, isIOS, openExternalUrl } from "./platform";
