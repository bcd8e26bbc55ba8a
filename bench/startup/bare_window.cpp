// The start-up benchmark's peer: a bare GTK window with a WebKit view showing a small static page,
// nothing else (no plugins, bridge, scheme or profile). It writes the same "[startup] <phase> <ms>"
// lines as a test build of the app with PLIM_TV_STARTUP_TRACE=1, so bench/startup/startup.mjs reads
// both alike: the floor that GTK, WebKit and its web process set for a first paint on this machine.
// Run: build/bench/startup/startup_bare_window (bench/startup/startup.mjs starts it).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/page_timing.hpp"

namespace {

void mark(const char* phase, double epoch_ms) {
    std::fprintf(stderr, "[startup] %s %.3f\n", phase, epoch_ms);
    std::fflush(stderr);
}

void mark(const char* phase) {
    using namespace std::chrono;
    mark(phase, duration<double, std::milli>(system_clock::now().time_since_epoch()).count());
}

constexpr const char* page = R"html(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Home</title>
<style>body{margin:0;font:16px sans-serif;background:#111;color:#eee}main{padding:24px}</style></head>
<body><main><h1>Home</h1><p>Live TV, films and series.</p></main></body></html>)html";

void on_timing(GObject* source, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
    if (!v) {
        std::fprintf(stderr, "page timing failed: %s\n", err ? err->message : "?");
        g_clear_error(&err);
        return;
    }
    char* text = jsc_value_to_string(v);
    std::string lines = text ? text : "";
    g_free(text);
    g_object_unref(v);
    std::size_t pos = 0;
    while (pos < lines.size()) {
        auto end = lines.find('\n', pos);
        if (end == std::string::npos) end = lines.size();
        auto line = lines.substr(pos, end - pos);
        auto space = line.rfind(' ');
        if (space != std::string::npos) mark(line.substr(0, space).c_str(), std::atof(line.c_str() + space + 1));
        pos = end + 1;
    }
}

void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
    if (ev == WEBKIT_LOAD_STARTED) mark("load-started");
    if (ev == WEBKIT_LOAD_COMMITTED) mark("load-committed");
    if (ev != WEBKIT_LOAD_FINISHED) return;
    mark("load-finished");
    webkit_web_view_call_async_javascript_function(view, shell::page_timing_script, -1, nullptr, nullptr, nullptr, nullptr, on_timing, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    mark("main");
    gtk_init(&argc, &argv);
    mark("gtk");
    WebKitWebContext* context = webkit_web_context_new();
    mark("web-context");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    mark("windows");
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_main();
    g_object_unref(context);
    return 0;
}
