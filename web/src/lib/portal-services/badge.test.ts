// The unread badge against the local portal: when it polls (start, page loads, becoming visible,
// at most once a minute unless forced), what it shows on which links, and failed or absent polls.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { freshCataloguePage, portalCalls, signInToPortal, startTestPortal, type TestPortal } from "../catalogue/test-support";
import { logger } from "../core/logger";
import { markNotificationRead } from "./requests";
import {
  NOTIFICATIONS_CHANGED_EVENT,
  __resetBadgeForTests,
  badgeTiming,
  getUnreadCount,
  getUnreadNotifications,
  initNotificationBadge,
  pollNotifications,
  setUnreadCount,
} from "./badge";

let portal: TestPortal;
let now = 0;
let changes: unknown[] = [];
const onChange = (e: Event) => changes.push((e as CustomEvent).detail);

beforeAll(async () => {
  portal = await startTestPortal();
  document.addEventListener(NOTIFICATIONS_CHANGED_EVENT, onChange);
});
afterAll(async () => {
  document.removeEventListener(NOTIFICATIONS_CHANGED_EVENT, onChange);
  await portal.close();
});

beforeEach(async () => {
  freshCataloguePage(portal.endpoints);
  portal.control.clearFaults();
  __resetBadgeForTests();
  now = 1_700_000_000_000;
  badgeTiming.now = () => now;
  changes = [];
  document.body.innerHTML = '<a href="/notifications">Inbox</a><a data-nav-link href="/my">My</a>';
  // Each test gets an account of its own: three of its five notifications are unread.
  const code = `BADGE-${Math.random().toString(36).slice(2, 10)}`;
  portal.control.addAccount({ code });
  await signInToPortal(portal, code);
});
afterEach(() => {
  vi.restoreAllMocks();
  delete (document as unknown as { visibilityState?: string }).visibilityState;
});

const polls = () => portalCalls(portal).filter((c) => c === "GET /notifications").length;
const badge = (i = 0) => document.querySelectorAll<HTMLElement>("[data-notif-badge]")[i];
const dot = () => document.querySelector<HTMLElement>("[data-notif-dot]")!;
const unreadFault = (n: number) =>
  portal.control.addFault({ method: "GET", path: "/api/app/notifications", times: 1, status: 200, body: { data: Array.from({ length: n }, (_, i) => ({ id: `x${i}`, title: "t" })) } });

describe("initNotificationBadge", () => {
  it("polls at once, then on page loads and on becoming visible, no more than once a minute", async () => {
    // A poll a moment ago does not hold back the first one of the badge.
    await pollNotifications(true);
    changes = [];
    portal.control.clearLog();
    initNotificationBadge();
    await vi.waitFor(() => expect(polls()).toBe(1));
    await vi.waitFor(() => expect(changes).toEqual([{ count: 3 }]));
    expect(portal.control.log({ path: "/api/app/notifications", method: "GET" })[0].query).toEqual({ unread: "1" });
    expect([badge().textContent, badge().hidden, dot().hidden]).toEqual(["3", false, false]);
    expect((getUnreadNotifications() as { id: string }[]).map((n) => n.id)).toEqual(["n1", "n2", "n3"]);

    // Once per document.
    initNotificationBadge();
    // A page load within the minute only draws, also on the links the new page brought.
    now += 30_000;
    document.body.insertAdjacentHTML("beforeend", '<a href="/notifications/">Inbox</a>');
    document.dispatchEvent(new Event("astro:page-load"));
    await vi.waitFor(() => expect(badge(1)?.textContent).toBe("3"));
    expect(polls()).toBe(1);

    // A page load a minute after the last poll asks again.
    await markNotificationRead("n1");
    now += 30_000;
    document.dispatchEvent(new Event("astro:page-load"));
    await vi.waitFor(() => expect(getUnreadCount()).toBe(2));
    expect(polls()).toBe(2);
    expect([badge(0).textContent, badge(1).textContent]).toEqual(["2", "2"]);

    // Becoming hidden does not poll; becoming visible does.
    now += 60_000;
    let state = "hidden";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    document.dispatchEvent(new Event("visibilitychange"));
    // Had it polled, this poll would have taken the minute and the change below would not show.
    await markNotificationRead("n3");
    state = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    await vi.waitFor(() => expect(getUnreadCount()).toBe(1));
    expect(polls()).toBe(3);
    expect(changes).toEqual([{ count: 3 }, { count: 2 }, { count: 1 }]);
  });
});

