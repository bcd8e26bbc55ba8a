import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const pluginFetch = vi.fn();
let pluginLoad: () => Promise<{ fetch: typeof pluginFetch }> = async () => ({ fetch: pluginFetch });
vi.mock("./shell-plugins", () => ({ loadHttpPlugin: () => pluginLoad() }));

import { __resetNetForTests, getProviderStats, postSafeToRepeat, providerFetch, streamingText } from "./net";
import type { ShellBridge } from "../shell/bridge";

const browserFetch = vi.fn();

function inShell(on: boolean): void {
  if (on) window.__QZ_SHELL__ = { invoke: vi.fn(async () => null), listen: vi.fn(async () => () => {}) } as ShellBridge;
  else delete window.__QZ_SHELL__;
}

beforeEach(() => {
  __resetNetForTests();
  pluginFetch.mockReset();
  browserFetch.mockReset();
  pluginLoad = async () => ({ fetch: pluginFetch });
  vi.stubGlobal("fetch", browserFetch);
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  localStorage.clear();
});

afterEach(() => {
  inShell(false);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("providerFetch inside the shell", () => {
  it("moves URL credentials into Authorization and sets the User-Agent", async () => {
    inShell(true);
    localStorage.setItem("qz_user_agent", "PlimTest/1");
    pluginFetch.mockResolvedValue(new Response("ok", { status: 203 }));
    await providerFetch("http://us%20er:pa:ss@h.example/x");
    const [url, init] = pluginFetch.mock.calls[0];
    expect(url).toBe("http://h.example/x");
    const h = new Headers(init.headers);
    expect(h.get("Authorization")).toBe(`Basic ${btoa("us er:pa:ss")}`);
    expect(h.get("User-Agent")).toBe("PlimTest/1");
    expect(getProviderStats()).toMatchObject({ successes: 1, failures: 0, lastStatus: 203 });
  });

  it("keeps a caller's own Authorization", async () => {
    inShell(true);
    pluginFetch.mockResolvedValue(new Response(""));
    await providerFetch("http://a:b@h/x", { headers: { Authorization: "Bearer mine" } });
    expect(new Headers(pluginFetch.mock.calls[0][1].headers).get("Authorization")).toBe("Bearer mine");
  });

  it.each([
    ["GET network failure", "GET", "connection reset", true],
    ["POST refused by the shell", "POST", "plugin:http|fetch not allowed", true],
    ["POST network failure", "POST", "connection reset", false],
  ])("%s → browser retry: %s", async (_w, method, message, retried) => {
    inShell(true);
    pluginFetch.mockRejectedValue(new Error(message));
    browserFetch.mockResolvedValue(new Response("fallback"));
    const p = providerFetch("http://h/x", { method, body: method === "POST" ? "a=1" : undefined });
    if (retried) {
      await expect(p).resolves.toBeInstanceOf(Response);
      expect(browserFetch).toHaveBeenCalledTimes(1);
      expect(new Headers(browserFetch.mock.calls[0][1].headers).has("User-Agent")).toBe(false);
    } else {
      await expect(p).rejects.toThrow(message);
      expect(browserFetch).not.toHaveBeenCalled();
      expect(getProviderStats()).toMatchObject({ failures: 1, lastError: message });
    }
    expect(pluginFetch).toHaveBeenCalledTimes(1);
  });

  it("falls back to the browser for good when the plugin binding cannot load", async () => {
    inShell(true);
    pluginLoad = async () => {
      throw new Error("no binding");
    };
    browserFetch.mockResolvedValue(new Response(""));
    await providerFetch("http://h/1");
    await providerFetch("http://h/2");
    expect(browserFetch).toHaveBeenCalledTimes(2);
    expect(console.error).toHaveBeenCalledWith("[qz:net] plugin-http unavailable:", expect.stringContaining("no binding"));
  });

  it("keeps lastError redacted", async () => {
    inShell(true);
    pluginFetch.mockRejectedValue(new Error("failed http://h/live/u/p/1.ts?password=x"));
    await expect(providerFetch("http://h/x", { method: "POST" })).rejects.toThrow();
    expect(getProviderStats().lastError).toBe("failed http://h/live/<redacted>/<redacted>/1.ts?password=***");
  });
});

describe("providerFetch time limit and aborts", () => {
  it("counts the attached time-out as a failure, a caller abort never", async () => {
    vi.useFakeTimers();
    const hang = (_u: string, init: RequestInit) =>
      new Promise<Response>((_ok, fail) => init.signal!.addEventListener("abort", () => fail(init.signal!.reason)));
    browserFetch.mockImplementation(hang);
    localStorage.setItem("qz_network_timeout_s", "45");
    // Without timeout signals the function falls back to a timer-driven controller.
    vi.stubGlobal("AbortSignal", Object.assign(function () {}, { timeout: undefined }));
    const timedOut = providerFetch("http://h/slow").catch((e) => e);
    await vi.advanceTimersByTimeAsync(44_999);
    expect(getProviderStats().failures).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(await timedOut).toBeInstanceOf(DOMException);
    expect(getProviderStats().failures).toBe(1);

    vi.unstubAllGlobals();
    vi.stubGlobal("fetch", browserFetch);
    const c = new AbortController();
    const aborted = providerFetch("http://h/slow", { signal: c.signal }).catch((e) => e);
    c.abort();
    await aborted;
    expect(getProviderStats()).toMatchObject({ failures: 1, successes: 0 });
  });
});

describe("postSafeToRepeat", () => {
  it.each([
    [undefined, "x", true],
    ["get", "x", true],
    ["POST", "network down", false],
    ["post", "IPC closed", true],
    ["POST", "fetch not in scope", true],
    ["POST", "invoke: refused", true],
  ])("%s %s → %s", (method, message, expected) => {
    expect(postSafeToRepeat(method, new Error(message))).toBe(expected);
  });
});

describe("streamingText", () => {
  it("decodes characters split across chunks and reports progress", async () => {
    const bytes = new TextEncoder().encode("héllo ☃");
    const chunks = [bytes.slice(0, 2), bytes.slice(2, 7), new Uint8Array(0), bytes.slice(7)];
    const body = new ReadableStream({
      start(c) {
        chunks.forEach((ch) => c.enqueue(ch));
        c.close();
      },
    });
    const seen: [number, number][] = [];
    const text = await streamingText(new Response(body, { headers: { "content-length": String(bytes.length) } }), (a, b) => {
      seen.push([a, b]);
      throw new Error("ignored");
    });
    expect(text).toBe("héllo ☃");
    expect(seen).toEqual([[2, bytes.length], [7, bytes.length], [bytes.length, bytes.length]]);
  });

  it("reads a body without a stream whole and reports once", async () => {
    const res = { headers: new Headers(), body: null, text: async () => "abc" } as unknown as Response;
    const seen: number[][] = [];
    expect(await streamingText(res, (a, b) => seen.push([a, b]))).toBe("abc");
    expect(seen).toEqual([[3, 0]]);
  });
});
