#include "shell/scheme.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "shell/access.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"

namespace shell {

namespace {

struct Route {
    std::string prefix;
    FileRoute handler;
};

std::vector<Route>& routes() {
    static auto* r = new std::vector<Route>();  // filled before the loop, read on the main thread
    return *r;
}

void answer_status(WebKitURISchemeRequest* request, int status, const char* reason) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/plain");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
}

// Whether the request comes from a document of the app itself: WebKit names neither the frame nor
// its origin, so the request's own headers tell. A cross-origin request carries an Origin, which
// must be the app's; the app's documents and workers send their address as Referer, which must be
// the app's too (a remote frame's image or script request carries neither).
bool from_app_document(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!headers) return false;
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (origin && std::string_view(origin) != "plim://localhost") return false;
    const char* referer = soup_message_headers_get_one(headers, "Referer");
    return referer && access::classify(referer) == access::PageKind::app;
}

// Answers the concatenated `pieces` (read by WebKit in 8 KiB reads) with a type and a length.
void answer_bytes(WebKitURISchemeRequest* request, std::initializer_list<GBytes*> pieces, const char* mime,
                  const char* cache) {
    GInputStream* stream = g_memory_input_stream_new();
    gint64 size = 0;
    for (GBytes* piece : pieces) {
        if (!piece || g_bytes_get_size(piece) == 0) continue;
        g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), piece);
        size += static_cast<gint64>(g_bytes_get_size(piece));
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, mime);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // With headers set on the response, fetch() reads Content-Type from them, not from the above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime);
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    soup_message_headers_append(headers, "Cache-Control", cache);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Serves a file from disk; only the main window's own documents may ask. The file is mapped, not read:
// WebKit takes a response body in 8 KiB reads on the main thread, and a memory stream answers each
// at once where a file stream would send every one to a worker thread and back.
void serve_route(WebKitURISchemeRequest* request, const Route& route, std::string_view path) {
    Window* main = Application::get().window("main");
    if (!main || webkit_uri_scheme_request_get_web_view(request) != main->view() || !from_app_document(request)) {
        core::log::warn("plim_tv::shell", "[window] refused {} to a document outside the app", route.prefix);
        answer_status(request, 403, "Forbidden");
        return;
    }
    FileAnswer a = route.handler(path.substr(route.prefix.size()));
    if (a.status != 200) {
        answer_status(request, a.status, a.status == 404 ? "Not Found" : "Error");
        return;
    }
    GError* err = nullptr;
    GMappedFile* mapped = g_mapped_file_new(a.file.c_str(), FALSE, &err);
    if (!mapped) {
        g_clear_error(&err);
        answer_status(request, 404, "Not Found");
        return;
    }
    GBytes* body = g_mapped_file_get_bytes(mapped);  // holds the mapping until WebKit is done
    g_mapped_file_unref(mapped);
    if (!a.part) {
        answer_bytes(request, {body}, a.mime.c_str(), "no-store");
        g_bytes_unref(body);
        return;
    }
    const auto size = static_cast<std::uint64_t>(g_bytes_get_size(body));
    const auto begin = std::min(a.part->begin, size);
    const auto end = std::clamp(a.part->end, begin, size);
    GBytes* slice = g_bytes_new_from_bytes(body, begin, end - begin);
    GBytes* before = g_bytes_new(a.part->before.data(), a.part->before.size());
    GBytes* after = g_bytes_new(a.part->after.data(), a.part->after.size());
    answer_bytes(request, {before, slice, after}, a.mime.c_str(), "no-store");
    for (GBytes* b : {body, slice, before, after}) g_bytes_unref(b);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "/";
    for (const auto& route : routes()) {
        if (path.starts_with(route.prefix)) {
            serve_route(request, route, path);
            return;
        }
    }
    const assets::Asset* asset = assets::resolve(path);
    std::optional<std::string> body = asset ? assets::read(*asset) : std::nullopt;
    if (!body) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset unavailable");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        core::log::error("plim_tv::shell", "[window] embedded asset for {} is unavailable", path);
        return;
    }
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    std::string mime(asset->mime);
    answer_bytes(request, {bytes}, mime.c_str(), "no-cache");
    g_bytes_unref(bytes);
}

}  // namespace

void add_file_route(std::string prefix, FileRoute handler) {
    routes().push_back({std::move(prefix), std::move(handler)});
}

void register_app_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "plim", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "plim");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "plim");
}

}  // namespace shell
