// The warm-up driver: planning and job specifications as tables, then a job followed through a
// stand-in bridge that answers the warm-up commands and delivers its events.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshCataloguePage } from "../catalogue/test-support";
import { getCachedRaw } from "../catalogue/cache";
import { addEntry } from "../accounts/playlists";
import { setMirrorPin, getMirrorPin } from "../xtream/candidates";
import { requestTiming } from "../xtream/request";
import { CATALOG_WARMED_EVENT, CATALOG_WARMING_PROGRESS_EVENT } from "../catalogue/kinds";
import { __resetDriverForTests, buildWarmupSpec, driverTiming, ingestWorkerFactory, planKinds, warmupActiveNative, type PlanFacts } from "./driver";
import { normalizeVodStreams } from "../xtream/normalize";

const facts = (f: Partial<PlanFacts>): PlanFacts => ({
  isM3U: false, force: false, allHot: false, liveCached: false, liveInflightJs: false, vodCached: false, vodInflightJs: false,
  seriesCached: false, seriesInflightJs: false, runningStatusKinds: null, ...f,
});

describe("planKinds", () => {
  it.each([
    ["cold Xtream", {}, { nativeKinds: ["live", "vod", "series"], cachedKinds: [], jsKinds: [], showWarming: true }],
    ["films loading on the page", { liveCached: true, vodInflightJs: true }, { nativeKinds: ["series"], cachedKinds: ["live", "vod"] }],
    ["all hot", { allHot: true, liveCached: true, vodCached: true, seriesCached: true }, { nativeKinds: [], showWarming: false }],
    ["hot, joining a running job", { allHot: true, liveCached: true, vodCached: true, seriesCached: true, runningStatusKinds: [{ kind: "live", state: "ingested" }, { kind: "series", state: "downloading" }] }, { nativeKinds: ["series"], joinedRunningJob: true, showWarming: true }],
    ["M3U", { isM3U: true, force: true }, { nativeKinds: ["live"], jsKinds: ["vod", "series"], cachedKinds: [] }],
  ])("%s", (_n, f, want) => expect(planKinds(facts(f as Partial<PlanFacts>))).toMatchObject(want));
});

describe("buildWarmupSpec", () => {
  it("tries every mirror once from the pinned one, both steps in the same order", () => {
    const c = (n: number) => ({ host: `http://m${n}.test`, port: "", user: `u${n}`, pass: `p${n}` });
    const spec = buildWarmupSpec({ playlistId: "p", force: false, timeoutSeconds: 20, userAgent: "UA", kinds: ["vod"], source: { type: "xtream", candidates: [c(0), c(1), c(2)], startIndex: 2 } }) as {
      timeoutMs: number;
      kinds: { kind: string; steps: { name: string; emitBytes: boolean; candidates: { url: string; mirrorIndex: number }[] }[] }[];
    };
    expect(spec.timeoutMs).toBe(20_000);
    const [cats, streams] = spec.kinds[0].steps;
    expect([cats.name, cats.emitBytes, streams.name, streams.emitBytes]).toEqual(["categories", false, "streams", true]);
    expect(cats.candidates.map((x) => x.mirrorIndex)).toEqual([2, 0, 1]);
    expect(streams.candidates.map((x) => new URL(x.url).host)).toEqual(["m2.test", "m0.test", "m1.test"]);
    expect(streams.candidates[0].url).toContain("action=get_vod_streams");
  });

  it("sends an M3U address's credentials as Authorization and never under 8 s", () => {
    const spec = buildWarmupSpec({ playlistId: "p", force: true, timeoutSeconds: 1, userAgent: "UA", kinds: ["live", "vod"], source: { type: "m3u", url: "http://me:secret@host.test/list.m3u" } }) as {
      timeoutMs: number;
      kinds: { kind: string; steps: { name: string; candidates: { url: string; authorization: string }[] }[] }[];
    };
    expect(spec.timeoutMs).toBe(8_000);
    expect(spec.kinds.map((k) => k.kind)).toEqual(["live"]);
    expect(spec.kinds[0].steps[0].candidates[0]).toMatchObject({ url: "http://host.test/list.m3u", authorization: `Basic ${btoa("me:secret")}` });
  });
});

