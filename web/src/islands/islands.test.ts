// Hub components with timers of their own: the bedtime lock of a kids profile (checked at mount and
// every minute, kept open against Escape and Back) and today's matches strip.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { closeTopOverlay } from "../lib/ui/back";
import KidsBedtime from "./KidsBedtime";
import MatchesStrip from "./MatchesStrip";
import { todayInCairo } from "../lib/portal-services/matches";

vi.mock("../lib/profiles/profiles", () => ({ openProfileGate: vi.fn() }));
vi.mock("../lib/portal-services/matches", async (original) => ({
  ...(await original<typeof import("../lib/portal-services/matches")>()),
  fetchMatches: vi.fn(async () => []),
}));

let host: HTMLElement;
beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = "";
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  render(null, host);
  vi.useRealTimers();
});

/** Runs pending effects and state updates of the rendered components. */
const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

describe("bedtime lock", () => {
  function kidsProfile(bedtime: string | null) {
    localStorage.setItem("qz_profiles", JSON.stringify({ profiles: [{ id: "main", name: "Me" }, { id: "kid", name: "Kid", isKids: true }] }));
    localStorage.setItem("qz_active_profile", "kid");
    if (bedtime) localStorage.setItem("qz_kids_bedtime:kid", bedtime);
  }

  it("at 05:59 with a bedtime of 21:00 it locks and pauses videos; at 06:00 it lifts", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 0, 10, 5, 59, 0));
    kidsProfile("21:00");
    const video = document.createElement("video");
    const pause = vi.spyOn(video, "pause").mockImplementation(() => {});
    document.body.append(video);
    await act(() => render(h(KidsBedtime, {}), host));
    await flush();
    const dialog = document.getElementById("qz-kids-bedtime") as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    expect(pause).toHaveBeenCalled();
    expect(dialog.textContent).toContain("Time to sleep");
    closeTopOverlay();
    await flush();
    expect(dialog.open).toBe(true);
    await act(() => {
      vi.advanceTimersByTime(60_000);
    });
    expect(dialog.open).toBe(false);
  });

  it("does nothing on a grown-up profile or without a bedtime", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 0, 10, 23, 0, 0));
    kidsProfile(null);
    await act(() => render(h(KidsBedtime, {}), host));
    await flush();
    expect((document.getElementById("qz-kids-bedtime") as HTMLDialogElement).open).toBe(false);
    localStorage.setItem("qz_active_profile", "main");
    localStorage.setItem("qz_kids_bedtime:main", "19:00");
    render(null, host);
    await act(() => render(h(KidsBedtime, {}), host));
    await flush();
    expect((document.getElementById("qz-kids-bedtime") as HTMLDialogElement).open).toBe(false);
  });
});

describe("matches strip", () => {
  const today = todayInCairo();
  const match = (id: string, status: string, kickoff: number, channels: unknown[] = [{ id: 7, name: "One" }]) => ({
    id, status, kickoff, league: { name: "League" }, home: { id: `${id}h`, name: `${id} home` }, away: { id: `${id}a`, name: `${id} away` }, score: { home: 2, away: 1 }, channels,
  });

  it("lists live matches first, hides scores on demand and follows a team", async () => {
    const now = Math.floor(Date.now() / 1000);
    localStorage.setItem("qz_matches", JSON.stringify({ date: today, matches: [match("b", "upcoming", now + 600), match("a", "live", now - 600, [])] }));
    await act(() => render(h(MatchesStrip, {}), host));
    await flush();
    const cards = () => [...host.querySelectorAll(".match-card")];
    expect(cards().map((c) => c.querySelector(".match-card__name")!.textContent)).toEqual(["a home", "b home"]);
    expect(cards()[0].classList.contains("match-card--live")).toBe(true);
    expect(cards()[0].querySelector(".match-card__watch")).toBeNull();
    expect(cards()[1].querySelector<HTMLAnchorElement>(".match-card__watch")!.getAttribute("href")).toBe("/livetv?channel=7");
    expect(host.querySelectorAll(".match-card__score").length).toBe(4);
    host.querySelector<HTMLButtonElement>(".matches-strip header .btn")!.click();
    await flush();
    expect(host.querySelectorAll(".match-card__score").length).toBe(0);
    cards()[1].querySelector<HTMLButtonElement>(".match-card__team")!.click();
    await flush();
    expect(cards()[0].querySelector(".match-card__name")!.textContent).toBe("a home");
    expect(cards()[1].querySelector(".match-card__team")!.getAttribute("aria-pressed")).toBe("true");
  });

  it("is absent on a kids profile", async () => {
    localStorage.setItem("qz_profiles", JSON.stringify({ profiles: [{ id: "kid", isKids: true }] }));
    localStorage.setItem("qz_active_profile", "kid");
    localStorage.setItem("qz_matches", JSON.stringify({ date: today, matches: [match("a", "live", 1)] }));
    await act(() => render(h(MatchesStrip, {}), host));
    await flush();
    expect(host.innerHTML).toBe("");
  });
});
