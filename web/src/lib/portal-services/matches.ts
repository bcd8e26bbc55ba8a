// Today's football matches: the cached list, followed teams, hidden scores and kick-off reminders.
import { logger } from "../core/logger";
import { isKidsProfileActive } from "../core/profile";
import { isShellApp } from "../shell/bridge";
import { t } from "../i18n";
import { panelApi, type PanelError } from "../portal/api";

export const MATCHES_CHANGED_EVENT = "qz:matches-changed";
export const MATCHES_KEY = "qz_matches";
export const FOLLOWED_KEY = "qz_followed_teams";
export const HIDE_SCORES_KEY = "qz_hide_scores";
export const REMINDERS_KEY = "qz_match_reminders";
export const MATCH_ZONE = "Africa/Cairo";
export const FAST_REFRESH_MS = 120_000;
export const SLOW_REFRESH_MS = 900_000;
export const REMINDER_LEAD_S = 900;
export const REMINDER_MIN_DELAY_MS = 5_000;
export const REMINDER_KEEP_S = 21_600;

export interface Team {
  id: string | number;
  name: string;
}
export interface Match {
  id: string | number;
  status: "live" | "upcoming" | "finished" | string;
  kickoff: number;
  home: Team;
  away: Team;
  channels?: { name?: string; [k: string]: unknown }[];
  [k: string]: unknown;
}

export const matchesTiming = { now: (): number => Date.now() };

/** The notification plugin; replaceable by tests. */
export const reminderPlugin = {
  load: async () => {
    if (!isShellApp()) throw new Error("notifications need the shell");
    return import("../shell/notification");
  },
};

function fire(): void {
  try {
    document.dispatchEvent(new CustomEvent(MATCHES_CHANGED_EVENT));
  } catch {
    /* no document */
  }
}

function readJson<T>(key: string, fallback: T): T {
  try {
    const raw = localStorage.getItem(key);
    return raw === null ? fallback : (JSON.parse(raw) as T);
  } catch {
    return fallback;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    /* ignored */
  }
}

