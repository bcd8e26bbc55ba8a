// The pre-paint head script. `headBoot` runs inline before the style sheets (the layout inlines
// its source), so it must stay self-contained: no imports, no outside names. The message markup
// helpers come in as arguments (their source is inlined beside it).
import { isMessageAttribute, setMessageMarkup } from "../i18n/markup";

export function headBoot(
  markup: (el: Element, text: string) => void,
  attributeOk: (name: string) => boolean,
): void {
  var d = document;
  var root = d.documentElement;
  try {
    if (sessionStorage.getItem("qz_splash_done") === "1") root.setAttribute("data-splash-done", "");
  } catch (e) {
    /* no session storage */
  }
  try {
    var ls = localStorage;
    try {
      ["size", "bg", "pos"].forEach(function (k) {
        var v = ls.getItem("qz_sub_" + k);
        if (v) root.setAttribute("data-sub-" + k, v);
      });
    } catch (e) {
      /* subtitle flags fail alone */
    }
    var fsRaw = ls.getItem("qz_font_scale");
    var fs = fsRaw === null || fsRaw.trim() === "" ? NaN : Number(fsRaw);
    root.style.setProperty("--qz-font-scale", isFinite(fs) && fs >= 0.75 && fs <= 2 ? String(fs) : "1");

    var w = window as unknown as { __QZ_SHELL__?: unknown; __QZ_HOST__?: { tv?: boolean; androidTv?: boolean } };
    var host = w.__QZ_HOST__ || null;
    var lua = (navigator.userAgent || "").toLowerCase();
    try {
      var android = lua.indexOf("android") >= 0;
      var ios = /iphone|ipad|ipod/.test(lua) || (lua.indexOf("macintosh") >= 0 && (navigator.maxTouchPoints || 0) > 1);
      var shell = !!w.__QZ_SHELL__;
      if (android) root.setAttribute("data-platform", "android");
      else if (ios) root.setAttribute("data-platform", "ios");
      else if (shell && lua.indexOf("linux") >= 0) root.setAttribute("data-platform", "linux");
      if (shell && !android && !ios) root.setAttribute("data-desktop-shell", "1");
    } catch (e) {
      /* platform detection fails alone */
    }

    var cwRaw = ls.getItem("qz_channels_w");
    var cw = cwRaw === null || cwRaw.trim() === "" ? NaN : Number(cwRaw);
    if (cw >= 18 && cw <= 60) root.style.setProperty("--qz-channels-w", cw + "rem");
    var tv = false;
    try {
      tv =
        !!(host && host.tv) ||
        [" tv ", "smart-tv", "smarttv", "googletv", "appletv", "hbbtv", "netcast", "nettv", "aft", "crkey", "philipstv", "bravia"].some(
          function (m) {
            return lua.indexOf(m) >= 0;
          },
        );
    } catch (e) {
      tv = false;
    }
    if (tv) root.setAttribute("data-tv", "");
    var perf = ls.getItem("qz_perf_mode");
    if (perf === null) {
      var mem = (navigator as Navigator & { deviceMemory?: number }).deviceMemory || 8;
      if (tv || mem <= 2) {
        ls.setItem("qz_perf_mode", "1");
        ls.setItem("qz_perf_mode_auto", "1");
        perf = "1";
      }
    }
    if (perf === "1") root.setAttribute("data-perf-mode", "on");

    if (ls.getItem("qz_epg_has_data") !== "1") root.setAttribute("data-epg-empty", "");
    try {
      var pid = ls.getItem("qz_active_profile") || "main";
      var profiles = JSON.parse(ls.getItem("qz_profiles") || "null");
      var list = profiles && profiles.profiles;
      if (Array.isArray(list)) {
        for (var i = 0; i < list.length; i++) {
          if (list[i] && list[i].id === pid && list[i].isKids === true) root.setAttribute("data-kids-profile", "");
        }
      }
    } catch (e) {
      /* kids check fails alone */
    }

    var osRaw = ls.getItem("qz_tv_overscan");
    if (osRaw === null && host && host.androidTv) {
      ls.setItem("qz_tv_overscan", "4");
      ls.setItem("qz_tv_overscan_auto", "1");
      osRaw = "4";
    }
    var os = osRaw === null || osRaw.trim() === "" ? NaN : Number(osRaw);
    if (os > 0 && os <= 8) {
      root.style.setProperty("--qz-tv-overscan", String(os));
      root.setAttribute("data-tv-overscan", "");
    }

    var known = ["en", "fr", "ar"];
    var code = ls.getItem("qz_locale");
    if (!code || known.indexOf(code) < 0) {
      code = null;
      var langs = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language];
      for (var j = 0; j < langs.length && !code; j++) {
        var tag = String(langs[j] || "").toLowerCase();
        if (known.indexOf(tag) >= 0) code = tag;
        else if (known.indexOf(tag.split("-")[0]) >= 0) code = tag.split("-")[0];
      }
    }
    if (code) {
      root.setAttribute("lang", code);
      root.setAttribute("dir", code === "ar" ? "rtl" : "ltr");
    }

    if (code && code !== "en") {
      try {
        ls.removeItem("qz_locale_messages_v1");
        ls.removeItem("qz_locale_messages_v2");
      } catch (e) {
        /* removal fails alone */
      }
      var cache = JSON.parse(ls.getItem("qz_locale_messages_v3") || "null");
      if (cache && cache.code === code && cache.messages && typeof cache.messages === "object") {
        var msgs = cache.messages;
        var has = function (k: string | null) {
          return !!k && typeof msgs[k] === "string";
        };
        var translate = function (el: Element) {
          var k = el.getAttribute("data-i18n");
          if (has(k)) el.textContent = msgs[k as string];
          k = el.getAttribute("data-i18n-html");
          // Markup only from the one vetted key, and only its <code>; any other goes in as text.
          if (has(k)) {
            if (k === "settings.rendering.escapeHatches") markup(el, msgs[k as string]);
            else el.textContent = msgs[k as string];
          }
          var pairs = el.getAttribute("data-i18n-attr");
          if (pairs) {
            pairs.split(";").forEach(function (p) {
              var at = p.indexOf(":");
              if (at < 0) return;
              var name = p.slice(0, at).trim();
              var key = p.slice(at + 1).trim();
              if (name && attributeOk(name) && has(key)) el.setAttribute(name, msgs[key]);
            });
          }
        };
        var sel = "[data-i18n],[data-i18n-html],[data-i18n-attr]";
        var mo = new MutationObserver(function (records) {
          records.forEach(function (r) {
            r.addedNodes.forEach(function (n) {
              if (n.nodeType !== 1) return;
              var el = n as Element;
              if (el.matches(sel)) translate(el);
              el.querySelectorAll(sel).forEach(translate);
            });
          });
        });
        mo.observe(root, { childList: true, subtree: true });
        d.addEventListener("DOMContentLoaded", function () {
          mo.takeRecords().forEach(function (r) {
            r.addedNodes.forEach(function (n) {
              if (n.nodeType !== 1) return;
              var el = n as Element;
              if (el.matches(sel)) translate(el);
              el.querySelectorAll(sel).forEach(translate);
            });
          });
          mo.disconnect();
        });
      }
    }

    root.style.colorScheme = "dark";

    try {
      var sounds = ls.getItem("qz_ui_sounds");
      var on = sounds === "1" || (sounds !== "0" && !matchMedia("(prefers-reduced-motion: reduce)").matches);
      var AC = window.AudioContext;
      if (on && AC && !sessionStorage.getItem("qz_ui_launch_chimed")) {
        var ctx = new AC();
        if (ctx.state === "running") {
          sessionStorage.setItem("qz_ui_launch_chimed", "1");
          fetch("/sounds/ui-launch.mp3")
            .then(function (r) {
              return r.arrayBuffer();
            })
            .then(function (b) {
              return ctx.decodeAudioData(b);
            })
            .then(function (buf) {
              var src = ctx.createBufferSource();
              src.buffer = buf;
              src.connect(ctx.destination);
              src.onended = function () {
                void ctx.close();
              };
              src.start();
            })
            .catch(function () {
              try {
                sessionStorage.removeItem("qz_ui_launch_chimed");
              } catch (e) {
                /* ignored */
              }
              void ctx.close();
            });
        } else {
          void ctx.close();
        }
      }
    } catch (e) {
      /* the chime fails alone */
    }
  } catch (e) {
    /* the page paints with the flags set so far */
  }
}

/** The inline source: the function above, called at once. */
export const HEAD_SCRIPT = `(${headBoot.toString()})(${setMessageMarkup.toString()},${isMessageAttribute.toString()});`;

/** Home page, before its main: first-run state from the playlist document. */
export function firstRunCheck(): void {
  try {
    var raw = localStorage.getItem("qz_playlists");
    var doc = raw ? JSON.parse(raw) : null;
    var entries = doc && Array.isArray(doc.entries) ? doc.entries : [];
    if (!entries.length) document.documentElement.setAttribute("data-first-run", "true");
  } catch (e) {
    document.documentElement.setAttribute("data-first-run", "true");
  }
}

export const FIRST_RUN_SCRIPT = `(${firstRunCheck.toString()})();`;
