import { beforeEach, describe, expect, it } from "vitest";
import { healthRows, renderPlaylistCard } from "./playlist-card";
import type { PlaylistHealth } from "../core/registry";
import { freshPage } from "./test-env";

const now = Date.UTC(2026, 4, 10);
const health = (over: Partial<PlaylistHealth["account"]> = {}, provider: Partial<PlaylistHealth["provider"]> = {}): PlaylistHealth => ({
  playlistId: "p",
  fetchedAt: now,
  account: { status: "active", activeConnections: 1, maxConnections: 3, expDateMs: now + 40 * 86_400_000, daysUntilExpiry: 40, ...over },
  catalog: { live: { fetchedAt: now - 60_000, ageMs: 60_000, itemCount: 1234 }, vod: null, series: null },
  epg: null,
  provider: { lastSuccessAt: now - 1000, lastFailureAt: 0, lastError: "", successes: 3, failures: 0, ...provider },
});

const row = (rows: ReturnType<typeof healthRows>, key: string) => rows.find((r) => r[0] === key)!.slice(1);

beforeEach(() => freshPage());

describe("the health panel's rows", () => {
  it.each([
    [{ status: "active" }, "good"],
    [{ status: "expired" }, "bad"],
    [{ status: "inactive" }, "warn"],
    [{ status: "unknown" }, "neutral"],
  ] as const)("account %j is %s", (acc, tone) => {
    expect(row(healthRows(health(acc), now), "settings.health.account")[1]).toBe(tone);
  });

  it("rates connections and expiry", () => {
    expect(row(healthRows(health({ activeConnections: 3 }), now), "settings.health.connections")).toEqual(["3 / 3", "warn"]);
    expect(row(healthRows(health({ activeConnections: null }), now), "settings.health.connections")).toEqual(["-", "good"]);
    expect(row(healthRows(health({ maxConnections: 0 }), now), "settings.health.connections")).toEqual(["-", "neutral"]);
    expect(row(healthRows(health({ daysUntilExpiry: 5 }), now), "settings.health.expiry")[1]).toBe("warn");
    expect(row(healthRows(health({ daysUntilExpiry: -1 }), now), "settings.health.expiry")[1]).toBe("bad");
    expect(row(healthRows(health({ expDateMs: null }), now), "settings.health.expiry")).toEqual(["-", "neutral"]);
  });

  it("shows the cached lists and the provider's record, errors redacted", () => {
    const rows = healthRows(health({}, { failures: 2, lastFailureAt: now, lastError: "GET http://h/live/user/pass/1.ts failed" }), now);
    expect(row(rows, "settings.health.live")[0]).toMatch(/^1,234 · /);
    expect(row(rows, "settings.health.vod")).toEqual(["-", "neutral"]);
    expect(row(rows, "settings.health.provider")[1]).toBe("warn");
    expect(row(rows, "settings.health.lastError")).toEqual(["GET http://h/live/<redacted>/<redacted>/1.ts failed", "bad"]);
  });
});

describe("the account row", () => {
  it("shows the badge, the title, and a health region it opens", () => {
    const card = renderPlaylistCard({ entry: { _id: "e1", type: "xtream", title: "Plim TV", addedAt: 0 }, isActive: true, density: "comfortable" });
    expect(card.querySelector(".playlist-badge")?.textContent).toBe("QZ");
    expect(card.querySelector(".playlist-title")?.textContent).toBe("Plim TV");
    expect(card.querySelector("em.playlist-sub")?.textContent).toBe("Not loaded yet");
    expect(card.querySelector(".playlist-signout")?.getAttribute("aria-label")).toBe("Sign out of Plim TV");
    const toggle = card.querySelector<HTMLButtonElement>(".playlist-health-toggle")!;
    expect(toggle.getAttribute("aria-controls")).toBe("playlist-health-e1");
    toggle.click();
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(card.querySelector<HTMLElement>("#playlist-health-e1")!.hidden).toBe(false);
    expect(renderPlaylistCard({ entry: { _id: "e2", type: "local-m3u", title: "F", addedAt: 0 } }).querySelector(".playlist-signout")).toBeNull();
  });
});