describe("following a native job", () => {
  const EDGE = "http://panel.test";
  type Handler = (r: { payload: unknown }) => void;
  let listeners: Map<string, Handler[]>;
  let status: Record<string, unknown>;
  let statusFails = false;
  let calls: string[];
  let poll: (() => void) | null;
  const staged: Record<string, string> = {
    categories: JSON.stringify([{ category_id: "1", category_name: "News" }]),
    streams: JSON.stringify([{ stream_id: 5, name: "Five", category_id: "1" }]),
  };
  const emit = (name: string, payload: unknown) => listeners.get(name)?.forEach((h) => h({ payload }));
  const kind = (k: string, state: string, extra: Record<string, unknown> = {}) => ({ kind: k, state, bytes: 0, totalBytes: 0, winningMirrorIndex: null, stagedFiles: [], error: null, ...extra });

  beforeEach(async () => {
    freshCataloguePage({ edge: EDGE, api: "/api", app: "/app", qzApi: "/player_api.php" });
    __resetDriverForTests();
    requestTiming.sleep = async () => {};
    listeners = new Map();
    calls = [];
    statusFails = false;
    poll = null;
    driverTiming.setInterval = (fn) => ((poll = fn), 1);
    driverTiming.clearInterval = () => (poll = null);
  });
  afterEach(() => {
    delete window.__QZ_SHELL__;
  });

  function installShell() {
    window.__QZ_SHELL__ = {
      invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
        if (cmd.startsWith("plugin:")) throw new Error("not in this test");
        calls.push(cmd === "warmup_read_staged" ? `${cmd} ${args.kind} ${args.step}` : cmd);
        if (cmd === "warmup_start") return { jobId: "j1", joined: false, status };
        if (cmd === "warmup_status") {
          if (statusFails) throw "IPC:down";
          return status;
        }
        if (cmd === "warmup_read_staged") return staged[String(args.step)];
        return null;
      },
      listen: async (name: string, h: Handler) => {
        listeners.set(name, [...(listeners.get(name) ?? []), h]);
        return () => listeners.set(name, (listeners.get(name) ?? []).filter((x) => x !== h));
      },
    } as never;
  }

  async function startCold() {
    const entry = await addEntry({ type: "xtream", title: "Plim TV", serverUrl: EDGE, username: "c", password: "c" });
    installShell();
    status = { jobId: "j1", playlistId: entry._id, state: "running", kinds: [kind("live", "pending"), kind("vod", "pending"), kind("series", "pending")] };
    const events: { type: string; detail: Record<string, unknown> }[] = [];
    for (const t of [CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMED_EVENT]) document.addEventListener(t, (e) => events.push({ type: t, detail: (e as CustomEvent).detail }));
    const result = warmupActiveNative(entry._id, {});
    await vi.waitFor(() => expect(calls).toContain("warmup_start"));
    return { entry, result, events };
  }

  it("ingests a kind once when the event and the poll both report it, with the operator's lifetime", async () => {
    const { entry, result, events } = await startCold();
    setMirrorPin(entry._id, 1);
    const done = kind("live", "done", { winningMirrorIndex: 0, stagedFiles: [{ step: "categories", path: "/x" }, { step: "streams", path: "/y" }] });
    emit("qz:warmup-kind-done", { jobId: "j1", ...done });
    status = { ...status, kinds: [done, kind("vod", "error"), kind("series", "error", { error: "OTHER:http 500 on http://h/player_api.php?username=c&password=c" })] };
    poll!();
    const r = await result;
    expect(r!.live).toEqual([expect.objectContaining({ id: 5, name: "Five", category: "News" })]);
    await vi.waitFor(() => expect(calls.filter((c) => c === "warmup_ack")).toHaveLength(1));
    expect(calls.filter((c) => c.startsWith("warmup_read_staged live"))).toEqual(["warmup_read_staged live categories", "warmup_read_staged live streams"]);
    expect(getMirrorPin(entry._id)).toBe(0);
    const cached = getCachedRaw(entry._id, "live")!;
    expect(cached.stale).toBe(false);
    expect(r!.errors.vod).toBe("OTHER:unknown");
    expect(r!.errors.series).not.toContain("password=c");
    expect(events.at(-1)).toEqual({ type: CATALOG_WARMED_EVENT, detail: { playlistId: entry._id, errors: r!.errors } });
  });

  it("normalises a staged list in the worker, taking its rows back in slices; after a crash on the page", async () => {
    const films = Array.from({ length: 12_001 }, (_, i) => ({ stream_id: i + 1, name: `Film ${String(i).padStart(5, "0")}`, category_id: "1" }));
    staged.streams = JSON.stringify(films);
    let crash = false;
    const posted: number[] = [];
    ingestWorkerFactory.create = () => {
      const on: Record<string, ((ev: unknown) => void)[]> = { message: [], error: [] };
      return {
        addEventListener: (t: string, fn: (ev: unknown) => void) => on[t].push(fn),
        postMessage: (m: { id: number; streamsUrl: string }) => {
          posted.push(m.id);
          setTimeout(() => {
            if (crash) return on.error.forEach((fn) => fn({ message: "boom" }));
            // The worker fetches the staged file the shell serves at this address.
            expect(new URL(m.streamsUrl).pathname).toBe("/__staged/j1/vod/streams");
            const list = normalizeVodStreams(JSON.parse(staged.streams));
            for (let i = 0; i < list.length; i += 5_000) on.message.forEach((fn) => fn({ data: { id: m.id, part: list.slice(i, i + 5_000) } }));
            on.message.forEach((fn) => fn({ data: { id: m.id, done: true, length: list.length } }));
          }, 0);
        },
        terminate: () => {},
      } as unknown as Worker;
    };
    (globalThis as { Worker?: unknown }).Worker = function () {};
    try {
      for (const mode of ["worker", "crash"]) {
        crash = mode === "crash";
        const { entry, result } = await startCold();
        const files = [{ step: "categories", path: "/x" }, { step: "streams", path: "/y" }];
        emit("qz:warmup-kind-done", { jobId: "j1", ...kind("vod", "done", { winningMirrorIndex: 0, stagedFiles: files }) });
        status = { ...status, kinds: [kind("live", "error"), kind("vod", "done", { stagedFiles: files }), kind("series", "error")] };
        poll!();
        const r = await result;
        expect(r!.vod).toHaveLength(12_001);
        expect(r!.vod.slice(0, 2).map((x) => x.name)).toEqual(["Film 00000", "Film 00001"]);
        expect(getCachedRaw<unknown[]>(entry._id, "vod")!.data).toHaveLength(12_001);
        delete window.__QZ_SHELL__;
        calls = [];
        listeners = new Map();
        freshCataloguePage({ edge: EDGE, api: "/api", app: "/app", qzApi: "/player_api.php" });
        __resetDriverForTests();
        if (mode === "crash") (globalThis as { Worker?: unknown }).Worker = function () {};
      }
      expect(posted).toHaveLength(2);
    } finally {
      delete (globalThis as { Worker?: unknown }).Worker;
      staged.streams = JSON.stringify([{ stream_id: 5, name: "Five", category_id: "1" }]);
    }
  });

  it("gives up after three failed polls with poll_unavailable", async () => {
    const { result } = await startCold();
    statusFails = true;
    for (let i = 0; i < 3; i++) {
      poll!();
      await vi.waitFor(() => expect(calls.filter((c) => c === "warmup_status")).toHaveLength(i + 1));
    }
    const r = await result;
    expect(r!.errors).toEqual({ live: "OTHER:poll_unavailable", vod: "OTHER:poll_unavailable", series: "OTHER:poll_unavailable" });
    expect(poll).toBeNull();
  });
});
