import { describe, expect, it } from "vitest";
import { redactSecrets } from "./redact";

describe("redactSecrets", () => {
  it.each([
    ["user info in an address", "GET http://alice:s3cret@host.tv/x", "GET http://***@host.tv/x"],
    ["query secrets, any case, empty value", "a?USERNAME=bob&Password=pw&token=&api_key=k#x", "a?USERNAME=***&Password=***&token=***&api_key=***#x"],
    ["a word ending in key is not a parameter name", "?monkey=1&key=2", "?monkey=1&key=***"],
    ["stream path credentials keep the segment's case", "http://h/Live/u1/p1/123.ts", "http://h/Live/<redacted>/<redacted>/123.ts"],
    ["timeshift and hls paths", "/timeshift/u/p/60/x /hlsr/a/b/c", "/timeshift/<redacted>/<redacted>/60/x /hlsr/<redacted>/<redacted>/c"],
    ["JSON secrets", '{"code":"ABCD-1234","pin":1234,"password":"p\\"w","name":"x"}', '{"code":"***","pin":"***","password":"***","name":"x"}'],
    ["access and refresh tokens", '{"access_token": "a.b.c", "refreshToken":"r"}', '{"access_token": "***", "refreshToken":"***"}'],
    ["Authorization keeps its scheme", "Authorization: Bearer eyJabc.def", "Authorization: Bearer ***"],
    ["Authorization in JSON headers", '{"Authorization":"Basic dTpw"}', '{"Authorization":"Basic ***"}'],
    ["profile PIN header", "x-profile-pin=0000; X-Profile-Pin: 4321", "x-profile-pin=***; X-Profile-Pin: ***"],
    ["plain text is untouched", "nothing to hide here", "nothing to hide here"],
  ])("%s", (_what, input, expected) => {
    expect(redactSecrets(input)).toBe(expected);
  });

  it("gives the empty text for null and undefined, and the text form otherwise", () => {
    expect(redactSecrets(null)).toBe("");
    expect(redactSecrets(undefined)).toBe("");
    expect(redactSecrets(42)).toBe("42");
  });
});
