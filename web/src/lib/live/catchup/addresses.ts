// Archive ("catch-up") addresses of Xtream channels: the two timeshift forms, the server's clock
// offset, the programme's length in minutes, and how finely an archive can be addressed. Pure:
// every function reads only its arguments (and, for a time zone, the platform's zone data).

export interface CatchupProfile {
  /** How finely the archive can be addressed: whole minutes or seconds. */
  granularitySeconds: 60 | 1;
  /** Whether an archive address carries its own end. */
  terminates: boolean;
}

export const XTREAM_CATCHUP_PROFILE: Readonly<CatchupProfile> = Object.freeze({ granularitySeconds: 60, terminates: true });

export type TimeshiftForm = "rest" | "legacy";
export type TimeshiftExtension = "m3u8" | "ts";

export interface XtreamLiveParts {
  baseUrl: string;
  username: string;
  password: string;
  streamId: string;
  extension: TimeshiftExtension;
}

const MINUTE_MS = 60_000;
const QUARTER_HOUR_MS = 900_000;
const enc = (v: unknown) => encodeURIComponent(String(v ?? ""));
const two = (n: number) => String(n).padStart(2, "0");

/** Whole minutes of a programme, counted to now while it runs; at least 1. */
export function catchupDurationMinutes(startUtcMs: number, stopUtcMs: number, nowUtcMs: number): number {
  return Math.max(1, Math.ceil((Math.min(stopUtcMs, nowUtcMs) - startUtcMs) / MINUTE_MS));
}

const TIME_NOW = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})$/;
const LONG_OFFSET = /^GMT([+-])(\d{2}):(\d{2})$/;

function zoneOffsetMs(zone: string, now: number): number {
  try {
    const parts = new Intl.DateTimeFormat("en-US", { timeZone: zone, timeZoneName: "longOffset" }).formatToParts(now);
    const m = LONG_OFFSET.exec(parts.find((p) => p.type === "timeZoneName")?.value ?? "");
    if (!m) return 0;
    return (m[1] === "-" ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) * MINUTE_MS;
  } catch {
    return 0;
  }
}

/**
 * Milliseconds to add to UTC to get the server's wall clock: from `time_now` and `timestamp_now`
 * (rounded to the quarter hour, so a server clock a few minutes off does not shift the archive),
 * else from the server's time zone, else 0.
 */
export function serverTimeOffsetMs(serverInfo: Record<string, unknown> | null | undefined, now: number = Date.now()): number {
  if (!serverInfo) return 0;
  const { time_now: timeNow, timestamp_now: stamp, timezone } = serverInfo;
  if (timeNow != null && stamp != null) {
    const m = TIME_NOW.exec(String(timeNow).trim());
    const seconds = typeof stamp === "number" ? stamp : typeof stamp === "string" && stamp.trim() ? Number(stamp) : NaN;
    if (m && Number.isFinite(seconds)) {
      const wall = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
      return Math.round((wall - seconds * 1000) / QUARTER_HOUR_MS) * QUARTER_HOUR_MS;
    }
  }
  if (typeof timezone === "string" && timezone.trim()) return zoneOffsetMs(timezone.trim(), now);
  return 0;
}

/** The server's wall-clock start as "YYYY-MM-DD:HH-MM". */
export function timeshiftStartText(instantMs: number): string {
  const d = new Date(instantMs);
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}:${two(d.getUTCHours())}-${two(d.getUTCMinutes())}`;
}

export interface TimeshiftRequest {
  baseUrl: string;
  username: string;
  password: string;
  streamId: string | number;
  startUtcMs: number;
  durationMinutes: number;
  serverOffsetMs: number;
  extension: string;
  form: TimeshiftForm;
  catchupCorrectionMs?: number;
}

export function xtreamTimeshiftUrl(r: TimeshiftRequest): string {
  const base = String(r.baseUrl ?? "").replace(/\/+$/, "");
  const start = timeshiftStartText(r.startUtcMs - (r.catchupCorrectionMs ?? 0) + r.serverOffsetMs);
  const user = enc(r.username);
  const pass = enc(r.password);
  const id = enc(r.streamId);
  if (r.form === "legacy") {
    return `${base}/streaming/timeshift.php?username=${user}&password=${pass}&stream=${id}&start=${enc(start)}&duration=${r.durationMinutes}`;
  }
  const ext = String(r.extension ?? "").replace(/^\.+/, "");
  return `${base}/timeshift/${user}/${pass}/${r.durationMinutes}/${start}/${id}.${ext}`;
}

const XTREAM_LIVE = /^(https?:\/\/[^/?#]+)\/(?:live\/)?([^/?#]+)\/([^/?#]+)\/([^/.?#]+)(?:\.(m3u8|ts))?(?:\?.*)?$/i;

/** The parts of an Xtream live address (as written, not decoded), or null. */
export function parseXtreamLiveUrl(address: unknown): XtreamLiveParts | null {
  const m = typeof address === "string" ? XTREAM_LIVE.exec(address) : null;
  if (!m) return null;
  return {
    baseUrl: m[1],
    username: m[2],
    password: m[3],
    streamId: m[4],
    extension: m[5]?.toLowerCase() === "m3u8" ? "m3u8" : "ts",
  };
}

/** The catch-up mode of a playlist channel: trimmed, lower case, "timeshift" read as "shift". */
export function catchupMode(channel: { catchup?: unknown } | null | undefined): string {
  const mode = typeof channel?.catchup === "string" ? channel.catchup.trim().toLowerCase() : "";
  return mode === "timeshift" ? "shift" : mode;
}

export const FLUSSONIC_MODES: ReadonlySet<string> = new Set(["flussonic", "flussonic-hls", "flussonic-ts", "fs"]);

/** A query parameter "playseek" or "tvdr": the template asks for the programme's own end. */
export function namesPlayseek(template: string): boolean {
  return /(?:^|[?&])(?:playseek|tvdr)(?:[=&#]|$)/i.test(template);
}

const NAMES_END = /\{utcend|\$\{end|\{duration|\$\{duration\}|\$\{\(e\)/;

export function catchupProfile(channel: { catchup?: unknown; catchupSource?: unknown } | null | undefined): CatchupProfile {
  const mode = catchupMode(channel);
  const template = typeof channel?.catchupSource === "string" ? channel.catchupSource : "";
  if (mode === "xc") return { ...XTREAM_CATCHUP_PROFILE };
  if (FLUSSONIC_MODES.has(mode)) return { granularitySeconds: 1, terminates: false };
  if (mode === "vod") return { granularitySeconds: 1, terminates: true };
  if (mode === "shift") return { granularitySeconds: 1, terminates: false };
  if (template && namesPlayseek(template)) return { granularitySeconds: 1, terminates: false };
  if (template) return { granularitySeconds: 1, terminates: NAMES_END.test(template) };
  return { granularitySeconds: 1, terminates: false };
}
