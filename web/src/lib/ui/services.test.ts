import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initUiSounds, playUiSound, __resetSoundsForTests } from "./sounds";
import { initConnectivity, RECONNECTED_EVENT } from "./connectivity";
import { __resetToastsForTests } from "./toast";
import { __resetI18nForTests, setLocale } from "../i18n";

const started: string[] = [];
const fetched: string[] = [];

class FakeContext {
  state = "running";
  destination = {};
  resume = vi.fn(async () => void (this.state = "running"));
  suspend = vi.fn(async () => void (this.state = "suspended"));
  decodeAudioData = vi.fn(async (b: ArrayBuffer) => ({ name: new TextDecoder().decode(b) }));
  createBufferSource() {
    const src = {
      buffer: null as { name: string } | null,
      onended: null as null | (() => void),
      connect: vi.fn(),
      start: vi.fn(() => started.push(src.buffer!.name)),
    };
    return src;
  }
}

beforeEach(() => {
  started.length = 0;
  fetched.length = 0;
  localStorage.clear();
  localStorage.setItem("qz_ui_sounds", "1");
  __resetSoundsForTests();
  vi.stubGlobal("AudioContext", FakeContext);
  vi.stubGlobal("fetch", vi.fn(async (url: string) => {
    fetched.push(url);
    return new Response(url.split("/").pop()!);
  }));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  document.body.innerHTML = "";
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("interface sounds", () => {
  it("stay silent for mouse clicks and play select 20 ms after a keyboard Enter", async () => {
    vi.useFakeTimers();
    initUiSounds();
    document.body.innerHTML = `<button id="b">Go</button>`;
    const b = document.getElementById("b")!;
    b.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    await vi.advanceTimersByTimeAsync(50);
    expect(started).not.toContain("ui-select.wav");
    b.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    b.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 }));
    await vi.advanceTimersByTimeAsync(19);
    expect(started).not.toContain("ui-select.wav");
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(started).toContain("ui-select.wav");
  });

  it("throttles nav to one per 45 ms, retries a failed load and respects the off switch", async () => {
    // The clock stands still across the two presses, however long the first one's loading takes.
    const clock = vi.spyOn(performance, "now").mockReturnValue(10_000);
    await playUiSound("nav");
    clock.mockReturnValue(10_044);
    await playUiSound("nav");
    expect(started.filter((s) => s === "ui-nav.wav")).toHaveLength(1);
    clock.mockReturnValue(10_045);
    await playUiSound("nav");
    expect(started.filter((s) => s === "ui-nav.wav")).toHaveLength(2);
    clock.mockRestore();
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 404 })));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await playUiSound("confirm");
    vi.stubGlobal("fetch", vi.fn(async (u: string) => new Response(u.split("/").pop()!)));
    await playUiSound("confirm");
    expect(started).toContain("ui-confirm.wav");
    localStorage.setItem("qz_ui_sounds", "0");
    await playUiSound("launch");
    expect(started).not.toContain("ui-launch.mp3");
  });
});

describe("connectivity", () => {
  it("shows one sticky offline toast and fires the reconnect event once when back", async () => {
    __resetToastsForTests();
    const reconnected = vi.fn();
    document.addEventListener(RECONNECTED_EVENT, reconnected);
    initConnectivity();
    for (let i = 0; i < 3; i++) window.dispatchEvent(new Event("offline"));
    const toasts = () => Array.from(document.querySelectorAll("#_qz_toast_container li:not([data-leaving])"));
    expect(toasts()).toHaveLength(1);
    expect(toasts()[0].textContent).toContain("You are offline");
    expect(toasts()[0].querySelector("._qz_toast_bar")).toBeNull();
    // A language change while it is up re-renders its texts.
    await setLocale("ar");
    expect(toasts()[0].querySelector("._qz_toast_title")!.textContent).toBe("أنت غير متصل");
    expect(toasts()[0].querySelector("._qz_toast_desc")!.textContent).toBe("أعد الاتصال لمتابعة المشاهدة.");
    expect(toasts()[0].querySelector("._qz_toast_close")!.getAttribute("aria-label")).not.toMatch(/[A-Za-z]/);
    await setLocale("en");
    __resetI18nForTests();
    window.dispatchEvent(new Event("online"));
    await flush();
    expect(toasts()).toHaveLength(0);
    expect(reconnected).toHaveBeenCalledTimes(1);
  });
});
