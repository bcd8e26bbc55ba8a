#pragma once
// The page bridge's two scripts.
//
// relay: runs in the isolated world "bridge" of the top frame only, for allowed pages; it alone
// sees the native message handler and the window key, forwards the page's requests to the core
// and hands answers and events back. page_shim: runs in the page world and defines
// window.__QZ_SHELL__ {invoke, listen}. The two talk through window CustomEvents carrying JSON
// text, so nothing but strings crosses the world boundary.

namespace shell::bridge_js {

inline constexpr const char* world = "bridge";
inline constexpr const char* handler = "qzBridge";

// "%KEY%" is replaced by the window key.
inline constexpr const char* relay = R"JS((() => {
  const key = "%KEY%";
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qzBridge;
  if (!port) return;
  // "<id>\n<answer JSON>": the answer is not wrapped again, so a large one is parsed only once.
  const answer = (id, text) => window.dispatchEvent(
    new CustomEvent("qz-bridge:response", { detail: id + "\n" + text }));
  window.addEventListener("qz-bridge:request", (e) => {
    if (typeof e.detail !== "string") return;
    let req;
    try { req = JSON.parse(e.detail); } catch { return; }
    if (!req || typeof req.id !== "number" || typeof req.cmd !== "string") return;
    const args = req.args === undefined || req.args === null ? {} : req.args;
    port.postMessage(JSON.stringify({ key, cmd: req.cmd, args })).then(
      (text) => answer(req.id, typeof text === "string" ? text : JSON.stringify({ err: "invoke: empty answer" })),
      (err) => answer(req.id, JSON.stringify({ err: "invoke: " + String(err && err.message || err) })));
  });
  globalThis.__qzDeliver = (detail) =>
    window.dispatchEvent(new CustomEvent("qz-bridge:event", { detail }));
})();)JS";

inline constexpr const char* page_shim = R"JS((() => {
  if (window.__QZ_SHELL__) return;
  let seq = 0;
  let nextHandler = 1;
  const pending = new Map();
  const handlers = new Map();
  window.addEventListener("qz-bridge:response", (e) => {
    if (typeof e.detail !== "string") return;
    const cut = e.detail.indexOf("\n");
    if (cut < 0) return;
    const id = Number(e.detail.slice(0, cut));
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let r;
    try { r = JSON.parse(e.detail.slice(cut + 1)); } catch { p.reject("invoke: malformed answer"); return; }
    if (r && Object.prototype.hasOwnProperty.call(r, "err")) p.reject(r.err);
    else p.resolve(r && Object.prototype.hasOwnProperty.call(r, "ok") ? r.ok : null);
  });
  window.addEventListener("qz-bridge:event", (e) => {
    let msg;
    try { msg = JSON.parse(e.detail); } catch { return; }
    const set = handlers.get(msg.name);
    if (!set) return;
    for (const [id, fn] of [...set]) {
      try { fn({ event: msg.name, id, payload: msg.payload }); } catch (err) { console.error(err); }
    }
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = ++seq;
    pending.set(id, { resolve, reject });
    let detail;
    try { detail = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }); }
    catch (err) { pending.delete(id); reject("invoke: arguments are not JSON: " + err); return; }
    window.dispatchEvent(new CustomEvent("qz-bridge:request", { detail }));
  });
  const listen = async (name, fn) => {
    const id = nextHandler++;
    if (!handlers.has(name)) handlers.set(name, new Map());
    handlers.get(name).set(id, fn);
    try {
      await invoke("plugin:event|listen", { event: name });
    } catch (err) {
      handlers.get(name).delete(id);
      throw err;
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const set = handlers.get(name);
      if (set) set.delete(id);
      invoke("plugin:event|unlisten", { event: name }).catch(() => {});
    };
  };
  Object.defineProperty(window, "__QZ_SHELL__", {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

}  // namespace shell::bridge_js
