import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { logger, valueText } from "./logger";
import type { ShellBridge } from "../shell/bridge";

let nativeCalls: { level: string; message: string }[];

beforeEach(() => {
  nativeCalls = [];
  window.__QZ_SHELL__ = {
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === "plugin:log|log") nativeCalls.push(args as { level: string; message: string });
      return null;
    }),
    listen: vi.fn(async () => () => {}),
  } as ShellBridge;
});

afterEach(() => {
  delete window.__QZ_SHELL__;
  vi.restoreAllMocks();
});

describe("logger", () => {
  it("sends info redacted to the native log only, never to the console", () => {
    const con = vi.spyOn(console, "info");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    logger.info("[qz:player]", "http://u:p@h.tv/live/user/pass/1.ts?token=abc");
    expect(con).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
    expect(nativeCalls).toEqual([
      { level: "info", message: "[qz:player] http://***@h.tv/live/<redacted>/<redacted>/1.ts?token=***" },
    ]);
  });

  it("writes warnings and errors to the console as separate redacted arguments", () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    logger.error("[qz:net]", { password: "x" });
    expect(err).toHaveBeenCalledWith("[qz:net]", '{"password":"***"}');
    expect(nativeCalls[0]).toEqual({ level: "error", message: '[qz:net] {"password":"***"}' });
  });

  it("drops debug and log entirely, without formatting their values", () => {
    const spies = ["log", "debug", "info", "warn", "error"].map((m) => vi.spyOn(console, m as "log"));
    const trap = { toJSON: vi.fn(() => "x") };
    logger.debug("[qz:x]", trap);
    logger.log("[qz:x]", trap);
    expect(trap.toJSON).not.toHaveBeenCalled();
    spies.forEach((s) => expect(s).not.toHaveBeenCalled());
    expect(nativeCalls).toEqual([]);
  });

  it("never throws, even for values that cannot be written", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const hostile = { toString() { throw new Error("no"); }, toJSON() { throw new Error("no"); } };
    expect(() => logger.error("[qz:x]", cyclic, hostile, Symbol("s"))).not.toThrow();
  });
});

describe("valueText", () => {
  it("cuts long JSON at 600 characters with an ellipsis", () => {
    const text = valueText({ a: "x".repeat(700) });
    expect(text).toHaveLength(601);
    expect(text.endsWith("…")).toBe(true);
  });

  it("writes errors as name: message {members} and the stack from its first frame", () => {
    const e = Object.assign(new Error("boom"), { name: "HttpError", status: 503 });
    e.stack = "HttpError: boom\n    at fetchIt (a.js:1:2)\n    at main (b.js:3:4)";
    expect(valueText(e)).toBe("HttpError: boom {status=503}\n    at fetchIt (a.js:1:2)\n    at main (b.js:3:4)");
  });

  it("treats objects with message and code as errors, and lists up to three data items", () => {
    const v = { message: "bad", code: "E1", data: ["http://u:p@h/x", { pin: 1 }, 3, 4] };
    expect(valueText(v)).toBe('bad {code=E1, data[0]=http://***@h/x, data[1]={"pin":"***"}, data[2]=3}');
  });

  it("writes an object with a message but no code as JSON", () => {
    expect(valueText({ message: "hi" })).toBe('{"message":"hi"}');
  });

  it("names an error with neither name nor message Error", () => {
    const e = { message: "", code: "", name: "" };
    expect(valueText(e)).toBe("Error");
  });
});
