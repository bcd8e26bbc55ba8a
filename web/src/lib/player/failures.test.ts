import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startTestPortal, useEndpoints, type TestPortal } from "../accounts/test-env";
import { denialMessageFor, denyReasonFromResponse, denyReasonOf, libraryErrorText } from "./failures";

const ENDPOINTS = { denyHeader: "X-Plim-Deny" };

describe("deny reasons", () => {
  beforeAll(() => useEndpoints(ENDPOINTS));

  it.each([
    ["the deny header, any case of its name", 403, { "x-plim-deny": "Geo_Blocked" }, "", "geo_blocked"],
    ["the header as written", 401, { "X-Plim-Deny": "unauthorized" }, "", "unauthorized"],
    ["a JSON code in capitals", 403, {}, '{"code":"GEO_BLOCKED","message":"no"}', "geo_blocked"],
    ["body words: IP limit before max connections", 403, {}, "IP connection limit reached", "ip_limit"],
    ["body words: too many connections", 403, {}, "Too many connections", "max_connections"],
    ["body words: vpn", 403, {}, "VPN detected", "vpn_blocked"],
    ["body words: temporarily blocked", 403, {}, "you are temporarily blocked", "ip_blocked"],
    ["nothing said, 401", 401, {}, "", "token_expired"],
    ["nothing said, 403", 403, {}, "<html>", "forbidden"],
    ["a connection cap (458) without a reason", 458, {}, "", "max_connections"],
    ["a connection cap (458) with the header", 458, { "x-plim-deny": "ip_limit" }, "", "ip_limit"],
    ["another status", 404, { "x-plim-deny": "geo_blocked" }, "", null],
  ])("%s", (_name, status, headers, body, reason) => {
    expect(denyReasonFromResponse(status, headers, body)).toBe(reason);
  });

  it("reads a failure text and gives the message, retry only where it makes sense", () => {
    const text = libraryErrorText({ code: 1001, category: 1, severity: 2, data: ["https://e/x.ts", 403, '{"code":"GEO_BLOCKED"}', {}] });
    expect(text).toBe('shaka:network:1001 ["https://e/x.ts",403,"{\\"code\\":\\"GEO_BLOCKED\\"}",{}]');
    expect(denyReasonOf(text)).toBe("geo_blocked");
    expect(denialMessageFor(text)).toEqual({ key: "detail.denied.geoBlocked", retry: false });
    const terminated = libraryErrorText({ code: 1001, category: 1, data: ["u", 403, "connection terminated", {}] });
    expect(denialMessageFor(terminated)).toEqual({ key: "detail.denied.terminated", retry: true });
    expect(denialMessageFor(libraryErrorText({ code: 1001, category: 1, data: ["u", 403, "", {}] }))).toBeNull();
    expect(denyReasonOf(libraryErrorText({ code: 1001, category: 1, data: ["u", 503, "", {}] }))).toBeNull();
    expect(denyReasonOf("shaka:network:1001 {bad json")).toBeNull();
    expect(denyReasonOf("connection-limit")).toBeNull();
  });

  it("names categories and copes with a missing error", () => {
    expect(libraryErrorText(null)).toBe("shaka: unknown error");
    expect(libraryErrorText({ code: 3016, category: 3 })).toBe("shaka:codec:3016");
    expect(libraryErrorText({ code: 6001, category: 6, data: [] })).toBe("shaka:drm:6001");
    expect(libraryErrorText({ code: 7000, category: 7 })).toBe("shaka:7:7000");
  });
});

describe("the local portal's refusals", () => {
  let portal: TestPortal;
  beforeAll(async () => {
    portal = await startTestPortal();
    useEndpoints(portal.endpoints);
  });
  afterAll(() => portal.close());

  it.each(["header", "body", "text"])("a refusal sent through the %s is read", async (via) => {
    portal.control.clearFaults();
    portal.control.addFault({ path: "/media/**", deny: "not_in_package", denyVia: via });
    const res = await fetch(`${portal.urls.http}/media/movie.mp4`);
    const headers = Object.fromEntries(res.headers.entries());
    expect(res.status).toBe(403);
    expect(denyReasonFromResponse(res.status, headers, await res.text())).toBe("not_in_package");
  });
});
