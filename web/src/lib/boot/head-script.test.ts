import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isMessageAttribute, setMessageMarkup } from "../i18n/markup";
import { headBoot as boot, HEAD_SCRIPT } from "./head-script";

const headBoot = () => boot(setMessageMarkup, isMessageAttribute);

const root = document.documentElement;

function resetRoot() {
  for (const a of Array.from(root.attributes)) root.removeAttribute(a.name);
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  resetRoot();
  delete (window as { __QZ_SHELL__?: unknown }).__QZ_SHELL__;
});
afterEach(() => vi.restoreAllMocks());

function ua(s: string) {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(s);
}

describe("head script", () => {
  it("is self-contained source that runs on its own", () => {
    expect(HEAD_SCRIPT.startsWith("(function headBoot")).toBe(true);
    localStorage.setItem("qz_locale", "fr");
    new Function(HEAD_SCRIPT)();
    expect(root.getAttribute("lang")).toBe("fr");
  });

  it.each([
    ["qz_font_scale", "3", "--qz-font-scale", "1"],
    ["qz_font_scale", "1.25", "--qz-font-scale", "1.25"],
    ["qz_channels_w", "12", "--qz-channels-w", ""],
    ["qz_channels_w", "34", "--qz-channels-w", "34rem"],
    ["qz_tv_overscan", "9", "--qz-tv-overscan", ""],
    ["qz_tv_overscan", "4", "--qz-tv-overscan", "4"],
  ])("%s=%s sets %s to %j", (key, value, prop, expected) => {
    localStorage.setItem(key, value);
    headBoot();
    expect(root.style.getPropertyValue(prop)).toBe(expected);
  });

  it("paints Arabic right-to-left from the system language and translates from the cache while parsing", async () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["ar-EG"]);
    localStorage.setItem("qz_locale_messages_v3", JSON.stringify({ code: "ar", messages: { "nav.home": "الرئيسية", "sidebar.mainLabel": "رئيسي", x: "<b>bold</b>" } }));
    localStorage.setItem("qz_locale_messages_v1", "old");
    headBoot();
    expect([root.getAttribute("lang"), root.getAttribute("dir")]).toEqual(["ar", "rtl"]);
    expect(localStorage.getItem("qz_locale_messages_v1")).toBeNull();
    const nav = document.createElement("nav");
    nav.setAttribute("data-i18n-attr", "aria-label:sidebar.mainLabel");
    nav.innerHTML = `<a data-i18n="nav.home">Home</a><a data-i18n="nav.search">Search</a><p data-i18n-html="x"></p>`;
    document.body.appendChild(nav);
    await new Promise((r) => setTimeout(r, 0));
    expect(nav.getAttribute("aria-label")).toBe("رئيسي");
    expect(nav.querySelector("a")!.textContent).toBe("الرئيسية");
    expect(nav.querySelectorAll("a")[1].textContent).toBe("Search");
    expect(nav.querySelector("p")!.innerHTML).toBe("&lt;b&gt;bold&lt;/b&gt;");
    nav.remove();
  });

  it("builds the vetted markup as nodes and refuses script-bearing attributes from the cache", async () => {
    localStorage.setItem("qz_locale", "fr");
    const hostile = `Écran <img src=x onerror="window.__owned=1"> <code dir="ltr">--safe-rendering</code> <script>window.__owned=2</script>`;
    localStorage.setItem(
      "qz_locale_messages_v3",
      JSON.stringify({ code: "fr", messages: { "settings.rendering.escapeHatches": hostile, "nav.home": "javascript:alert(1)" } }),
    );
    new Function(HEAD_SCRIPT)();
    const box = document.createElement("div");
    box.innerHTML = `<p data-i18n-html="settings.rendering.escapeHatches"></p><a href="/" data-i18n-attr="href:nav.home;onclick:nav.home;title:nav.home"></a>`;
    document.body.appendChild(box);
    await new Promise((r) => setTimeout(r, 0));
    const p = box.querySelector("p")!;
    expect(p.querySelector("img, script")).toBeNull();
    expect(p.querySelector("code")!.textContent).toBe("--safe-rendering");
    expect(p.querySelector("code")!.getAttribute("dir")).toBe("ltr");
    expect(p.textContent).toContain('<img src=x onerror="window.__owned=1">');
    const a = box.querySelector("a")!;
    expect([a.getAttribute("href"), a.getAttribute("onclick"), a.getAttribute("title")]).toEqual(["/", null, "javascript:alert(1)"]);
    expect((window as { __owned?: number }).__owned).toBeUndefined();
    box.remove();
  });

  it("turns performance mode on for a TV or a small device only when nothing is stored", () => {
    ua("Mozilla/5.0 (Linux; Android 9; BRAVIA 4K) AppleWebKit");
    headBoot();
    expect(root.hasAttribute("data-tv")).toBe(true);
    expect(root.getAttribute("data-perf-mode")).toBe("on");
    expect(localStorage.getItem("qz_perf_mode_auto")).toBe("1");
    resetRoot();
    for (const off of ["", "0"]) {
      resetRoot();
      localStorage.setItem("qz_perf_mode", off);
      headBoot();
      expect(root.hasAttribute("data-perf-mode")).toBe(false);
    }
  });

  it("marks the desktop shell on Linux, the kids profile and an empty guide", () => {
    ua("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15");
    (window as { __QZ_SHELL__?: unknown }).__QZ_SHELL__ = {};
    localStorage.setItem("qz_active_profile", "k1");
    localStorage.setItem("qz_profiles", JSON.stringify({ profiles: [{ id: "k1", isKids: true }] }));
    sessionStorage.setItem("qz_splash_done", "1");
    headBoot();
    expect(root.getAttribute("data-platform")).toBe("linux");
    expect(root.getAttribute("data-desktop-shell")).toBe("1");
    expect(root.hasAttribute("data-kids-profile")).toBe(true);
    expect(root.hasAttribute("data-epg-empty")).toBe(true);
    expect(root.hasAttribute("data-splash-done")).toBe(true);
  });

  it("stops at a failing step but keeps the flags set before it", () => {
    localStorage.setItem("qz_sub_size", "xl");
    localStorage.setItem("qz_locale", "ar");
    vi.spyOn(localStorage, "getItem").mockImplementation((k: string) => {
      if (k === "qz_epg_has_data") throw new Error("storage broke");
      return k === "qz_sub_size" ? "xl" : k === "qz_locale" ? "ar" : null;
    });
    headBoot();
    expect(root.getAttribute("data-sub-size")).toBe("xl");
    expect(root.hasAttribute("lang")).toBe(false);
  });
});
