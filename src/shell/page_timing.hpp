#pragma once
// The first document's own timing for the start-up benchmark, as lines "<phase> <epoch ms>"
// (navigation, response, document, load, first contentful paint), once it has painted: an async
// function body for webkit_web_view_call_async_javascript_function. The benchmark's peer window
// reads its page with the same script.

namespace shell {

inline constexpr const char* page_timing_script = R"js(
    const fcp = () => performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
    const paint = fcp() ?? await new Promise((resolve) => new PerformanceObserver((list, o) => {
        const e = list.getEntries().find((x) => x.name === "first-contentful-paint");
        if (e) { o.disconnect(); resolve(e); }
    }).observe({ type: "paint", buffered: true }));
    const n = performance.getEntriesByType("navigation")[0] ?? {}, o = performance.timeOrigin;
    return [["navigation", 0], ["response", n.responseEnd], ["dom-interactive", n.domInteractive],
            ["dom-loaded", n.domContentLoadedEventEnd], ["loaded", n.loadEventEnd], ["first-paint", paint.startTime]]
        .filter(([k, v]) => k === "navigation" || v > 0).map(([k, v]) => k + " " + (o + v)).join("\n");)js";

}  // namespace shell
