#pragma once
// The operator's endpoint table and the update-feed address, carried masked in the binary and
// handed to every app page as the frozen global window.__qzE. Also the sandbox-kind global.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class Plugin;
}

namespace endpoints {

struct StoredValue {
    std::string_view key;
    std::span<const std::uint8_t> masked;
};

// The ten stored values: the nine page endpoints in injection order, then "updateFeed".
std::span<const StoredValue> stored_values();

std::uint8_t keystream(std::size_t position);
// Rebuilds one value; the empty string when the bytes are not valid UTF-8.
std::string unmask(std::span<const std::uint8_t> masked);

// The value of one key ("" when unknown). Test builds may replace the table from the file named
// by PLIM_TV_TEST_ENDPOINTS.
std::string value(std::string_view key);
std::string update_feed();

// "window.__qzE = Object.freeze({...});" with the nine keys in ascending byte order.
std::string endpoint_script();
std::string endpoint_script(std::vector<std::pair<std::string, std::string>> entries);
// "window.__QZ_SANDBOX__ = "snap";" / … = null;
std::string sandbox_script(const std::optional<std::string>& kind);

// The "qz-endpoints" and "qz-sandbox-bootstrap" plugins.
std::unique_ptr<shell::Plugin> plugin();
std::unique_ptr<shell::Plugin> sandbox_plugin(std::optional<std::string> kind);

}  // namespace endpoints
