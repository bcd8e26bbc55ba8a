/*
 * Turns a download id into the path of its container file. The character check also keeps '/' and
 * '.' out, so no id can name a place outside the vault directory.
 */
#include "vault/vault_dir.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "vault/io.hpp"

namespace vault {

bool is_valid_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

core::Result<std::filesystem::path> vault_dir() {
    auto data = core::paths::data_dir();
    if (!data) return core::fail("no app data dir: neither XDG_DATA_HOME nor HOME is set");
    auto dir = *data / "vault";
    std::error_code ec;
    // A directory that already exists leaves the error code clear, so repeated lookups succeed and
    // only a real failure is reported.
    std::filesystem::create_directories(dir, ec);
    if (ec) return core::fail(io::error_text(ec.value()));
    return dir;
}

core::Result<std::filesystem::path> container_path(std::string_view id) {
    if (!is_valid_id(id)) return core::fail("invalid download id");
    auto dir = vault_dir();
    if (!dir) return dir;
    return *dir / (std::string(id) + ".plim");
}

}  // namespace vault
