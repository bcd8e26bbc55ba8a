// Lists of the kit: the paged grid, skeleton layout, the fixed-row virtual list and the orders.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPagedGrid } from "./paged-grid";
import { librarySkeletonLayout } from "./skeleton";
import { sortCategoryNames, sortChannels } from "./sorting";
import { createVirtualList } from "./virtual-list";

class FakeObserver {
  static all: FakeObserver[] = [];
  targets = new Set<Element>();
  constructor(public cb: IntersectionObserverCallback, public init?: IntersectionObserverInit) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.targets.add(el);
  }
  unobserve(el: Element) {
    this.targets.delete(el);
  }
  disconnect() {
    this.targets.clear();
  }
  /** The sentinel comes within reach. */
  static intersect() {
    for (const o of [...FakeObserver.all]) {
      const entries = [...o.targets].map((target) => ({ target, isIntersecting: true }) as unknown as IntersectionObserverEntry);
      if (entries.length) o.cb(entries, o as unknown as IntersectionObserver);
    }
  }
}

beforeEach(() => {
  document.body.innerHTML = "";
  FakeObserver.all = [];
});
afterEach(() => vi.unstubAllGlobals());

function grid(count: number) {
  const el = document.createElement("div");
  const scroller = document.createElement("div");
  scroller.setAttribute("data-scroll-restore", "");
  scroller.append(el);
  document.body.append(scroller);
  const g = createPagedGrid<number>({
    grid: el,
    renderCard: (n) => {
      const c = document.createElement("div");
      c.className = "movie-card";
      c.innerHTML = `<a href="#${n}">${n}</a>`;
      return c;
    },
  });
  g.render(Array.from({ length: count }, (_, i) => i));
  const cards = () => el.querySelectorAll(".movie-card").length;
  const sentinel = () => el.querySelector<HTMLElement>(".kit-grid__sentinel");
  return { el, scroller, g, cards, sentinel };
}

describe("paged grid", () => {
  it("shows 60 per step up to 300, then a button for 60 more at a time", () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const { cards, sentinel, scroller } = grid(361);
    expect(cards()).toBe(60);
    expect(sentinel()!.textContent).toBe("Showing 60 of 361");
    expect(FakeObserver.all[0].init).toMatchObject({ root: scroller, rootMargin: "600px 0px" });
    for (const n of [120, 180, 240, 300]) {
      FakeObserver.intersect();
      expect(cards()).toBe(n);
    }
    expect(sentinel()!.tagName).toBe("BUTTON");
    expect(sentinel()!.textContent).toBe("Load more (61 left)");
    FakeObserver.intersect();
    expect(cards()).toBe(300);
    sentinel()!.click();
    expect(cards()).toBe(360);
    expect(sentinel()!.textContent).toBe("Load more (1 left)");
    sentinel()!.focus();
    sentinel()!.click();
    expect(cards()).toBe(361);
    expect(sentinel()).toBeNull();
    expect((document.activeElement as HTMLElement).getAttribute("href")).toBe("#360");
  });

  it("with 301 titles auto-loads to 300 and offers the last one", () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const { cards, sentinel } = grid(301);
    for (let i = 0; i < 6; i++) FakeObserver.intersect();
    expect(cards()).toBe(300);
    expect(sentinel()!.textContent).toBe("Load more (1 left)");
  });

  it("uses the button from the start without intersection observers, and no sentinel for one page", () => {
    vi.stubGlobal("IntersectionObserver", undefined);
    const { cards, sentinel } = grid(61);
    expect(cards()).toBe(60);
    expect(sentinel()!.tagName).toBe("BUTTON");
    const small = grid(60);
    expect(small.sentinel()).toBeNull();
  });

  it("starts over on a new list", () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const { g, cards, el } = grid(200);
    FakeObserver.intersect();
    g.render([1, 2, 3]);
    expect(cards()).toBe(3);
    expect(el.querySelector(".kit-grid__sentinel")).toBeNull();
  });
});

