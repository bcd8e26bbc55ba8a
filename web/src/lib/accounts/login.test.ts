import { describe, expect, it } from "vitest";
import { cleanActivationCode, loginErrorStatus } from "./login";

const err = (status: number | undefined, body?: unknown, retryAfter?: number) => Object.assign(new Error("x"), { status, body, retryAfter });

describe("the activation code", () => {
  it("loses white space, zero-width, direction and byte-order marks", () => {
    expect(cleanActivationCode(" 1234\u200b 5678\t\n\u202a90\u2066\ufeff12\u200f ")).toBe("123456789012");
    expect(cleanActivationCode(null)).toBe("");
  });
});

describe("the status line of a refused sign-in", () => {
  it.each([
    [err(403, { code: "subscription_expired", message: "Subscription expired on 2026-01-05" }), "expired", "login.status.expiredOn"],
    [err(403, { message: "Subscription Expired" }), "expired", "login.status.expired"],
    [err(403, { code: "x", message: "subscription disabled by operator" }), "expired", "login.status.disabled"],
    [err(403, { code: "subscription_banned" }), "expired", "login.status.banned"],
    [err(403, { code: "account_inactive" }), "expired", "login.status.inactive"],
    [err(429, {}, 30), "unavailable", "login.status.rateLimitedIn"],
    [err(400, { code: "rate_limited" }), "unavailable", "login.status.rateLimitedIn"],
    [err(401, { code: "invalid_credentials" }), "unavailable", "login.status.invalidCode"],
    [err(400), "unavailable", "login.status.invalidCode"],
    [err(undefined), "unavailable", "login.status.unavailable"],
    [err(503, { code: "unavailable" }), "unavailable", "login.status.unavailable"],
    [err(500), "unavailable", "login.status.httpError"],
  ])("%#: %s", (e, kind, key) => {
    const s = loginErrorStatus(e);
    expect([s.kind, s.key]).toEqual([kind, key]);
  });

  it("carries the date, the wait and the status", () => {
    expect(loginErrorStatus(err(403, { code: "subscription_expired", message: "Subscription expired on 2026-01-05" })).params?.date).toMatch(/2026/);
    expect(loginErrorStatus(err(429, {}, 30)).params).toEqual({ n: 30 });
    expect(loginErrorStatus(err(429, {})).params).toEqual({ n: 60 });
    expect(loginErrorStatus(err(418)).params).toEqual({ status: 418 });
  });
});
