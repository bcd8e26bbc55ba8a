import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  __resetCompositingPromptForTests,
  getCompositingState,
  initCompositingPrompt,
  isLinuxDesktopShell,
} from "./compositing-prompt";
import { __resetToastsForTests } from "../ui/toast";
import { flush, installShell } from "./test-shell";

const trial = { active: "fast", detection: "raspberry-pi", envOverride: false, platformSupported: true, setting: "auto", trialActive: true };

let shell: ReturnType<typeof installShell> | null = null;
beforeEach(() => {
  __resetCompositingPromptForTests();
  document.documentElement.setAttribute("data-splash-done", "");
});
afterEach(() => {
  shell?.remove();
  shell = null;
  vi.restoreAllMocks();
  vi.useRealTimers();
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-splash-done");
  __resetToastsForTests();
});

const dialog = () => document.getElementById("qz-compositing-trial-dialog") as HTMLDialogElement | null;
const toasts = () => [...document.querySelectorAll("._qz_toast")].map((t) => (t as HTMLElement).dataset.variant + ":" + t.textContent);

describe("where the rendering state exists", () => {
  it("is only a Linux desktop shell, and a failed call gives null", async () => {
    expect(isLinuxDesktopShell()).toBe(false);
    expect(await getCompositingState()).toBeNull();

    shell = installShell({ compositing_state: () => trial }, "Mozilla/5.0 (Linux; Android 14) AppleWebKit");
    expect(await getCompositingState()).toBeNull();
    shell.remove();
    shell = installShell({ compositing_state: () => trial }, "Mozilla/5.0 (Windows NT 10.0) AppleWebKit");
    expect(await getCompositingState()).toBeNull();
    expect(shell.calls).toEqual([]);
    shell.remove();

    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    shell = installShell({ compositing_state: () => Promise.reject("OTHER:boom") });
    expect(await getCompositingState()).toBeNull();
    expect(errors.mock.calls.flat().join(" ")).toContain("[compositing] state fetch failed:");
  });
});

describe("the trial prompt", () => {
  it("opens at once after the splash, offers keep, and keeping stores fast", async () => {
    shell = installShell({ compositing_state: () => trial, compositing_set: () => null });
    initCompositingPrompt();
    initCompositingPrompt(); // once per document
    await flush();
    const d = dialog()!;
    expect(d).not.toBeNull();
    expect(document.querySelectorAll("#qz-compositing-trial-dialog").length).toBe(1);
    expect(d.getAttribute("aria-labelledby")).toBe("qz-compositing-trial-dialog-title");
    expect(document.getElementById("qz-compositing-trial-dialog-title")!.textContent).toBe("Keep faster rendering?");
    const buttons = [...d.querySelectorAll("button")].map((b) => b.textContent);
    expect(buttons).toEqual(["Switch back", "Keep"]);
    expect(document.activeElement?.textContent).toBe("Keep");

    (d.querySelector('[data-trial-choice="keep"]') as HTMLButtonElement).click();
    await flush();
    expect(shell.calls).toContainEqual(["compositing_set", { setting: "fast" }]);
    expect(dialog()).toBeNull();
    expect(toasts()).toEqual(["success:Faster rendering kept."]);
  });

  it("switching back stores safe and relaunches; a failed save shows the error and stays", async () => {
    shell = installShell({ compositing_state: () => trial, compositing_set: () => null, "plugin:process|restart": () => null });
    initCompositingPrompt();
    await flush();
    (dialog()!.querySelector('[data-trial-choice="switch-back"]') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(shell!.names()).toContain("plugin:process|restart"));
    expect(shell.names()).toEqual(["compositing_state", "compositing_set", "plugin:process|restart"]);
    expect(shell.calls[1][1]).toEqual({ setting: "safe" });
    expect(dialog()).toBeNull();
    shell.remove();

    __resetCompositingPromptForTests();
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell = installShell({ compositing_state: () => trial, compositing_set: () => Promise.reject("OTHER:read-only"), "plugin:process|restart": () => null });
    initCompositingPrompt();
    await flush();
    (dialog()!.querySelector('[data-trial-choice="switch-back"]') as HTMLButtonElement).click();
    await flush();
    await new Promise((r) => setTimeout(r, 50));
    expect(shell.names()).not.toContain("plugin:process|restart");
    expect(dialog()).toBeNull();
    expect(toasts()).toEqual(["error:Couldn't save the rendering setting."]);
  });

  it("a click on the backdrop closes it without a choice", async () => {
    shell = installShell({ compositing_state: () => trial, compositing_set: () => null });
    initCompositingPrompt();
    await flush();
    dialog()!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    await flush();
    expect(dialog()).toBeNull();
    expect(shell.names()).toEqual(["compositing_state"]);
  });

  it("waits for the splash marker, or 6 s without it", async () => {
    vi.useFakeTimers();
    document.documentElement.removeAttribute("data-splash-done");
    shell = installShell({ compositing_state: () => trial });
    initCompositingPrompt();
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.calls).toEqual([]);
    document.documentElement.setAttribute("data-splash-done", "");
    await vi.advanceTimersByTimeAsync(10);
    expect(dialog()).not.toBeNull();
    dialog()!.close();
    await vi.advanceTimersByTimeAsync(6000);
    expect(dialog()).toBeNull(); // the marker started it; the timer does not start it again
    expect(shell.names()).toEqual(["compositing_state"]);

    __resetCompositingPromptForTests();
    document.documentElement.removeAttribute("data-splash-done");
    initCompositingPrompt();
    await vi.advanceTimersByTimeAsync(5990);
    expect(shell.calls.length).toBe(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(shell.calls.length).toBe(2);
  });

  it("stays away without a trial, or once the trial was answered", async () => {
    for (const state of [{ ...trial, trialActive: false }, { ...trial, setting: "fast" }, { ...trial, setting: "safe" }]) {
      __resetCompositingPromptForTests();
      shell?.remove();
      shell = installShell({ compositing_state: () => state });
      initCompositingPrompt();
      await flush();
      expect(dialog()).toBeNull();
    }
  });
});
