#include "shell/scheme.hpp"

#include <webkit2/webkit2.h>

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

// Streams a file from disk; only the main window's own documents may ask.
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
    GFile* file = g_file_new_for_path(a.file.c_str());
    GError* err = nullptr;
    GFileInputStream* stream = g_file_read(file, nullptr, &err);
    GFileInfo* info = stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &err)
                             : nullptr;
    g_object_unref(file);
    if (!stream || !info) {
        g_clear_error(&err);
        if (stream) g_object_unref(stream);
        answer_status(request, 404, "Not Found");
        return;
    }
    goffset size = g_file_info_get_size(info);
    g_object_unref(info);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", a.mime.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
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
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // With headers set on the response, fetch() reads Content-Type from them, not from the above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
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
