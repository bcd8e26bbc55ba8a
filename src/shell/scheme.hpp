#pragma once
// The "plim" scheme: the embedded interface, plus file routes that modules register for data too
// large for the command channel (served streamed from disk, to the main window's pages only).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

// Registers "plim" on the context: secure, CORS-enabled, served from the embedded assets.
void register_app_scheme(WebKitWebContext* context);

struct FileAnswer {
    std::filesystem::path file;  // served when `status` is 200
    int status = 200;            // else an empty answer with this status
    std::string mime = "text/plain; charset=utf-8";
    // Only the bytes [begin, end) of the file, between `before` and `after`, when `part` is set.
    struct Part {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::string before;
        std::string after;
    };
    std::optional<Part> part = std::nullopt;
};

// `handler` answers every path that starts with `prefix` ("/__staged/"), asked by a page of the
// window "main"; other windows get 403. Call before the loop starts.
using FileRoute = std::function<FileAnswer(std::string_view rest)>;
void add_file_route(std::string prefix, FileRoute handler);

}  // namespace shell
