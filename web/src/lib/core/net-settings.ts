// The two network settings the fetch helper reads (re-exported by the settings store).

export const DEFAULT_BROWSER_UA =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

const TIMEOUTS = [20, 45, 90, 180];

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** The custom User-Agent ("qz_user_agent"), or empty. */
export function getUserAgent(): string {
  return read("qz_user_agent") ?? "";
}

/** The outside-request time limit in seconds: 20, 45, 90 or 180 (20 unless set). */
export function getNetworkTimeoutSeconds(): number {
  const v = read("qz_network_timeout_s");
  return v !== null && TIMEOUTS.map(String).includes(v) ? Number(v) : 20;
}
