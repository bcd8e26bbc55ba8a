import { describe, expect, it } from "vitest";
import { makeShellStreamLoader } from "./shell-loader";

class BaseLoader {
  _status = 0;
  _needStash = false;
  constructor(public type: string) {}
  isWorking() {
    return this._status === 1 || this._status === 2;
  }
}
const mpegts = {
  BaseLoader,
  LoaderStatus: { kIdle: 0, kConnecting: 1, kBuffering: 2, kError: 3, kComplete: 4 },
  LoaderErrors: { EXCEPTION: "Exception", HTTP_STATUS_CODE_INVALID: "HttpStatusCodeInvalid" },
};

function respond(status: number, chunks: Uint8Array[]) {
  const seen: { url: string; headers: Headers }[] = [];
  const fetchImpl = async (url: string | URL | Request, init?: RequestInit) => {
    seen.push({ url: String(url), headers: new Headers(init?.headers) });
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (const ch of chunks) c.enqueue(ch);
        c.close();
      },
    });
    return new Response(status === 204 ? null : body, { status });
  };
  return { seen, fetchImpl: fetchImpl as never };
}

const seekHandler = { getConfig: (url: string, r: { from: number }) => ({ url, headers: { Range: `bytes=${r.from}-` } }) };

describe("the shell stream loader", () => {
  it("reports chunks at their byte positions from a range start, with the player's and the agent's headers", async () => {
    const big = new Uint8Array(16);
    const { seen, fetchImpl } = respond(206, [new Uint8Array([1, 2, 3]), big.subarray(4, 9)]);
    const Loader = makeShellStreamLoader(mpegts, fetchImpl);
    const l = new Loader(seekHandler, { headers: { Authorization: "Basic x" } }) as unknown as InstanceType<typeof Loader> & Record<string, unknown>;
    const got: [number, number, number][] = [];
    const done = new Promise<[number, number]>((ok) => (l.onComplete = (a: number, b: number) => ok([a, b])));
    l.onDataArrival = (chunk: ArrayBuffer, at: number, total: number) => got.push([chunk.byteLength, at, total]);
    l.open({ url: "http://h/live/1.ts" }, { from: 1_000_000, to: -1 });
    expect(await done).toEqual([1_000_000, 1_000_007]);
    expect(got).toEqual([[3, 1_000_000, 3], [5, 1_000_003, 8]]);
    expect(seen[0].headers.get("range")).toBe("bytes=1000000-");
    expect(seen[0].headers.get("authorization")).toBe("Basic x");
    expect(seen[0].headers.get("user-agent")).toMatch(/Mozilla/);
  });

  it("turns a refusal into the loader's status error", async () => {
    const { fetchImpl } = respond(403, []);
    const Loader = makeShellStreamLoader(mpegts, fetchImpl);
    const l = new Loader(seekHandler, {}) as unknown as Record<string, unknown> & { open: (d: unknown, r: unknown) => void };
    const err = new Promise((ok) => (l.onError = (type: string, info: unknown) => ok([type, info])));
    l.open({ url: "http://h/x.ts" }, { from: 0, to: -1 });
    expect(await err).toEqual(["HttpStatusCodeInvalid", { code: 403, msg: "HTTP 403" }]);
  });
});
