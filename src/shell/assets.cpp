/*
 * Maps a request path to an embedded file and unpacks that file on demand; nothing is cached, so
 * each read() decompresses again.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <string>

namespace shell::assets {

namespace {
const Asset* find(std::string_view path) {
    for (const auto& a : table())
        if (a.path == path) return &a;
    return nullptr;
}
}  // namespace

const Asset* resolve(std::string_view path) {
    std::string p(path.empty() ? "/" : path);
    // "livetv" becomes "/livetv", then tries "/livetv.html" and "/livetv/index.html".
    if (p.front() != '/') p.insert(p.begin(), '/');
    if (const Asset* a = find(p)) return a;
    if (p.back() == '/') {
        if (const Asset* a = find(p + "index.html")) return a;
    } else {
        if (const Asset* a = find(p + ".html")) return a;
        if (const Asset* a = find(p + "/index.html")) return a;
    }
    // Null only when the table has no "/index.html".
    return find("/index.html");
}

std::optional<std::string> read(const Asset& asset) {
    auto data = blob().substr(asset.offset, asset.size);
    std::string out(asset.raw_size, '\0');
    std::size_t out_size = out.size();
    auto rc = BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                                      reinterpret_cast<uint8_t*>(out.data()));
    // A result shorter than raw_size also counts as damage.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.raw_size) return std::nullopt;
    return out;
}

}  // namespace shell::assets
