import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { __resetToastsForTests } from "../ui/toast";
import { flush, installShell } from "./test-shell";

const net = vi.hoisted(() => ({ providerFetch: vi.fn() }));
vi.mock("../core/net", () => net);

const update = await import("./update");

let shell: ReturnType<typeof installShell> | null = null;
beforeEach(() => {
  update.__resetUpdateForTests();
  sessionStorage.clear();
  localStorage.clear();
  window.__qzE = Object.freeze({ site: "https://plim.example/site", minVersion: "https://plim.example/min.json" });
  document.documentElement.setAttribute("data-desktop-shell", "");
  net.providerFetch.mockReset();
});
afterEach(() => {
  shell?.remove();
  shell = null;
  vi.restoreAllMocks();
  document.getElementById("qz-required-update")?.remove();
  document.documentElement.removeAttribute("data-desktop-shell");
  delete window.__qzE;
  __resetToastsForTests();
  document.body.innerHTML = "";
});

const offered = { version: "1.9.0", notes: "Faster guide", pubDate: "2026-12-01" };

describe("versions", () => {
  it.each([
    ["1.8", "1.8.0", 0],
    ["1.8.0-rc.1", "1.8.0", -1],
    ["1.8.0-beta2", "1.8.0-beta10", -1],
    ["1.8.0-beta.2", "1.8.0-beta.10", -1],
    ["v1.9.0", "1.9.0", 0],
    ["1.9.0+build.7", "1.9.0", 0],
    ["1.10.0", "1.9.9", 1],
    ["1.8.0-alpha", "1.8.0-1", 1],
    ["1.8.0-rc.1.1", "1.8.0-rc.1", 1],
    ["1.8.x", "1.8.0", 0],
  ])("%s vs %s → %i", (a, b, expected) => {
    expect(update.compareVersions(a, b)).toBe(expected);
    expect(update.compareVersions(b, a)).toBe(-expected || 0);
  });
});

describe("update information", () => {
  it("builds it from the check, keeps it for the document, and checks again after a failure", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let reply: () => unknown = () => Promise.reject("OTHER:the update check failed: Could not connect to server");
    shell = installShell({ "plugin:app|version": () => "1.8.0", updater_check: () => reply() });
    expect(await update.getUpdateInfo()).toBeNull();
    reply = () => offered;
    expect(await update.getUpdateInfo()).toEqual({
      current: "1.8.0", latest: "1.9.0", latestTag: "1.9.0", latestUrl: "https://plim.example/site/#get",
      publishedAt: "2026-12-01", notes: "Faster guide", updateAvailable: true,
    });
    reply = () => null;
    expect((await update.getUpdateInfo())?.latest).toBe("1.9.0");
    expect(shell.names().filter((n) => n === "updater_check").length).toBe(2);

    update.__resetUpdateForTests();
    expect(await update.getUpdateInfo()).toEqual({
      current: "1.8.0", latest: "1.8.0", latestTag: "1.8.0", latestUrl: "https://plim.example/site/#get", updateAvailable: false,
    });
  });

  it("is null outside the desktop shell or when the check fails", async () => {
    document.documentElement.removeAttribute("data-desktop-shell");
    expect(await update.checkForUpdate()).toBeNull();
    document.documentElement.setAttribute("data-desktop-shell", "");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    shell = installShell({ "plugin:app|version": () => "1.8.0", updater_check: () => Promise.reject("OTHER:the update feed answered status 500") });
    expect(await update.checkForUpdate()).toBeNull();
  });
});

