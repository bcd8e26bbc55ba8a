// Failure texts and refusals: the reason a stream server gave for a 401 or 403 (a header, a JSON
// code, or words in the body), the message a viewer sees for it, and the text written into a
// source's errorDetail for a video-library error.
import { getEndpoint } from "../portal/endpoints";

export const CONNECTION_LIMIT_EVENT = "qz:connection-limit";
export const PLAY_TOKEN_EXPIRED_EVENT = "qz:play-token-expired";
export const CONNECTION_LIMIT_REASON = "connection-limit";
export const UNSUPPORTED_FORMAT_REASON = "unsupported-format";
export const UNSUPPORTED_AUDIO_REASON = "unsupported-audio";
export const CLEARKEY_UNSUPPORTED = "shaka:drm ClearKey (EME org.w3.clearkey) unsupported in this WebView";

/** The video library's error codes the ladder branches on. */
export const BAD_HTTP_STATUS = 1001;
export const HTTP_ERROR = 1002;
export const TIMEOUT = 1003;
export const RESTRICTIONS_CANNOT_BE_MET = 4012;
export const CONTENT_UNSUPPORTED_BY_BROWSER = 4032;
export const CATEGORY_NETWORK = 1;
export const CATEGORY_MEDIA = 3;
export const SEVERITY_RECOVERABLE = 1;
export const SEVERITY_CRITICAL = 2;

const CATEGORY_NAMES: Record<number, string> = { 1: "network", 3: "codec", 6: "drm" };

export interface LibraryError {
  code?: number;
  category?: number;
  severity?: number;
  data?: unknown[];
  message?: string;
}

/** "shaka:" + category + ":" + code, then the error's data as JSON when it has any. */
export function libraryErrorText(error: LibraryError | null | undefined): string {
  if (!error) return "shaka: unknown error";
  const cat = typeof error.category === "number" ? CATEGORY_NAMES[error.category] ?? String(error.category) : "unknown";
  let text = `shaka:${cat}:${error.code ?? "?"}`;
  if (Array.isArray(error.data) && error.data.length) {
    try {
      text += ` ${JSON.stringify(error.data)}`;
    } catch {
      /* data that does not serialise is left out */
    }
  }
  return text;
}

const BODY_PATTERNS: [RegExp, string][] = [
  [/ip connection limit/i, "ip_limit"],
  [/max\s*connection|too many connection|connection limit/i, "max_connections"],
  [/account expired/i, "account_expired"],
  [/account banned/i, "account_banned"],
  [/account disabled/i, "account_disabled"],
  [/geo-?blocked/i, "geo_blocked"],
  [/vpn|proxy not allowed/i, "vpn_blocked"],
  [/not included in your package/i, "not_in_package"],
  [/device locked/i, "device_locked"],
  [/temporarily blocked/i, "ip_blocked"],
  [/token invalid or expired/i, "token_expired"],
  [/connection terminated/i, "terminated"],
];

function headerValue(headers: unknown, name: string): string | null {
  if (!name || !headers || typeof headers !== "object") return null;
  const h = headers as Record<string, unknown>;
  const v = h[name.toLowerCase()] ?? h[name];
  return typeof v === "string" && v.trim() ? v.trim() : null;
}

function bodyText(body: unknown): string {
  if (typeof body === "string") return body;
  if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) {
    try {
      return new TextDecoder().decode(body as ArrayBuffer);
    } catch {
      return "";
    }
  }
  return "";
}

/** The status some stream servers answer when an account's connections are all in use. */
export const CONNECTION_CAP_STATUS = 458;

/** The lower-case reason of a 401, 403 or 458 refusal; null for other statuses. */
export function denyReasonFromResponse(status: number, headers: unknown, body: unknown): string | null {
  if (status !== 401 && status !== 403 && status !== CONNECTION_CAP_STATUS) return null;
  const header = headerValue(headers, getEndpoint("denyHeader"));
  if (header) return header.toLowerCase();
  const text = bodyText(body);
  try {
    const json = JSON.parse(text) as { code?: unknown };
    if (json && typeof json.code === "string" && json.code.trim()) return json.code.trim().toLowerCase();
  } catch {
    /* not JSON */
  }
  for (const [re, reason] of BODY_PATTERNS) if (re.test(text)) return reason;
  return status === 401 ? "token_expired" : status === CONNECTION_CAP_STATUS ? "max_connections" : "forbidden";
}

/** The deny reason of a library error: only a bad HTTP status of 401, 403 or 458 has one. */
export function denyReasonOfError(error: LibraryError | null | undefined): string | null {
  if (!error || error.code !== BAD_HTTP_STATUS || !Array.isArray(error.data)) return null;
  const status = Number(error.data[1]);
  return denyReasonFromResponse(status, error.data[3], error.data[2]);
}

/** The deny reason inside a failure text "shaka:network:<code> <data as JSON>". */
export function denyReasonOf(text: unknown): string | null {
  if (typeof text !== "string") return null;
  const m = /^shaka:network:(\d+) (.*)$/s.exec(text);
  if (!m) return null;
  let data: unknown;
  try {
    data = JSON.parse(m[2]);
  } catch {
    return null;
  }
  return denyReasonOfError({ code: Number(m[1]), data: Array.isArray(data) ? data : undefined });
}

const DENIAL_MESSAGES: Record<string, { key: string; retry: boolean }> = {
  account_expired: { key: "detail.denied.accountExpired", retry: false },
  account_banned: { key: "detail.denied.accountDisabled", retry: false },
  account_disabled: { key: "detail.denied.accountDisabled", retry: false },
  account_inactive: { key: "detail.denied.accountDisabled", retry: false },
  not_in_package: { key: "detail.denied.notInPackage", retry: false },
  geo_blocked: { key: "detail.denied.geoBlocked", retry: false },
  vpn_blocked: { key: "detail.denied.vpnBlocked", retry: false },
  device_locked: { key: "detail.denied.deviceLocked", retry: false },
  ip_blocked: { key: "detail.denied.ipBlocked", retry: true },
  terminated: { key: "detail.denied.terminated", retry: true },
};

/** The message key for a failure text whose refusal has one, and whether a retry makes sense. */
export function denialMessageFor(text: unknown): { key: string; retry: boolean } | null {
  const reason = denyReasonOf(text);
  return reason ? DENIAL_MESSAGES[reason] ?? null : null;
}
