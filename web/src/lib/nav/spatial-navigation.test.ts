import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SpatialNavigation as SN } from "./spatial-navigation";
import { createFocusSection, registerDialogFocus } from "./focus-sections";

// A layout table: element id → [left, top, width, height]. Elements not listed measure 0 × 0.
let layout: Record<string, [number, number, number, number]> = {};
const realRect = Element.prototype.getBoundingClientRect;

function build(html: string, table: typeof layout): void {
  document.body.innerHTML = html;
  layout = table;
}

function key(keyCode: number, target: Element | Window = window, init: KeyboardEventInit = {}): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { keyCode, bubbles: true, cancelable: true, ...init } as KeyboardEventInit);
  target.dispatchEvent(e);
  return e;
}
const LEFT = 37, UP = 38, RIGHT = 39, DOWN = 40;
const focused = () => document.activeElement?.id;

beforeEach(() => {
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const r = layout[this.id] ?? [0, 0, 0, 0];
    return { left: r[0], top: r[1], width: r[2], height: r[3], right: r[0] + r[2], bottom: r[1] + r[3], x: r[0], y: r[1], toJSON() {} } as DOMRect;
  };
  SN.init();
  window.SpatialNavigation = SN;
});

afterEach(() => {
  SN.uninit();
  delete window.SpatialNavigation;
  Element.prototype.getBoundingClientRect = realRect;
  document.body.innerHTML = "";
});

describe("direction search", () => {
  it("with nothing focused, an arrow focuses an element of the section and is consumed", () => {
    build(`<button id="a"></button><button id="b"></button>`, { a: [0, 0, 10, 10], b: [20, 0, 10, 10] });
    SN.add("main", { selector: "button" });
    const e = key(DOWN);
    expect(focused()).toBe("a");
    expect(e.defaultPrevented).toBe(true);
  });

  it("picks the nearer of two level elements on the right; on a tie, the higher one", () => {
    build(`<button id="s"></button><button id="far"></button><button id="near"></button><button id="low"></button><button id="high"></button>`, {
      s: [0, 100, 100, 100],
      far: [300, 100, 100, 100],
      near: [150, 100, 100, 100],
    });
    SN.add("main", { selector: "button" });
    (document.getElementById("s") as HTMLElement).focus();
    key(RIGHT);
    expect(focused()).toBe("near");

    layout = { s: [0, 100, 100, 100], low: [150, 120, 100, 100], high: [150, 80, 100, 100] };
    (document.getElementById("s") as HTMLElement).focus();
    key(RIGHT);
    expect(focused()).toBe("high");
  });

  it.each([
    ["overlapping half the width counts as straight below", [150, 300, 100, 100], 0.5, "card"],
    ["less than the threshold loses to the straight one", [180, 300, 100, 100], 0.5, "straight"],
  ])("%s", (_w, cardRect, threshold, expected) => {
    build(`<button id="s"></button><button id="card"></button><button id="straight"></button>`, {
      s: [100, 100, 100, 100],
      card: cardRect as [number, number, number, number],
      straight: [100, 500, 100, 100],
    });
    SN.add("main", { selector: "button", straightOverlapThreshold: threshold });
    (document.getElementById("s") as HTMLElement).focus();
    key(DOWN);
    expect(focused()).toBe(expected);
  });

  it("keeps the caret keys in a search field and leaves it with up and down", () => {
    build(`<input id="q" type="search"><button id="b"></button><button id="r"></button>`, {
      q: [0, 0, 200, 40],
      b: [0, 100, 200, 40],
      r: [300, 0, 100, 40],
    });
    SN.add("main", { selector: "input, button" });
    const q = document.getElementById("q") as HTMLInputElement;
    q.focus();
    const e = key(RIGHT, q);
    expect(e.defaultPrevented).toBe(false);
    expect(focused()).toBe("q");
    key(DOWN, q);
    expect(focused()).toBe("b");
  });

  it("drops the diagonal choice with straightOnly and reports a failed move", () => {
    build(`<button id="s"></button><button id="diag"></button>`, { s: [0, 0, 100, 100], diag: [300, 300, 100, 100] });
    SN.add("main", { selector: "button", straightOnly: true });
    const s = document.getElementById("s") as HTMLElement;
    s.focus();
    const failed = vi.fn();
    s.addEventListener("sn:navigatefailed", failed);
    key(RIGHT);
    expect(focused()).toBe("s");
    expect(failed).toHaveBeenCalledTimes(1);
  });

  it("returns to the source with rememberSource", () => {
    build(`<button id="a"></button><button id="b"></button><button id="c"></button>`, {
      a: [0, 110, 100, 30],
      b: [200, 0, 100, 100],
      c: [0, 150, 100, 100],
    });
    SN.add("main", { selector: "button", rememberSource: true });
    (document.getElementById("b") as HTMLElement).focus();
    key(LEFT);
    expect(focused()).toBe("a");
    (document.getElementById("c") as HTMLElement).focus();
    key(RIGHT);
    expect(focused()).toBe("b");
    key(LEFT);
    expect(focused()).toBe("c");
  });
});

