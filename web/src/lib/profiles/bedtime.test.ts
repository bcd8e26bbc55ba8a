import { describe, expect, it } from "vitest";
import { formatBedtime, getKidsBedtime, isBedtimeNow, setKidsBedtime } from "./bedtime";

const at = (h: number, m: number) => new Date(2026, 4, 10, h, m);

describe("bedtime", () => {
  it.each([
    [21, 30, true],
    [23, 59, true],
    [5, 59, true],
    [6, 0, false],
    [21, 29, false],
    [12, 0, false],
  ])("21:30 at %i:%i is %s", (h, m, on) => {
    expect(isBedtimeNow("21:30", at(h, m))).toBe(on);
  });

  it("has no bedtime without a choice", () => {
    expect(isBedtimeNow(null, at(23, 0))).toBe(false);
    setKidsBedtime("kid1", "23:00");
    expect(getKidsBedtime("kid1")).toBeNull();
    setKidsBedtime("kid1", "20:30");
    expect(getKidsBedtime("kid1")).toBe("20:30");
    setKidsBedtime("kid1", null);
    expect(localStorage.getItem("qz_kids_bedtime:kid1")).toBeNull();
  });

  it("formats for the locale", () => {
    expect(formatBedtime("19:30", "en-US")).toMatch(/7:30\sPM/);
    expect(formatBedtime("19:30", "fr")).toBe("19:30");
  });
});
