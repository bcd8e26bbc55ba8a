// Matches: refresh pace, ordering and the featured match, reminders through the notification
// plugin, and the badge's count text.
import { beforeEach, describe, expect, it } from "vitest";
import { featuredMatch, hasMatchReminder, matchesRefreshMs, matchesTiming, reminderId, reminderPlugin, setMatchReminder, sortMatches, todayInCairo, type Match } from "./matches";
import { __resetBadgeForTests, setUnreadCount } from "./badge";

const NOW_S = 1_700_000_000;
const m = (id: string, status: string, kickoff: number, home = "h", away = "a", channels = [{ name: "Sport 1" }]): Match => ({
  id, status, kickoff, home: { id: home, name: `Team ${home}` }, away: { id: away, name: `Team ${away}` }, channels,
});

it.each([
  [[m("1", "upcoming", NOW_S + 20 * 60)], 120_000],
  [[m("1", "upcoming", NOW_S - 60)], 120_000],
  [[m("1", "live", NOW_S - 600)], 120_000],
  [[m("1", "upcoming", NOW_S + 3_600), m("2", "finished", NOW_S - 9_000)], 900_000],
])("refresh pace %#", (list, ms) => expect(matchesRefreshMs(list, NOW_S)).toBe(ms));

it.each([
  [Date.UTC(2026, 11, 17, 22, 30), "2026-12-18"],
  [Date.UTC(2026, 5, 30, 20, 59), "2026-06-30"],
  [Date.UTC(2026, 0, 5, 12, 0), "2026-01-05"],
])("the day in Cairo of %i is %s, whatever the engine's pattern for the locale", (now, day) => expect(todayInCairo(now)).toBe(day));

it("orders live, upcoming, finished with followed teams first, and features a match with a channel", () => {
  const list = [m("f", "finished", NOW_S - 5_000), m("u2", "upcoming", NOW_S + 100), m("u1", "upcoming", NOW_S + 200, "fav"), m("l", "live", NOW_S - 100, "x", "y", [])];
  expect(sortMatches(list, new Set(["fav"])).map((x) => x.id)).toEqual(["l", "u1", "u2", "f"]);
  expect(featuredMatch(list, new Set(["fav"]), NOW_S)?.id).toBe("u1");
  expect(featuredMatch([m("far", "upcoming", NOW_S + 4_000)], new Set(), NOW_S)).toBeNull();
});

describe("reminders", () => {
  let scheduled: { id: number; title: string; body?: string; at: number }[] = [];
  let granted = true;
  beforeEach(() => {
    localStorage.clear();
    scheduled = [];
    granted = true;
    matchesTiming.now = () => NOW_S * 1000;
    reminderPlugin.load = async () =>
      ({
        isPermissionGranted: async () => granted,
        requestPermission: async () => "denied",
        scheduleNotification: async (o: { id: number; title: string; body?: string }, at: number) => void scheduled.push({ ...o, at }),
        cancel: async () => 0,
      }) as never;
  });

  it("fires 15 minutes before kick-off, or 5 s after setting when that is later", async () => {
    expect(await setMatchReminder(m("a", "upcoming", NOW_S + 3_600), true)).toBe("set");
    expect(await setMatchReminder(m("b", "upcoming", NOW_S + 300, "h", "a", []), true)).toBe("set");
    expect(scheduled.map((s) => [s.at, s.title, s.body])).toEqual([
      [(NOW_S + 2_700) * 1000, "Team h – Team a", "Kick-off in 15 minutes on Sport 1"],
      [NOW_S * 1000 + 5_000, "Team h – Team a", "Kick-off in 15 minutes"],
    ]);
    expect(scheduled[0].id).toBe(reminderId("a"));
    expect(hasMatchReminder("a")).toBe(true);
    matchesTiming.now = () => (NOW_S + 3_600 + 21_601) * 1000;
    expect(hasMatchReminder("a")).toBe(false);
  });

  it("answers denied without permission or without the plugin, and off when cleared", async () => {
    granted = false;
    expect(await setMatchReminder(m("a", "upcoming", NOW_S + 3_600), true)).toBe("denied");
    expect(await setMatchReminder(m("a", "upcoming", NOW_S + 3_600), false)).toBe("off");
    reminderPlugin.load = async () => Promise.reject(new Error("no shell"));
    expect(await setMatchReminder(m("a", "upcoming", NOW_S + 3_600), true)).toBe("denied");
  });
});

it("shows 99+ for 150 unread and hides the badge and the dot at 0", () => {
  __resetBadgeForTests();
  document.body.innerHTML = '<a href="/notifications">N</a><a data-nav-link href="/my">My</a>';
  setUnreadCount(150);
  expect(document.querySelector("[data-notif-badge]")?.textContent).toBe("99+");
  setUnreadCount(0);
  expect((document.querySelector("[data-notif-badge]") as HTMLElement).hidden).toBe(true);
  expect((document.querySelector("[data-notif-dot]") as HTMLElement).hidden).toBe(true);
  expect(document.querySelectorAll("[data-notif-badge]")).toHaveLength(1);
});