describe("skeleton layout", () => {
  it.each([
    [1280, 720, 176, 6, 4, 24],
    [800, 600, 160, 4, 4, 16],
    [360, 640, 128, 2, 4, 8],
    [3840, 2160, 176, 19, 9, 48],
  ])("%i × %i: card %i px, %i columns, %i rows, %i cards", (w, h, card, columns, rows, count) => {
    const l = librarySkeletonLayout(w, h);
    expect([l.card, l.columns, l.rows, l.count]).toEqual([card, columns, rows, count]);
  });

  it("staggers the shimmer by column and row and the entrance up to the eighth card", () => {
    const { cells } = librarySkeletonLayout(1280, 720);
    expect(cells[7]).toMatchObject({ column: 1, row: 1, shimmerMs: 230, enterMs: 196, titleWidth: 74, metaWidth: 35 });
    expect(cells[20].enterMs).toBe(224);
  });
});

describe("virtual list", () => {
  function list(count: number) {
    const viewport = document.createElement("div");
    Object.defineProperty(viewport, "clientHeight", { value: 200, configurable: true });
    document.body.append(viewport);
    const v = createVirtualList({
      viewport,
      rowHeight: 40,
      count,
      overscan: 2,
      renderRow: (i) => {
        const b = document.createElement("button");
        b.textContent = `row ${i}`;
        return b;
      },
    });
    viewport.append(v.el);
    v.refresh();
    return { viewport, v };
  }

  it("keeps only the rows within reach and sizes the list for all of them", () => {
    const { v } = list(20_000);
    expect(v.el.style.height).toBe("800000px");
    expect(v.rendered()).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(v.el.querySelector<HTMLElement>("[data-index='3']")!.style.top).toBe("120px");
  });

  it("moves the focus row by row with the arrow keys, scrolling as it goes", () => {
    const { v, viewport } = list(100);
    v.focusIndex(4);
    let scrollTop = 0;
    Object.defineProperty(viewport, "scrollTop", { get: () => scrollTop, set: (n) => (scrollTop = n), configurable: true });
    const press = (key: string) => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    press("ArrowDown");
    expect(document.activeElement!.textContent).toBe("row 5");
    expect(scrollTop).toBe(40);
    press("ArrowUp");
    press("ArrowUp");
    expect(document.activeElement!.textContent).toBe("row 3");
    v.setCount(2);
    expect(v.el.style.height).toBe("80px");
    expect(v.rendered()).toEqual([0, 1]);
  });
});

describe("orders", () => {
  const ch = (id: number, name: string, chno?: number, category = "") => ({ id, name, chno, category });

  it("by number keeps unnumbered channels after the numbered ones, in source order", () => {
    const list = [ch(1, "a"), ch(2, "b", 5), ch(3, "c"), ch(4, "d", 2), ch(5, "e", 5)];
    expect(sortChannels(list, "number").map((c) => c.id)).toEqual([4, 2, 5, 1, 3]);
  });

  it("sorts names by their first letter or digit, punctuation aside", () => {
    const list = [ch(1, "'Zed"), ch(2, "...alpha"), ch(3, "Émile"), ch(4, "!!!"), ch(5, "beta")];
    expect(sortChannels(list, "az").map((c) => c.name)).toEqual(["!!!", "...alpha", "beta", "Émile", "'Zed"]);
    expect(sortChannels(list, "za").map((c) => c.name)[0]).toBe("'Zed");
    expect(sortChannels([ch(1, "b", 0, "Z"), ch(2, "a", 0, "A"), ch(3, "c", 0, "A")], "cataz").map((c) => c.id)).toEqual([2, 3, 1]);
    expect(sortChannels([ch(1, "a"), ch(2, "b")], "rank", new Map([[2, 9]])).map((c) => c.id)).toEqual([2, 1]);
    expect(sortCategoryNames(["b", "#a", "C"], "za")).toEqual(["C", "b", "#a"]);
    expect(sortCategoryNames(["b", "a"], "default")).toEqual(["b", "a"]);
  });
});
