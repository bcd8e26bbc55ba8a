// Controls of the kit: the sort menu, drag scrolling, the modal dialog, filter chips and the
// provider-error panel.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closeTopOverlay } from "../../lib/ui/back";
import { attachDragScroll } from "./drag-scroll";
import { bindModal } from "./modal";
import { classifyProviderError, providerErrorMessage, renderProviderError } from "./provider-error";
import { setupSortMenus } from "./sort-menu";
import { createFilterChips } from "./states";

beforeEach(() => {
  document.body.innerHTML = "";
});
afterEach(() => vi.useRealTimers());

describe("sort menu", () => {
  function menu() {
    document.body.innerHTML = `
      <div data-sort-menu id="m1"><select id="s1" hidden><option value="added" selected>Recently added</option><option value="az">A to Z</option><option value="za">Z to A</option></select>
        <button data-sort-menu-button><span data-sort-menu-label></span></button></div>
      <div data-sort-menu id="m2"><select id="s2" hidden><option value="x">X</option></select><button data-sort-menu-button></button></div>
      <button id="outside">outside</button>`;
    setupSortMenus();
    const select = document.getElementById("s1") as HTMLSelectElement;
    const button = document.querySelector<HTMLButtonElement>("#m1 [data-sort-menu-button]")!;
    const panel = document.querySelector<HTMLElement>("#m1 [role='listbox']")!;
    const key = (k: string) => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    return { select, button, panel, key, label: () => button.textContent };
  }

  it("opens on the chosen option, moves with wrap-around, chooses with Enter and reports a change", () => {
    const { select, button, panel, key, label } = menu();
    expect(label()).toBe("Recently added");
    const changes: string[] = [];
    document.addEventListener("change", (e) => changes.push((e.target as HTMLSelectElement).value));
    button.click();
    expect(panel.hidden).toBe(false);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(document.activeElement!.textContent).toBe("Recently added");
    key("ArrowUp");
    expect(document.activeElement!.textContent).toBe("Z to A");
    key("Home");
    key("ArrowDown");
    key("Enter");
    expect(select.value).toBe("az");
    expect(changes).toEqual(["az"]);
    expect(panel.hidden).toBe(true);
    expect(document.activeElement).toBe(button);
    expect(label()).toBe("A to Z");
    button.click();
    key("Enter");
    expect(changes).toEqual(["az"]);
  });

  it("Escape returns to the button, Tab and a press outside close, opening one closes the other", () => {
    const { button, panel, key } = menu();
    button.click();
    key("Escape");
    expect(panel.hidden).toBe(true);
    expect(document.activeElement).toBe(button);
    button.click();
    document.querySelector<HTMLButtonElement>("#m2 [data-sort-menu-button]")!.click();
    expect(panel.hidden).toBe(true);
    button.click();
    document.getElementById("outside")!.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(panel.hidden).toBe(true);
  });

  it("follows a value set from code", () => {
    const { select, button, panel, label } = menu();
    select.value = "za";
    expect(label()).toBe("Z to A");
    button.click();
    expect(panel.querySelector("[aria-selected='true']")!.textContent).toBe("Z to A");
  });
});

describe("drag scroll", () => {
  function pointer(el: Element, type: string, x: number, buttons = 1) {
    el.dispatchEvent(Object.assign(new Event(type, { bubbles: true }), { pointerType: "mouse", button: 0, buttons, pointerId: 1, clientX: x }));
  }

  it("a 5 px move is a click; a longer one scrolls and swallows the click", () => {
    vi.useFakeTimers();
    const strip = document.createElement("div");
    const link = document.createElement("a");
    strip.append(link);
    document.body.append(strip);
    strip.setPointerCapture = () => {};
    strip.releasePointerCapture = () => {};
    attachDragScroll(strip);
    const clicks = vi.fn();
    link.addEventListener("click", clicks);
    pointer(link, "pointerdown", 100);
    pointer(link, "pointermove", 105);
    pointer(link, "pointerup", 105, 0);
    link.click();
    expect(clicks).toHaveBeenCalledTimes(1);
    strip.scrollLeft = 200;
    pointer(link, "pointerdown", 100);
    pointer(link, "pointermove", 140);
    expect(strip.getAttribute("data-drag-scrolling")).toBe("true");
    expect(strip.scrollLeft).toBe(160);
    pointer(link, "pointerup", 140, 0);
    expect(strip.hasAttribute("data-drag-scrolling")).toBe(false);
    link.click();
    expect(clicks).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    link.click();
    expect(clicks).toHaveBeenCalledTimes(2);
  });
});

