import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { __resetToastsForTests, toast, toastError } from "./toast";
import { confirmDialog } from "./confirm-dialog";
import { handleBack } from "./back";
import { trayTarget } from "./tray";
import { presenceArea } from "../boot/presence";

beforeEach(() => {
  vi.useFakeTimers();
  __resetToastsForTests();
  document.body.innerHTML = "";
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const live = () => Array.from(document.querySelectorAll("#_qz_toast_container li:not([data-leaving])"));

describe("toasts", () => {
  it("needs a title, keeps four on screen and lets the oldest go first", () => {
    const noop = toast({ description: "no title" });
    expect(() => noop()).not.toThrow();
    expect(document.getElementById("_qz_toast_container")).toBeNull();
    for (let i = 1; i <= 5; i++) toast({ title: `t${i}`, duration: 0 });
    expect(live().map((li) => li.querySelector("._qz_toast_title")!.textContent)).toEqual(["t2", "t3", "t4", "t5"]);
  });

  it("keeps the oldest when it holds the focus", () => {
    toast({ title: "focused", duration: 0, action: { label: "Undo", onClick: () => {} } });
    (document.querySelector("._qz_toast_action") as HTMLElement).focus();
    for (let i = 1; i <= 4; i++) toast({ title: `t${i}`, duration: 0 });
    const titles = live().map((li) => li.querySelector("._qz_toast_title")!.textContent);
    expect(titles).toEqual(["focused", "t2", "t3", "t4"]);
  });

  it("puts outside text in as text and uses an alert role for errors", () => {
    toastError("<img src=x onerror=alert(1)>", { description: "line 1\n<b>line 2</b>" });
    const li = live()[0];
    expect(li.getAttribute("role")).toBe("alert");
    expect(li.getAttribute("aria-live")).toBe("assertive");
    expect(li.querySelector("img,b")).toBeNull();
    expect(li.querySelector("._qz_toast_desc")!.textContent).toBe("line 1\n<b>line 2</b>");
  });

  it("pauses while hovered and resumes with what was left, at least 400 ms", () => {
    toast({ title: "timed", duration: 4000 });
    const li = live()[0] as HTMLElement;
    vi.advanceTimersByTime(3800);
    li.dispatchEvent(new Event("pointerenter"));
    vi.advanceTimersByTime(10_000);
    expect(live()).toHaveLength(1);
    li.dispatchEvent(new Event("pointerleave"));
    vi.advanceTimersByTime(399);
    expect(li.hasAttribute("data-leaving")).toBe(false);
    vi.advanceTimersByTime(1);
    expect(li.getAttribute("data-leaving")).toBe("true");
    vi.advanceTimersByTime(300);
    expect(li.isConnected).toBe(false);
  });

  it("runs the action and then dismisses, once", () => {
    const onClick = vi.fn();
    const dismiss = toast({ title: "a", duration: 0, action: { label: "Do", onClick } });
    (document.querySelector("._qz_toast_action") as HTMLElement).click();
    dismiss();
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(live()).toHaveLength(0);
  });
});

describe("confirm dialog", () => {
  it("resolves a pending call with false when a new one opens, then true on confirm", async () => {
    HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) { this.setAttribute("open", ""); };
    const first = confirmDialog({ title: "One?", message: "<i>x</i>" });
    const second = confirmDialog({ title: "Two?", destructive: true });
    expect(await first).toBe(false);
    const d = document.getElementById("qz-confirm-dialog")!;
    expect(d.querySelector(".qz-confirm-title")!.textContent).toBe("Two?");
    expect(d.querySelector("[data-confirm-ok]")!.className).toBe("btn-danger");
    expect(d.querySelector("[data-confirm-cancel]")!.textContent).toBe("Cancel");
    (d.querySelector("[data-confirm-ok]") as HTMLElement).click();
    expect(await second).toBe(true);
  });

  it("runs the link after closing with false, and reattaches when detached", async () => {
    const onClick = vi.fn();
    const p = confirmDialog({ message: "m", link: { label: "Help", onClick } });
    document.getElementById("qz-confirm-dialog")!.remove();
    const p2 = confirmDialog({ message: "again", link: { label: "Help", onClick } });
    expect(await p).toBe(false);
    const d = document.getElementById("qz-confirm-dialog")!;
    expect(d.isConnected).toBe(true);
    (d.querySelector(".qz-confirm-link") as HTMLElement).click();
    expect(await p2).toBe(false);
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe("back handling", () => {
  it("asks twice within 2 s to exit, and treats 2.5 s apart as two first presses", () => {
    vi.setSystemTime(10_000);
    expect(handleBack()).toBe("handled");
    vi.setSystemTime(11_500);
    expect(handleBack()).toBe("default");
    vi.setSystemTime(20_000);
    expect(handleBack()).toBe("handled");
    vi.setSystemTime(22_500);
    expect(handleBack()).toBe("handled");
    expect(handleBack(true)).toBe("default");
  });

  it("leaves the mandatory profile chooser open", () => {
    document.body.innerHTML = `<div class="pg" aria-modal="true"><div class="pg-grid"></div></div>`;
    vi.setSystemTime(50_000);
    expect(handleBack(true)).toBe("default");
  });
});

describe("tray routes and presence areas", () => {
  it.each([
    ["/movies", "/settings", "/movies"],
    [" /epg ", "/", "/epg"],
    ["/settings", "/settings/", null],
    ["/foo", "/", null],
  ])("%j from %s → %s", (payload, here, expected) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(trayTarget(payload, here)).toBe(expected);
  });

  it.each([["/", "the hub"], ["/livetv", "Live TV"], ["/library/series", "the library"], ["/person", "the catalog"]])("%s → %s", (path, area) => {
    expect(presenceArea(path)).toBe(area);
  });
});
