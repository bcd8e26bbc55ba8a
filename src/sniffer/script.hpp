#pragma once
// The script injected at the start of every top-level document of the sniffer window. It hooks the
// page's requests (fetch, XMLHttpRequest.open, resource timing) and reports manifest-like
// addresses, reports the page's favicon once, counts DRM key-system requests, and for five seconds
// clicks the page's play controls. Every step swallows its own errors; hooked functions keep
// working for the page even when reporting fails.

#include <cstdint>
#include <string>

namespace sniffer {

// "%%GENERATION%%" stands where the sniff's generation goes.
inline constexpr const char* script_template = R"JS((() => {
  try {
    if (window.__qzSnifferInstalled) return;
    window.__qzSnifferInstalled = true;
  } catch (_) {
    return;
  }
  const sniffGeneration = %%GENERATION%%;
  const reported = new Set();
  let userAgent = "";
  try { userAgent = String(navigator.userAgent); } catch (_) {}
  let faviconReported = false;
  const shell = window.__QZ_SHELL__;
  const stringify = JSON.stringify.bind(JSON);

  const call = (cmd, args) => {
    try {
      const p = shell && shell.invoke(cmd, args);
      if (p && typeof p.catch === "function") p.catch(() => {});
    } catch (_) {}
  };

  const reportFavicon = () => {
    try {
      if (faviconReported) return;
      let href = "";
      const link = document.querySelector(
        "link[rel~='icon'], link[rel='shortcut icon'], link[rel='apple-touch-icon']");
      if (link && link.href) href = String(link.href);
      if (!href) href = location.origin + "/favicon.ico";
      faviconReported = true;
      call("sniff_report", { candidatesJson: "[]", favicon: href, generation: sniffGeneration });
    } catch (_) {}
  };

  const manifestLike = /\.(?:m3u8|mpd)(?:[?#]|$)|mpegurl|dash/i;
  const looksLikeManifest = (url) => manifestLike.test(url);

  const report = (url) => {
    try {
      if (typeof url !== "string" || !url || reported.has(url) || !looksLikeManifest(url)) return;
      reported.add(url);
      const candidate = { url, userAgent, referer: String(location.href) };
      call("sniff_report", { candidatesJson: stringify([candidate]), generation: sniffGeneration });
    } catch (_) {}
  };

  try {
    const originalFetch = window.fetch;
    if (typeof originalFetch === "function") {
      window.fetch = function (input) {
        try {
          if (typeof input === "string") report(input);
          else if (input && typeof input.url === "string") report(input.url);
        } catch (_) {}
        return originalFetch.apply(this, arguments);
      };
    }
  } catch (_) {}

  try {
    const proto = window.XMLHttpRequest && window.XMLHttpRequest.prototype;
    const originalOpen = proto && proto.open;
    if (typeof originalOpen === "function") {
      proto.open = function (method, url) {
        try { report(url); } catch (_) {}
        return originalOpen.apply(this, arguments);
      };
    }
  } catch (_) {}

  try {
    if (typeof PerformanceObserver === "function") {
      const observer = new PerformanceObserver((list) => {
        try {
          for (const entry of list.getEntries()) report(entry.name);
        } catch (_) {}
      });
      observer.observe({ type: "resource", buffered: true });
    }
  } catch (_) {}

  try {
    const nav = navigator;
    const originalRequest = nav.requestMediaKeySystemAccess;
    if (typeof originalRequest === "function") {
      nav.requestMediaKeySystemAccess = function () {
        call("sniff_report_drm", { generation: sniffGeneration });
        return originalRequest.apply(nav, arguments);
      };
    }
  } catch (_) {}

  try {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", reportFavicon);
    else reportFavicon();
  } catch (_) {}

  const playControls = [
    'button[class*="play" i]',
    '[class*="play-button" i]',
    '[aria-label*="play" i]',
    ".vjs-big-play-button",
    ".jw-icon-playback",
  ];
  const nudge = () => {
    for (const selector of playControls) {
      try {
        for (const el of document.querySelectorAll(selector)) {
          try { el.click(); } catch (_) {}
        }
      } catch (_) {}
    }
    try {
      for (const video of document.querySelectorAll("video")) {
        try {
          const p = video.play();
          if (p && typeof p.catch === "function") p.catch(() => {});
        } catch (_) {}
      }
    } catch (_) {}
    reportFavicon();
  };
  try {
    let nudges = 0;
    const timer = setInterval(() => {
      nudges += 1;
      if (nudges >= 5) clearInterval(timer);
      nudge();
    }, 1000);
  } catch (_) {}
})();
)JS";

// The template with every "%%GENERATION%%" replaced by `generation` in decimal.
std::string make_script(std::uint64_t generation);

}  // namespace sniffer
