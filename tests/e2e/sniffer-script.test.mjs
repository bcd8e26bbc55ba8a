// The sniffer's injected script, taken from the native source and run against a small stand-in
// page (node's vm), so its hooks can be driven where the real engine lacks an API (key systems)
// and its timer stepped by hand. The real window runs it in sniffer.test.mjs.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import vm from "node:vm";
import { repoRoot } from "./harness.mjs";

const header = readFileSync(join(repoRoot, "src/sniffer/script.hpp"), "utf8");
const template = header.slice(header.indexOf('R"JS(') + 5, header.indexOf(')JS"'));

function makePage({ generation = 7, readyState = "loading", icon = null, eme = true, invokeFails = false } = {}) {
  const calls = [];
  const domListeners = {};
  const timers = [];
  const clicks = [];
  const plays = [];
  const observers = [];
  const drmOriginal = [];
  const element = (name) => ({ click() { clicks.push(name); } });
  const video = (name) => ({ play() { plays.push(name); return Promise.reject(new Error("no media")); } });
  const selectors = {
    'button[class*="play" i]': [element("button.play"), element("button.both")],
    '[class*="play-button" i]': [element("div.play-button"), element("button.both")],
    '[aria-label*="play" i]': [element("span[aria-label=Play]")],
    ".vjs-big-play-button": [],
    ".jw-icon-playback": [element("jw")],
    video: [video("v1"), video("v2")],
  };
  const page = {
    location: { href: "http://page.test/watch?id=1", origin: "http://page.test" },
    navigator: { userAgent: "TestAgent/1.0" },
    document: {
      readyState,
      addEventListener(name, fn) { (domListeners[name] ||= []).push(fn); },
      querySelector(sel) {
        assert.equal(sel, "link[rel~='icon'], link[rel='shortcut icon'], link[rel='apple-touch-icon']");
        return icon === null ? null : { href: icon };
      },
      querySelectorAll(sel) {
        if (!(sel in selectors)) throw new Error(`unexpected selector ${sel}`);
        return selectors[sel];
      },
    },
    fetch: function (input, init) { return { fetched: input, receiver: this, init }; },
    XMLHttpRequest: function () {},
    PerformanceObserver: class {
      constructor(cb) { this.cb = cb; observers.push(this); }
      observe(options) { this.options = options; }
    },
    setInterval(fn, ms) { const t = { fn, ms, cleared: false }; timers.push(t); return t; },
    clearInterval(t) { t.cleared = true; },
    __QZ_SHELL__: {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        if (invokeFails === "throw") throw new Error("bridge down");
        return invokeFails ? Promise.reject("invoke: not allowed") : Promise.resolve(null);
      },
    },
  };
  page.XMLHttpRequest.prototype.open = function (method, url) { return `opened ${method} ${url}`; };
  if (eme) {
    page.navigator.requestMediaKeySystemAccess = function (...args) {
      drmOriginal.push({ receiver: this, args });
      return "access";
    };
  }
  page.window = page;
  const context = vm.createContext(page);
  const install = () => vm.runInContext(template.replaceAll("%%GENERATION%%", String(generation)), context);
  install();
  const reports = () => calls.filter((c) => c.cmd === "sniff_report" && c.args.candidatesJson !== "[]")
    .map((c) => JSON.parse(c.args.candidatesJson)[0].url);
  const favicons = () => calls.filter((c) => c.cmd === "sniff_report" && c.args.candidatesJson === "[]");
  const contentLoaded = () => (domListeners.DOMContentLoaded || []).forEach((fn) => fn());
  return { page, calls, timers, clicks, plays, observers, drmOriginal, install, reports, favicons, contentLoaded };
}

