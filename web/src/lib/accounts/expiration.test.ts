import { describe, expect, it } from "vitest";
import { DAY_MS, expiryView } from "./expiration";

const now = Date.UTC(2026, 4, 10, 12, 0);

describe("the expiry banner", () => {
  it.each([
    [8 * DAY_MS, true, null],
    [7 * DAY_MS, false, "warning"],
    [3 * DAY_MS - 1, false, "warning"],
    [2 * DAY_MS, false, "critical"],
    [1, false, "critical"],
    [0, false, "expired"],
    [-DAY_MS, false, "expired"],
  ])("%i ms before expiry: hidden %s, state %s", (left, hidden, state) => {
    const v = expiryView("banner", now + left, now);
    expect([v.hidden, v.state]).toEqual([hidden, state]);
  });

  it("words the days, and the date once expired on the home page", () => {
    expect(expiryView("banner", now + DAY_MS, now).text).toBe("1 day left");
    expect(expiryView("banner", now + 5 * DAY_MS - 5, now).text).toBe("5 days left");
    expect(expiryView("banner", now - 1, now).text).toBe("Expired");
    expect(expiryView("hub-banner", now - 1, now).text).toMatch(/^Expired on May 10, 2026/);
    expect(expiryView("hub-banner", null, now)).toEqual({ hidden: true, state: null, text: "" });
  });

  it("shows a plain date or a dash, or the settings line", () => {
    expect(expiryView("raw", null, now).text).toBe("-");
    expect(expiryView("raw", now, now).text).toMatch(/2026/);
    expect(expiryView("", null, now)).toEqual({ hidden: true, state: null, text: "" });
    expect(expiryView("", now, now).hidden).toBe(false);
  });
});