/** The date in the matches' zone as YYYY-MM-DD (from the parts: a locale's pattern may differ by engine). */
export function todayInCairo(now: number = matchesTiming.now()): string {
  const parts = new Intl.DateTimeFormat("en", { timeZone: MATCH_ZONE, year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(new Date(now));
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? "";
  return `${part("year")}-${part("month")}-${part("day")}`;
}

export function getCachedMatches(): Match[] {
  if (isKidsProfileActive()) return [];
  const v = readJson<{ date?: string; matches?: Match[] } | null>(MATCHES_KEY, null);
  return v && v.date === todayInCairo() && Array.isArray(v.matches) ? v.matches : [];
}

export function matchesRefreshMs(matches: Match[], nowSec: number): number {
  const soon = matches.some((m) => m.status === "live" || (m.status === "upcoming" && Number(m.kickoff) - nowSec < 1_800));
  return soon ? FAST_REFRESH_MS : SLOW_REFRESH_MS;
}

let lastAttempt = 0;
let fetching: Promise<Match[]> | null = null;

export function fetchMatches(force = false): Promise<Match[]> {
  if (isKidsProfileActive()) return Promise.resolve([]);
  const cached = getCachedMatches();
  if (!force && lastAttempt && matchesTiming.now() - lastAttempt < matchesRefreshMs(cached, matchesTiming.now() / 1000)) return Promise.resolve(cached);
  if (fetching) return fetching;
  fetching = (async () => {
    lastAttempt = matchesTiming.now();
    const date = todayInCairo();
    try {
      const answer = await panelApi<{ matches?: unknown }>(`/matches?date=${date}`);
      const list = Array.isArray(answer?.matches) ? (answer!.matches as Match[]) : null;
      if (!list) return cached;
      const changed = JSON.stringify(list) !== JSON.stringify(cached);
      writeJson(MATCHES_KEY, { date, matches: list });
      if (changed) fire();
      return list;
    } catch (e) {
      logger.warn("[qz:matches] no answer:", (e as PanelError)?.status ?? (e as Error)?.message);
      return cached;
    }
  })().finally(() => {
    fetching = null;
  });
  return fetching;
}

export function getFollowedTeams(): Set<string> {
  const v = readJson<unknown[]>(FOLLOWED_KEY, []);
  return new Set(Array.isArray(v) ? v.map(String) : []);
}

export function toggleFollowTeam(id: string | number): boolean {
  const set = getFollowedTeams();
  const key = String(id);
  const on = !set.has(key);
  if (on) set.add(key);
  else set.delete(key);
  writeJson(FOLLOWED_KEY, [...set]);
  fire();
  return on;
}

export function getHideScores(): boolean {
  return readJson<unknown>(HIDE_SCORES_KEY, false) === true;
}

export function setHideScores(value: boolean): void {
  writeJson(HIDE_SCORES_KEY, !!value);
  fire();
}

const STATUS_RANK: Record<string, number> = { live: 0, upcoming: 1, finished: 2 };
const followed = (m: Match, set: Set<string>) => set.has(String(m.home?.id)) || set.has(String(m.away?.id));

export function sortMatches(matches: Match[], followedTeams: Set<string>): Match[] {
  return [...matches].sort(
    (a, b) =>
      (STATUS_RANK[a.status] ?? 3) - (STATUS_RANK[b.status] ?? 3) ||
      Number(followed(b, followedTeams)) - Number(followed(a, followedTeams)) ||
      Number(a.kickoff) - Number(b.kickoff),
  );
}

export function featuredMatch(matches: Match[], followedTeams: Set<string>, nowSec: number): Match | null {
  return (
    sortMatches(matches, followedTeams).find(
      (m) => (m.channels?.length ?? 0) > 0 && (m.status === "live" || (m.status === "upcoming" && Number(m.kickoff) - nowSec <= 3_600)),
    ) ?? null
  );
}

export function isMobilePlatform(): boolean {
  return /android|iphone|ipad|ipod/i.test(typeof navigator !== "undefined" ? navigator.userAgent : "");
}

export function reminderId(matchId: string | number): number {
  const text = `match:${matchId}`;
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h) || 1;
}

function reminders(): Record<string, number> {
  const v = readJson<Record<string, number>>(REMINDERS_KEY, {});
  return v && typeof v === "object" && !Array.isArray(v) ? v : {};
}

function keptReminders(map: Record<string, number>): Record<string, number> {
  const nowSec = matchesTiming.now() / 1000;
  return Object.fromEntries(Object.entries(map).filter(([, k]) => Number(k) > nowSec - REMINDER_KEEP_S));
}

export function hasMatchReminder(matchId: string | number): boolean {
  const k = reminders()[String(matchId)];
  return k !== undefined && Number(k) > matchesTiming.now() / 1000 - REMINDER_KEEP_S;
}

export async function setMatchReminder(match: Match, on: boolean): Promise<"set" | "off" | "denied"> {
  let plugin: Awaited<ReturnType<typeof reminderPlugin.load>>;
  try {
    plugin = await reminderPlugin.load();
  } catch {
    return "denied";
  }
  const id = reminderId(match.id);
  if (!on) {
    await plugin.cancel([id]).catch(() => undefined);
    const map = keptReminders(reminders());
    delete map[String(match.id)];
    writeJson(REMINDERS_KEY, map);
    fire();
    return "off";
  }
  try {
    if (!(await plugin.isPermissionGranted()) && (await plugin.requestPermission()) !== "granted") return "denied";
  } catch {
    return "denied";
  }
  const at = Math.max(matchesTiming.now() + REMINDER_MIN_DELAY_MS, (Number(match.kickoff) - REMINDER_LEAD_S) * 1000);
  const channel = match.channels?.[0]?.name;
  await plugin.scheduleNotification(
    {
      id,
      title: `${match.home?.name ?? ""} – ${match.away?.name ?? ""}`,
      body: channel ? t("matches.reminder.bodyOn", { channel }) : t("matches.reminder.body"),
    },
    at,
  );
  const map = keptReminders(reminders());
  map[String(match.id)] = Number(match.kickoff);
  writeJson(REMINDERS_KEY, map);
  fire();
  return "set";
}

export function formatKickoff(match: Match, locale: string): string {
  return new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }).format(new Date(Number(match.kickoff) * 1000));
}

export function liveChannelHref(channelId: string | number): string {
  return `/livetv?channel=${encodeURIComponent(String(channelId))}`;
}

/** Test hook. */
export function __resetMatchesForTests(): void {
  lastAttempt = 0;
  fetching = null;
}
