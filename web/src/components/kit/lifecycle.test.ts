// The view lifecycle: one reload per frame for a burst of events, late results dropped, texts
// rendered again on a language change, everything released at the router's swap.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOCALE_EVENT } from "../../lib/i18n";
import { mountCatalogueView } from "./lifecycle";

vi.mock("../../lib/accounts/playlists", () => ({
  getActiveEntry: vi.fn(async () => ({ _id: "pl", title: "Plim TV", type: "xtream" })),
}));

const frames: FrameRequestCallback[] = [];
beforeEach(() => {
  frames.length = 0;
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", () => {});
});
afterEach(() => vi.unstubAllGlobals());

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};
const frame = () => frames.splice(0).forEach((cb) => cb(0));

describe("catalogue view lifecycle", () => {
  it("loads with the active entry, folds a burst of events into one reload and drops late results", async () => {
    let n = 0;
    const gates: (() => void)[] = [];
    const rendered: number[] = [];
    const view = mountCatalogueView({
      events: ["qz:active-changed", "qz:catalog-warmed"],
      load: async (ctx) => {
        expect(ctx.playlistId).toBe("pl");
        const mine = ++n;
        if (mine > 1) await new Promise<void>((r) => gates.push(r));
        return mine;
      },
      render: (data) => rendered.push(data),
    });
    await flush();
    expect(rendered).toEqual([1]);
    for (let i = 0; i < 5; i++) document.dispatchEvent(new CustomEvent(i % 2 ? "qz:active-changed" : "qz:catalog-warmed"));
    frame();
    await flush();
    expect(n).toBe(2);
    document.dispatchEvent(new CustomEvent("qz:catalog-warmed"));
    frame();
    await flush();
    expect(n).toBe(3);
    gates[1]();
    gates[0]();
    await flush();
    expect(rendered).toEqual([1, 3]);
    view.destroy();
  });

  it("renders the last result again on a language change and stops at the router's swap", async () => {
    const render = vi.fn();
    const teardown = vi.fn();
    const load = vi.fn(async () => "data");
    mountCatalogueView({ events: ["qz:catalog-warmed"], load, render, onTeardown: teardown });
    await flush();
    document.dispatchEvent(new CustomEvent(LOCALE_EVENT));
    expect(render).toHaveBeenCalledTimes(2);
    document.dispatchEvent(new Event("astro:before-swap"));
    expect(teardown).toHaveBeenCalledOnce();
    document.dispatchEvent(new CustomEvent(LOCALE_EVENT));
    document.dispatchEvent(new CustomEvent("qz:catalog-warmed"));
    frame();
    await flush();
    expect(render).toHaveBeenCalledTimes(2);
    expect(load).toHaveBeenCalledOnce();
  });

  it("ignores events the view does not accept", async () => {
    const load = vi.fn(async () => 1);
    const view = mountCatalogueView({
      events: ["qz:cache-revalidated"],
      accept: (e) => (e as CustomEvent).detail?.kind === "vod",
      load,
      render: () => {},
    });
    await flush();
    document.dispatchEvent(new CustomEvent("qz:cache-revalidated", { detail: { kind: "live" } }));
    expect(frames).toHaveLength(0);
    document.dispatchEvent(new CustomEvent("qz:cache-revalidated", { detail: { kind: "vod" } }));
    frame();
    await flush();
    expect(load).toHaveBeenCalledTimes(2);
    view.destroy();
  });
});
