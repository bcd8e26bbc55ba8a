import { describe, expect, it } from "vitest";
import { redactSecrets } from "./redact";
// The same table tests the native log redactor (tests/core/log_test.cpp).
import cases from "./redact-cases.json";

describe("redactSecrets", () => {
  it.each(cases.map((c) => [c.what, c.input, c.expected]))("%s", (_what, input, expected) => {
    expect(redactSecrets(input)).toBe(expected);
  });

  it("gives the empty text for null and undefined, and the text form otherwise", () => {
    expect(redactSecrets(null)).toBe("");
    expect(redactSecrets(undefined)).toBe("");
    expect(redactSecrets(42)).toBe("42");
  });
});