describe("the sniffer script", () => {
  it("reports manifest-like addresses only", () => {
    const table = [
      ["https://a.test/LIVE/INDEX.M3U8", true],
      ["https://a.test/x.mpd?token=1", true],
      ["https://a.test/x.m3u8#t=5", true],
      ["https://a.test/x.m3u8x", false],
      ["https://a.test/x.m3u8/segment.ts", false],
      ["https://a.test/x.mpdf", false],
      ["https://a.test/dashboard", true],
      ["https://a.test/play?type=application/x-MPEGURL", true],
      ["https://a.test/video.mp4", false],
      ["", false],
    ];
    const p = makePage();
    for (const [url] of table) p.page.fetch(url);
    assert.deepEqual(p.reports(), table.filter(([, yes]) => yes).map(([url]) => url));
  });

  it("watches fetch, XMLHttpRequest and resource timing, reporting each address once", () => {
    const p = makePage({ generation: 42 });
    const request = { url: "https://cdn.test/a.m3u8" };
    const r = p.page.fetch(request, { mode: "cors" });
    assert.equal(r.fetched, request, "the original fetch gets the same arguments");
    assert.equal(r.init.mode, "cors");
    p.page.fetch("https://cdn.test/a.m3u8");
    p.page.fetch({ href: "https://cdn.test/ignored.m3u8" });
    const xhr = new p.page.XMLHttpRequest();
    assert.equal(xhr.open("GET", "live/b.m3u8"), "opened GET live/b.m3u8");
    assert.equal(p.observers.length, 1);
    assert.deepEqual({ ...p.observers[0].options }, { type: "resource", buffered: true });
    p.observers[0].cb({ getEntries: () => [{ name: "https://cdn.test/a.m3u8" }, { name: "http://page.test/live/b.m3u8" }] });
    assert.deepEqual(p.reports(), ["https://cdn.test/a.m3u8", "live/b.m3u8", "http://page.test/live/b.m3u8"]);
    const first = p.calls.find((c) => c.args.candidatesJson !== "[]");
    assert.deepEqual(JSON.parse(first.args.candidatesJson), [
      { url: "https://cdn.test/a.m3u8", userAgent: "TestAgent/1.0", referer: "http://page.test/watch?id=1" },
    ]);
    assert.equal(first.args.generation, 42);
    assert.equal(first.args.favicon, undefined);
  });

  it("counts every key-system request and hands it on to the engine", () => {
    const p = makePage({ generation: 3 });
    for (let i = 0; i < 3; i++) assert.equal(p.page.navigator.requestMediaKeySystemAccess("org.w3.clearkey", [i]), "access");
    const drm = p.calls.filter((c) => c.cmd === "sniff_report_drm");
    assert.equal(drm.length, 3);
    for (const d of drm) assert.deepEqual({ ...d.args }, { generation: 3 });
    assert.equal(p.drmOriginal.length, 3);
    assert.equal(p.drmOriginal[2].receiver, p.page.navigator);
    assert.deepEqual(p.drmOriginal[2].args, ["org.w3.clearkey", [2]]);

    const without = makePage({ eme: false });
    assert.equal(without.page.navigator.requestMediaKeySystemAccess, undefined);
  });

  it("reports the favicon once, after the document is parsed, falling back to /favicon.ico", () => {
    const p = makePage({ icon: "http://page.test/static/icon.png" });
    assert.equal(p.favicons().length, 0);
    p.contentLoaded();
    p.timers[0].fn();
    assert.equal(p.favicons().length, 1);
    assert.deepEqual({ ...p.favicons()[0].args },
      { candidatesJson: "[]", favicon: "http://page.test/static/icon.png", generation: 7 });

    const q = makePage({ readyState: "interactive", icon: "" });
    assert.equal(q.favicons().length, 1);
    assert.equal(q.favicons()[0].args.favicon, "http://page.test/favicon.ico");
  });

  it("nudges five times a second apart, clicking play controls and playing videos, then stops", () => {
    const p = makePage({ readyState: "complete" });
    assert.equal(p.timers.length, 1);
    assert.equal(p.timers[0].ms, 1000);
    for (let i = 0; i < 5; i++) p.timers[0].fn();
    assert.equal(p.timers[0].cleared, true);
    assert.equal(p.clicks.length, 5 * 6);
    assert.deepEqual(p.clicks.slice(0, 6),
      ["button.play", "button.both", "div.play-button", "button.both", "span[aria-label=Play]", "jw"]);
    assert.equal(p.plays.length, 10);
    assert.equal(p.favicons().length, 1);
  });

  it("installs once per document and keeps the page working when reporting fails", () => {
    const p = makePage({ invokeFails: "throw" });
    const wrapped = p.page.fetch;
    p.install();
    assert.equal(p.page.fetch, wrapped, "a second run changes nothing");
    assert.equal(p.page.fetch("https://x.test/a.m3u8").fetched, "https://x.test/a.m3u8");
    assert.equal(p.page.navigator.requestMediaKeySystemAccess("k"), "access");
    p.contentLoaded();
    for (let i = 0; i < 5; i++) p.timers[0].fn();

    const rejecting = makePage({ invokeFails: true, readyState: "complete" });
    assert.equal(rejecting.page.fetch("https://x.test/b.mpd").fetched, "https://x.test/b.mpd");
    assert.equal(rejecting.reports().length, 1);
  });
});
