// Credential redaction for everything that is logged or kept as an error text.

const USERINFO = /\/\/[^/@\s?#]+@/g;
const QUERY_SECRET = /\b(username|user|password|pass|token|auth|key|api_key|apikey)=[^&#\s]*/gi;
const STREAM_PATH = /\/(live|movie|series|timeshift|hls|hlsr)\/[^/\s?#]+\/[^/\s?#]+\//gi;
// JSON members that hold secrets, string or number values ("password":"x", "pin": 1234).
const JSON_SECRET =
  /("(?:password|pass|token|code|pin|access_token|refresh_token|accessToken|refreshToken|playbackToken|playback_token)"\s*:\s*)("(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?)/gi;
// Header-form secrets: "Authorization: Bearer x", "authorization=Basic x", "X-Profile-Pin: 1234".
const HEADER_SECRET =
  /\b(authorization|x-profile-pin)(["']?\s*[:=]\s*["']?)((?:basic|bearer|digest)\s+)?[^\s"',;}&]+/gi;

/** The text form of a value with credentials replaced; empty for null or undefined. */
export function redactSecrets(value: unknown): string {
  if (value === null || value === undefined) return "";
  let text = String(value);
  text = text.replace(USERINFO, "//***@");
  text = text.replace(QUERY_SECRET, (_m, name: string) => `${name}=***`);
  text = text.replace(STREAM_PATH, (_m, seg: string) => `/${seg}/<redacted>/<redacted>/`);
  text = text.replace(JSON_SECRET, (_m, head: string) => `${head}"***"`);
  text = text.replace(HEADER_SECRET, (_m, name: string, sep: string, scheme = "") => `${name}${sep}${scheme}***`);
  return text;
}
