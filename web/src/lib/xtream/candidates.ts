// The servers of an Xtream account (the primary, then its mirrors), the remembered good one per
// entry, and the player-API address.
import { getEndpoint, isPanelServer } from "../portal/endpoints";
import { getStoredPlaybackToken } from "../portal/tokens";
import { ensurePlaybackToken, PLAYBACK_REFRESH_LEAD_MS, timing } from "../portal/api";
import { ENTRIES_UPDATED_EVENT, type PlaylistEntry } from "../accounts/playlist-doc";
import { fmtBase, sanitizeLiveContainer, stripTrailingSlashes } from "../accounts/urls";

export interface Credentials {
  host: string;
  port: string;
  user: string;
  pass: string;
  liveContainer: string;
  playbackHost: string;
}

/** The user name that, with the playback token, replaces the activation code on the operator's server. */
export const PLAYBACK_TOKEN_USER = "app";

const pins = new Map<string, number>();

export function getMirrorPin(entryId: string): number {
  return pins.get(entryId) ?? 0;
}

export function setMirrorPin(entryId: string, index: number): void {
  if (index > 0) pins.set(entryId, index);
  else pins.delete(entryId);
}

export function clearMirrorPin(entryId?: string): void {
  if (entryId === undefined) pins.clear();
  else pins.delete(entryId);
}

if (typeof document !== "undefined") document.addEventListener(ENTRIES_UPDATED_EVENT, () => clearMirrorPin());

function primaryAccount(entry: PlaylistEntry): { user: string; pass: string } {
  if (isPanelServer(entry.serverUrl)) {
    const stored = getStoredPlaybackToken();
    if (stored) {
      if (stored.expiresAt - timing.now() < PLAYBACK_REFRESH_LEAD_MS) void ensurePlaybackToken().catch(() => {});
      return { user: PLAYBACK_TOKEN_USER, pass: stored.token };
    }
  }
  return { user: entry.username ?? "", pass: entry.password ?? "" };
}

/** The primary server of an "xtream" entry, then each usable mirror in stored order. */
export function xtreamCandidatesFor(entry: PlaylistEntry | null | undefined): Credentials[] {
  if (!entry || entry.type !== "xtream") return [];
  const out: Credentials[] = [];
  const liveContainer = sanitizeLiveContainer(entry.liveContainer);
  if (entry.serverUrl) {
    const { user, pass } = primaryAccount(entry);
    out.push({
      host: entry.serverUrl,
      port: "",
      user,
      pass,
      liveContainer,
      playbackHost: typeof entry.playbackUrl === "string" ? entry.playbackUrl : "",
    });
  }
  for (const m of entry.mirrors ?? []) {
    if (!m || !m.serverUrl || !m.username || !m.password) continue;
    out.push({ host: m.serverUrl, port: "", user: m.username, pass: m.password, liveContainer, playbackHost: "" });
  }
  return out;
}

/** The player-API address: user and password first, then the action, then the params. */
export function buildApiUrl(creds: Pick<Credentials, "host" | "port" | "user" | "pass">, action?: string, params: Record<string, unknown> = {}): string {
  const base = stripTrailingSlashes(fmtBase(creds.host, creds.port));
  const q = new URLSearchParams();
  q.set("username", creds.user ?? "");
  q.set("password", creds.pass ?? "");
  if (action) q.set("action", action);
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null) continue;
    q.set(k, String(v));
  }
  return `${base}${getEndpoint("qzApi")}?${q.toString()}`;
}