describe("confinement", () => {
  it("never leaves the trapped panel except into an open dialog", () => {
    build(
      `<button id="side"></button><div id="panel"><button id="p1"></button><button id="p2"></button></div><dialog id="d" open><button id="dlg"></button></dialog>`,
      { side: [0, 0, 50, 50], panel: [100, 0, 300, 100], p1: [100, 0, 100, 50], p2: [250, 0, 100, 50], dlg: [100, 300, 100, 50] },
    );
    SN.add("main", { selector: "button" });
    SN.trap(document.getElementById("panel"));
    (document.getElementById("p1") as HTMLElement).focus();
    key(LEFT);
    expect(focused()).toBe("p1");
    key(DOWN);
    expect(focused()).toBe("dlg");
    SN.trap(null);
  });

  it("focus() with a trap focuses the trapped panel's first focusable", () => {
    build(`<button id="out"></button><div id="panel"><span id="x"></span><button id="in" disabled></button><a id="link" href="#"></a></div>`, {
      out: [0, 0, 10, 10],
      in: [0, 20, 10, 10],
      link: [0, 40, 10, 10],
    });
    SN.add("main", { selector: "button, a" });
    SN.trap(document.getElementById("panel"));
    expect(SN.focus()).toBe(true);
    expect(focused()).toBe("link");
  });
});

describe("sections", () => {
  it("throws the documented errors and ignores unknown keys", () => {
    SN.add("one", { selector: "button" });
    expect(() => SN.add("one", {})).toThrow(/has already existed!$/);
    expect(() => SN.set("nope", {})).toThrow(/"nope" doesn't exist!$/);
    expect(() => SN.remove("")).toThrow(/^Please assign the /);
    expect(SN.remove("missing")).toBe(false);
    expect(SN.add({})).toBe("section-1");
    SN.uninit();
    SN.init();
    expect(SN.add({})).toBe("section-1");
  });

  it("enters the default section or the first one with an element after the last section was removed", () => {
    build(`<button id="a" class="x"></button><button id="b" class="y"></button>`, { a: [0, 0, 10, 10], b: [0, 50, 10, 10] });
    SN.add("x", { selector: ".x" });
    SN.add("y", { selector: ".y" });
    (document.getElementById("b") as HTMLElement).focus();
    SN.remove("y");
    (document.activeElement as HTMLElement).blur();
    key(DOWN);
    expect(focused()).toBe("a");
  });

  it("enters at the first visible match of the default element", () => {
    build(`<button id="z"></button><div id="pop"><button id="h" class="d"></button><button id="v" class="d"></button></div>`, {
      z: [0, 0, 10, 10],
      v: [0, 50, 10, 10],
    });
    SN.add("main", { selector: "#z" });
    SN.add("pop", { selector: "#pop button", defaultElement: ".d", enterTo: "default-element" });
    expect(SN.focus("pop")).toBe(true);
    expect(focused()).toBe("v");
  });

  it("gives tabindex -1 only to elements that are not focusable by nature", () => {
    build(`<div id="card" class="f"></div><button id="btn" class="f"></button><div id="own" class="f" tabindex="0"></div>`, {});
    SN.add("main", { selector: ".f" });
    SN.makeFocusable();
    expect(document.getElementById("card")!.getAttribute("tabindex")).toBe("-1");
    expect(document.getElementById("btn")!.hasAttribute("tabindex")).toBe(false);
    expect(document.getElementById("own")!.getAttribute("tabindex")).toBe("0");
    expect(() => SN.makeFocusable("nope")).toThrow();
  });

  it("suspends main once for two popups and resumes it when both close; a duplicate id changes nothing", () => {
    build(`<button id="m"></button><div id="p1"><button id="a"></button></div><div id="p2"><button id="b"></button></div>`, {
      m: [0, 0, 10, 10], a: [0, 50, 10, 10], b: [0, 100, 10, 10],
    });
    SN.add("main", { selector: "#m" });
    const isMainUsable = () => SN.focus("main");
    const one = createFocusSection({ id: "p1", selector: "#p1 button" });
    const two = createFocusSection({ id: "p2", selector: "#p2 button" });
    const dup = createFocusSection({ id: "p1", selector: "#p2 button" });
    one.register();
    two.register();
    dup.register();
    expect(isMainUsable()).toBe(false);
    one.unregister();
    expect(isMainUsable()).toBe(false);
    dup.unregister();
    expect(isMainUsable()).toBe(false);
    two.unregister();
    expect(isMainUsable()).toBe(true);
  });

  it("registers a dialog while it is open and lands on its default element", () => {
    build(`<button id="m"></button><dialog id="dlg"><button id="ok"></button><button id="cancel"></button></dialog>`, {
      m: [0, 0, 10, 10], ok: [0, 50, 10, 10], cancel: [20, 50, 10, 10],
    });
    SN.add("main", { selector: "#m" });
    const dialog = document.getElementById("dlg") as HTMLDialogElement;
    const stop = registerDialogFocus(dialog, { defaultElement: "#cancel" })!;
    dialog.setAttribute("open", "");
    return new Promise<void>((done) => {
      setTimeout(() => {
        expect(focused()).toBe("cancel");
        expect(SN.focus("main")).toBe(false);
        dialog.removeAttribute("open");
        setTimeout(() => {
          expect(SN.focus("main")).toBe(true);
          stop();
          expect(registerDialogFocus(document.createElement("dialog"))).toBeUndefined();
          done();
        });
      });
    });
  });
});
