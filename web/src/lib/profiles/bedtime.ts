// Bedtime of a kids profile: from that time of the evening until 06:00.
import { getActiveLocale } from "../i18n";

export const BEDTIME_CHOICES = ["19:00", "19:30", "20:00", "20:30", "21:00", "21:30", "22:00"] as const;
const MORNING_MINUTES = 6 * 60;

const key = (profileId: string) => `qz_kids_bedtime:${profileId}`;

function isChoice(v: unknown): v is (typeof BEDTIME_CHOICES)[number] {
  return typeof v === "string" && (BEDTIME_CHOICES as readonly string[]).includes(v);
}

export function getKidsBedtime(profileId: string): string | null {
  try {
    const v = localStorage.getItem(key(profileId));
    return isChoice(v) ? v : null;
  } catch {
    return null;
  }
}

export function setKidsBedtime(profileId: string, time: string | null): void {
  try {
    if (isChoice(time)) localStorage.setItem(key(profileId), time);
    else localStorage.removeItem(key(profileId));
  } catch {
    /* storage unavailable */
  }
}

function minutesOf(time: string): number | null {
  const m = /^(\d{2}):(\d{2})$/.exec(time);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

/** True from the bedtime until 06:00 (local time); never without a bedtime. */
export function isBedtimeNow(time: string | null | undefined, now: Date | number = new Date()): boolean {
  if (!time) return false;
  const bed = minutesOf(time);
  if (bed === null) return false;
  const d = now instanceof Date ? now : new Date(now);
  const minutes = d.getHours() * 60 + d.getMinutes();
  return minutes >= bed || minutes < MORNING_MINUTES;
}

/** The time of day in the locale's numeric hour and two-digit minute. */
export function formatBedtime(time: string, locale: string = getActiveLocale()): string {
  const m = minutesOf(time);
  if (m === null) return time;
  const d = new Date(2000, 0, 1, Math.floor(m / 60), m % 60);
  return new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }).format(d);
}
