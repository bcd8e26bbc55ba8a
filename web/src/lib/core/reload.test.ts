import { describe, expect, it, vi } from "vitest";
import { makeReloader } from "./reload";

function setup() {
  const win = new EventTarget() as unknown as Window;
  const doc = new EventTarget() as unknown as Document;
  const reloadNow = vi.fn();
  return { win, doc, reloadNow, r: makeReloader(reloadNow, win, doc) };
}

describe("page reload", () => {
  it("reloads at once on a settled page", () => {
    const { r, reloadNow } = setup();
    r.reload();
    expect(reloadNow).toHaveBeenCalledTimes(1);
  });

  it("drops a reload asked for while the document unloads", () => {
    const { r, win, reloadNow } = setup();
    win.dispatchEvent(new Event("beforeunload"));
    r.reload();
    expect(reloadNow).not.toHaveBeenCalled();
    // The page came back (the unload was cancelled): reloads work again.
    win.dispatchEvent(new Event("pageshow"));
    r.reload();
    expect(reloadNow).toHaveBeenCalledTimes(1);
  });

  it("reloads the new page, once, after a router navigation that was under way", () => {
    const { r, doc, reloadNow } = setup();
    doc.dispatchEvent(new Event("astro:before-preparation"));
    r.reload();
    r.reload();
    expect(reloadNow).not.toHaveBeenCalled();
    doc.dispatchEvent(new Event("astro:after-swap"));
    expect(reloadNow).toHaveBeenCalledTimes(1);
    doc.dispatchEvent(new Event("astro:before-preparation"));
    doc.dispatchEvent(new Event("astro:after-swap"));
    expect(reloadNow).toHaveBeenCalledTimes(1);
  });
});
