// The operator's addresses, read only from the endpoint table the shell injects (window.__qzE).

/** The table's value for a key; the empty string when the table or the key is missing. */
export function getEndpoint(key: string): string {
  try {
    const table = typeof window !== "undefined" ? window.__qzE : undefined;
    const v = table ? table[key] : undefined;
    return typeof v === "string" ? v : "";
  } catch {
    return "";
  }
}

export function trimTrailingSlashes(s: string): string {
  return s.replace(/\/+$/, "");
}

/** The operator's server ("edge"). */
export function panelServerUrl(): string {
  return getEndpoint("edge");
}

/** "edge" without trailing slashes, then "api": sign-in routes sit here, the others under "app". */
export function panelApiBase(): string {
  return trimTrailingSlashes(getEndpoint("edge")) + getEndpoint("api");
}

/** True when a server address is the operator's own (trailing slashes ignored). */
export function isPanelServer(serverUrl: unknown): boolean {
  const panel = trimTrailingSlashes(panelServerUrl());
  return typeof serverUrl === "string" && panel !== "" && trimTrailingSlashes(serverUrl) === panel;
}

/** An "xtream" entry on the operator's own server. */
export function isPanelEntry(entry: { type?: string; serverUrl?: unknown } | null | undefined): boolean {
  return !!entry && entry.type === "xtream" && isPanelServer(entry.serverUrl);
}
