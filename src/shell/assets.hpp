#pragma once
// The web interface embedded in the binary: brotli-compressed files keyed by absolute path.
// The table is generated at build time from the web build's output.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell::assets {

struct Asset {
    std::string_view path;   // "/livetv/index.html"
    std::string_view mime;   // "text/html"
    std::size_t offset;      // into the blob
    std::size_t size;        // compressed
    std::size_t raw_size;    // served
};

std::span<const Asset> table();
std::string_view blob();

// The asset a request path is served: the path, then path + ".html", then path + "/index.html",
// else "/index.html". Query and fragment must already be removed.
const Asset* resolve(std::string_view path);
// The decompressed bytes of an asset; nullopt when the embedded data is damaged.
std::optional<std::string> read(const Asset& asset);

}  // namespace shell::assets