describe("the required-update gate", () => {
  const minimum = (body: unknown, ok = true) =>
    net.providerFetch.mockResolvedValue(new Response(JSON.stringify(body), { status: ok ? 200 : 503 }));

  it("blocks an older version with one overlay that keeps the focus", async () => {
    shell = installShell({ "plugin:app|version": () => "1.8.0" });
    minimum({ desktop: "1.9.0", android: "3.0.0" });
    await update.checkRequiredUpdate();
    await update.checkRequiredUpdate();
    const overlays = document.querySelectorAll("#qz-required-update");
    expect(overlays.length).toBe(1);
    const overlay = overlays[0] as HTMLElement;
    expect(overlay.parentElement).toBe(document.documentElement);
    expect(overlay.getAttribute("role")).toBe("alertdialog");
    expect(overlay.style.zIndex).toBe("2147483647");
    expect(overlay.textContent).toContain("Update required");
    const button = overlay.querySelector("button")!;
    expect(document.activeElement).toBe(button);
    const outside = document.createElement("button");
    document.body.appendChild(outside);
    outside.focus();
    expect(document.activeElement).toBe(button);
    const [url, init] = net.providerFetch.mock.calls[0];
    expect(url).toBe("https://plim.example/min.json");
    expect(init.cache).toBe("no-store");
  });

  it.each([
    ["no desktop member", { android: "9.0.0" }, true],
    ["empty desktop member", { desktop: "" }, true],
    ["equal version", { desktop: "1.8.0" }, true],
    ["unsuccessful status", { desktop: "9.0.0" }, false],
  ])("fails open: %s", async (_name, body, ok) => {
    shell = installShell({ "plugin:app|version": () => "1.8.0" });
    minimum(body, ok);
    await update.checkRequiredUpdate();
    expect(document.getElementById("qz-required-update")).toBeNull();
  });

  it("fails open without a minimum-version endpoint or when the fetch fails", async () => {
    shell = installShell({ "plugin:app|version": () => "1.8.0" });
    window.__qzE = Object.freeze({ site: "https://plim.example/site", minVersion: "" });
    await update.checkRequiredUpdate();
    expect(net.providerFetch).not.toHaveBeenCalled();
    window.__qzE = Object.freeze({ minVersion: "https://plim.example/min.json" });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    net.providerFetch.mockRejectedValue(new DOMException("The operation timed out.", "TimeoutError"));
    await update.checkRequiredUpdate();
    expect(document.getElementById("qz-required-update")).toBeNull();
  });

  it("its button installs and relaunches, or opens the website and can be pressed again", async () => {
    let checkReply: unknown = offered;
    shell = installShell({
      "plugin:app|version": () => "1.8.0",
      updater_check: () => checkReply,
      updater_install: () => null,
      "plugin:process|restart": () => null,
      "plugin:opener|open_url": () => null,
    });
    update.showRequiredUpdateOverlay();
    const button = document.querySelector<HTMLButtonElement>("#qz-required-update button")!;
    await update.runRequiredUpdate(button);
    expect(shell.names()).toEqual(["updater_check", "updater_install", "plugin:process|restart"]);

    shell.calls.length = 0;
    checkReply = null;
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const opened = vi.spyOn(window, "open").mockImplementation(() => null);
    const run = update.runRequiredUpdate(button);
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe("Updating…");
    await run;
    expect(shell.names()).not.toContain("updater_install");
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe("Update now");
    const openedUrl = shell.calls.find(([c]) => c.startsWith("plugin:opener"))?.[1] ?? opened.mock.calls[0]?.[0];
    expect(JSON.stringify(openedUrl)).toContain("https://plim.example/site/#get");
  });
});

describe("the start-up update", () => {
  const desktopShell = (install: () => unknown = () => null) =>
    installShell({
      "plugin:app|version": () => "1.8.0",
      updater_check: () => offered,
      updater_install: install,
      "plugin:process|restart": () => null,
    });
  const toastTitles = () => [...document.querySelectorAll("._qz_toast_title")].map((t) => t.textContent);

  it("installs silently once per window session and relaunches", async () => {
    shell = desktopShell();
    await update.runStartupUpdate();
    await update.runStartupUpdate();
    expect(shell.names()).toEqual(["updater_check", "updater_install", "plugin:process|restart"]);
    expect(sessionStorage.getItem("qz_updater_checked")).toBe("1");
  });

  it("announces the version once when the install fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell = desktopShell(() => Promise.reject("OTHER:the package signature does not verify"));
    await update.runStartupUpdate();
    await flush();
    expect(toastTitles()).toEqual(["Update available: 1.9.0"]);
    expect(localStorage.getItem("qz_update_notified")).toBe("1.9.0");
    sessionStorage.clear();
    update.__resetUpdateForTests();
    await update.runStartupUpdate();
    expect(toastTitles()).toEqual(["Update available: 1.9.0"]);
  });

  it("does nothing with silent updates off", async () => {
    localStorage.setItem("qz_auto_update", "0");
    shell = desktopShell();
    await update.runStartupUpdate();
    expect(shell.names()).toEqual([]);
    expect(toastTitles()).toEqual([]);
  });

  it("inside a sandbox neither installs nor announces", async () => {
    window.__QZ_SANDBOX__ = "flatpak";
    shell = desktopShell();
    vi.resetModules();
    const fresh = await import("./update");
    await fresh.runStartupUpdate();
    delete window.__QZ_SANDBOX__;
    expect(shell.names()).toEqual([]);
    expect(toastTitles()).toEqual([]);
  });
});