describe("modal dialog", () => {
  it("the Back key closes it first and the focus returns to the opener", () => {
    document.body.innerHTML = `<button id="opener">open</button><dialog id="d"><button id="inside">x</button></dialog>`;
    const dialog = document.getElementById("d") as HTMLDialogElement;
    const opener = document.getElementById("opener")!;
    const closed = vi.fn();
    const modal = bindModal(dialog, { onClose: closed });
    opener.focus();
    modal.open();
    expect(modal.isOpen()).toBe(true);
    expect(closeTopOverlay()).toBe(true);
    expect(modal.isOpen()).toBe(false);
    expect(closed).toHaveBeenCalledOnce();
    expect(document.activeElement).toBe(opener);
    expect(closeTopOverlay()).toBe(false);
    modal.destroy();
  });
});

describe("filter chips", () => {
  it("is a radio group with counts; arrows and clicks change the choice", () => {
    const onChange = vi.fn();
    const chips = createFilterChips({ label: "Kind", value: "all", onChange, chips: [{ value: "all", label: "All", count: 1234 }, { value: "vod", label: "Movies", count: 3 }] });
    document.body.append(chips.el);
    const checked = () => chips.el.querySelector("[aria-checked='true']")!.getAttribute("data-value");
    expect(chips.el.querySelector(".kit-chip__count")!.textContent).toBe("1,234");
    chips.el.querySelector<HTMLElement>("[aria-checked='true']")!.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    expect(checked()).toBe("vod");
    expect(onChange).toHaveBeenLastCalledWith("vod");
    chips.el.querySelector<HTMLElement>("[data-value='all']")!.click();
    expect(checked()).toBe("all");
    expect(onChange).toHaveBeenCalledTimes(2);
  });
});

describe("provider errors", () => {
  const named = (name: string, message: string) => Object.assign(new Error(message), { name });
  it.each([
    [{ payload: { user_info: { auth: "0" } }, httpStatus: 200 }, { kind: "auth_rejected" }],
    [{ httpStatus: 401 }, { kind: "auth_rejected", httpStatus: 401 }],
    [{ response: { status: 404 } }, { kind: "not_found", httpStatus: 404 }],
    [{ error: Object.assign(new Error("x"), { status: 429 }) }, { kind: "rate_limited", httpStatus: 429 }],
    [{ httpStatus: 503 }, { kind: "server_error", httpStatus: 503 }],
    [{ httpStatus: 418 }, { kind: "http_error", httpStatus: 418 }],
    [{ error: named("AbortError", "aborted") }, { kind: "timeout", raw: "aborted" }],
    [{ error: new Error("Request timed out") }, { kind: "timeout" }],
    [{ error: new Error("Blocked by CORS policy") }, { kind: "cors" }],
    [{ error: new TypeError("Load failed") }, { kind: "unreachable" }],
    [{ error: new Error("Unexpected end of JSON input") }, { kind: "bad_response" }],
    [{ error: new Error("x".repeat(300)) }, { kind: "unknown", raw: "x".repeat(200) }],
    [{}, { kind: "unknown" }],
  ])("%j is %j", (input, out) => {
    expect(classifyProviderError(input)).toMatchObject(out);
  });

  it("names the reason and retries once per press until the retry settles", async () => {
    expect(providerErrorMessage({ kind: "rate_limited", httpStatus: 429 })).toBe("Too many requests - the server asked us to slow down");
    const host = document.createElement("div");
    document.body.append(host);
    let finish!: () => void;
    const onRetry = vi.fn(() => new Promise<void>((r) => (finish = r)));
    renderProviderError(host, { providerName: "  <b>My TV</b> ", kind: "movies", detail: "Can't reach the server", onRetry });
    expect(host.querySelector("b")).toBeNull();
    expect(host.querySelector("h2")!.textContent).toBe("Couldn't reach <b>My TV</b>");
    expect(host.textContent).toContain("Plim TV couldn't load movies.");
    const retry = host.querySelector<HTMLButtonElement>("button")!;
    expect(document.activeElement).toBe(retry);
    retry.click();
    retry.click();
    expect(onRetry).toHaveBeenCalledOnce();
    expect(retry.textContent).toBe("Retrying…");
    finish();
    await Promise.resolve();
    await Promise.resolve();
    expect(retry.disabled).toBe(false);
    expect(retry.textContent).toBe("Try again");
    expect(host.querySelector("a")!.getAttribute("href")).toBe("/settings");
  });
});
