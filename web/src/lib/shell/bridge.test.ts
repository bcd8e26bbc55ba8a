import { afterEach, describe, expect, it, vi } from "vitest";
import { errorCode, invoke, isShellApp, listen, type ShellBridge } from "./bridge";

afterEach(() => {
  delete (window as { __QZ_SHELL__?: ShellBridge }).__QZ_SHELL__;
});

describe("outside the shell", () => {
  it("reports no shell, refuses invoke and gives a harmless unlisten", async () => {
    expect(isShellApp()).toBe(false);
    await expect(invoke("vault_list")).rejects.toMatch(/not running inside the desktop shell/);
    const off = await listen("qz:vault-progress", () => {});
    expect(() => off()).not.toThrow();
  });
});

describe("inside the shell", () => {
  it("passes commands and arguments through and rejects with the core's own string", async () => {
    const calls: unknown[] = [];
    window.__QZ_SHELL__ = {
      invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args]);
        if (cmd === "warmup_ack") throw "NOT_FOUND:job";
        return { ok: true };
      }),
      listen: vi.fn(async () => () => {}),
    };
    expect(isShellApp()).toBe(true);
    await expect(invoke("vault_hold", { seconds: 5 })).resolves.toEqual({ ok: true });
    const err = await invoke("warmup_ack", { jobId: "x", kind: "vod" }).catch((e) => e);
    expect(err).toBe("NOT_FOUND:job");
    expect(errorCode(err)).toBe("NOT_FOUND");
    expect(calls).toEqual([["vault_hold", { seconds: 5 }], ["warmup_ack", { jobId: "x", kind: "vod" }]]);
  });
});

describe("errorCode", () => {
  it.each([
    ["TIMEOUT:deadline exceeded", "TIMEOUT"],
    ["OTHER:failed to spawn ffmpeg: x", "OTHER"],
    ["this download is not finished", null],
    ["invoke: command x not found", null],
    [undefined, null],
  ])("%s → %s", (input, code) => {
    expect(errorCode(input)).toBe(code);
  });
});