describe("pollNotifications", () => {
  it("asks at most once a minute unless forced; polls at the same moment share one request", async () => {
    const steps: [number, boolean, number][] = [
      // [ms since the previous step, forced, requests so far]
      [0, false, 1],
      [59_999, false, 1],
      [0, true, 2],
      [59_999, false, 2],
      [1, false, 3],
    ];
    const seen: number[] = [];
    for (const [ms, force] of steps) {
      now += ms;
      await pollNotifications(force);
      seen.push(polls());
    }
    expect(seen).toEqual(steps.map((s) => s[2]));

    now += 60_000;
    await Promise.all([pollNotifications(), pollNotifications()]);
    expect(polls()).toBe(4);
  });

  it.each([
    [0, "", true],
    [1, "1", false],
    [99, "99", false],
    [100, "99+", false],
    [150, "99+", false],
  ])("%i unread show %j on the badge, hidden %s, the dot alike", async (n, text, hidden) => {
    document.body.insertAdjacentHTML(
      "beforeend",
      '<a href="/notifications/5">One</a><a href="/my">Not in the navigation</a><a data-nav-link href="/notifications">Nav inbox</a>',
    );
    unreadFault(n);
    await pollNotifications(true);
    // Drawn twice: each link still has one badge.
    await pollNotifications();
    expect(getUnreadCount()).toBe(n);
    expect(getUnreadNotifications()).toHaveLength(n);
    const badges = [...document.querySelectorAll<HTMLElement>("[data-notif-badge]")];
    expect(badges.map((b) => b.parentElement!.textContent!.replace(b.textContent ?? "", ""))).toEqual(["Inbox", "Nav inbox"]);
    for (const b of badges) {
      expect(b.classList.contains("notif-badge")).toBe(true);
      expect(b.hidden).toBe(hidden);
      if (!hidden) expect(b.textContent).toBe(text);
    }
    const dots = [...document.querySelectorAll<HTMLElement>("[data-notif-dot]")];
    expect(dots.map((d) => [d.parentElement!.textContent, d.className, d.hidden])).toEqual([["My", "notif-dot", hidden]]);
  });

  it("a failed poll keeps the last count and list, says why, announces nothing, and waits out the minute", async () => {
    await pollNotifications(true);
    const info = vi.spyOn(logger, "info");
    portal.control.addFault({ method: "GET", path: "/api/app/notifications", times: 1, status: 503 });
    now += 60_000;
    await pollNotifications();
    expect(getUnreadCount()).toBe(3);
    expect(getUnreadNotifications()).toHaveLength(3);
    expect(info).toHaveBeenCalledWith("[qz:notif] poll skipped:", expect.stringContaining("503"));
    expect(changes).toEqual([{ count: 3 }]);
    // The failed attempt counts as the minute's poll.
    now += 30_000;
    await pollNotifications();
    expect(polls()).toBe(2);
    expect([badge().textContent, badge().hidden]).toEqual(["3", false]);
  });

  it("shows 0 once the portal session is gone, without asking", async () => {
    await pollNotifications(true);
    expect(badge().hidden).toBe(false);
    freshCataloguePage(portal.endpoints);
    portal.control.clearLog();
    await pollNotifications(true);
    expect(getUnreadCount()).toBe(0);
    expect([badge().hidden, dot().hidden]).toEqual([true, true]);
    expect(portalCalls(portal)).toEqual([]);
  });

  it("a count set by a page is drawn at once and replaced by the next poll", async () => {
    setUnreadCount(7);
    expect([badge().textContent, dot().hidden]).toEqual(["7", false]);
    expect(polls()).toBe(0);
    await pollNotifications(true);
    expect(badge().textContent).toBe("3");
  });
});
