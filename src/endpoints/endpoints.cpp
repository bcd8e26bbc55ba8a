/*
 * Builds the scripts that define two page globals, and wraps each in a plugin. A lookup goes
 * through value(), which answers from the test override if one was loaded and otherwise finds the
 * stored entry and unmasks it. endpoint_script() gathers the page keys that way and writes them
 * out as one frozen object; update_feed() uses the same lookup, but its key is not among the page
 * keys and so stays out of the script. Both plugins build their text once, in the constructor, and
 * hand out copies of it.
 */
#include "endpoints/endpoints.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/test_settings.hpp"
#include "shell/plugin.hpp"

namespace endpoints {

namespace json = boost::json;

namespace {

constexpr std::string_view page_keys[] = {"edge", "api", "app", "people", "qzApi", "qzEpg",
                                          "denyHeader", "site", "minVersion"};

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte
        // such as 0x80 fits no pattern, gives 0 and is refused.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) |
            // 0x29 = 0xE9.
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

// An unreadable file yields empty text, which fails to parse, so it counts as no override, like a
// file that holds something other than an object.
std::optional<json::object> test_override() {
    auto path = core::test_settings::value("ENDPOINTS");
    if (!path) return std::nullopt;
    std::ifstream in(*path);
    std::stringstream ss;
    ss << in.rdbuf();
    json::error_code ec;
    auto v = json::parse(ss.str(), ec);
    if (ec || !v.is_object()) return std::nullopt;
    return v.as_object();
}

class EndpointsPlugin : public shell::Plugin {
public:
    EndpointsPlugin() : Plugin("qz-endpoints"), script_(endpoint_script()) {}
    std::vector<std::string> init_scripts() const override { return {script_}; }

private:
    std::string script_;
};

class SandboxPlugin : public shell::Plugin {
public:
    explicit SandboxPlugin(std::optional<std::string> kind)
        : Plugin("qz-sandbox-bootstrap"), script_(sandbox_script(kind)) {}
    std::vector<std::string> init_scripts() const override { return {script_}; }

private:
    std::string script_;
};

}  // namespace

std::uint8_t keystream(std::size_t i) {
    // Depends on the position alone: 0 gives 0x3b ^ 0 ^ 0xa7 = 0x9c.
    return static_cast<std::uint8_t>(((i * 0x9e + 0x3b) ^ ((i >> 3) * 0x55) ^ 0xa7) & 0xff);
}

std::string unmask(std::span<const std::uint8_t> masked) {
    std::string out(masked.size(), '\0');
    // XOR undoes itself, so the bytes must be masked with the same keystream, counted from index
    // 0.
    for (std::size_t i = 0; i < masked.size(); ++i) out[i] = static_cast<char>(masked[i] ^ keystream(i));
    if (!valid_utf8(out)) return {};
    return out;
}

std::string value(std::string_view key) {
    // Loaded on the first call and kept, so later changes to the file have no effect.
    static const auto over = test_override();
    if (over) {
        const auto* v = over->if_contains(key);
        // An override replaces the whole table: a key it lacks, or holds as something other than
        // text, gives "" and not the stored value.
        return v && v->is_string() ? std::string(v->get_string()) : std::string();
    }
    for (const auto& s : stored_values())
        if (s.key == key) return unmask(s.masked);
    return {};
}

std::string update_feed() { return value("updateFeed"); }

std::string endpoint_script() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto key : page_keys) entries.emplace_back(std::string(key), value(key));
    return endpoint_script(std::move(entries));
}

std::string endpoint_script(std::vector<std::pair<std::string, std::string>> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string obj = "{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) obj += ',';
        // Serializing adds the quotes and escapes, so a quote inside a value cannot end the
        // literal early.
        obj += json::serialize(json::string(entries[i].first));
        obj += ':';
        obj += json::serialize(json::string(entries[i].second));
    }
    obj += '}';
    return "window.__qzE = Object.freeze(" + obj + ");";
}

std::string sandbox_script(const std::optional<std::string>& kind) {
    return "window.__QZ_SANDBOX__ = " + (kind ? "\"" + *kind + "\"" : std::string("null")) + ";";
}

std::unique_ptr<shell::Plugin> plugin() { return std::make_unique<EndpointsPlugin>(); }
std::unique_ptr<shell::Plugin> sandbox_plugin(std::optional<std::string> kind) {
    return std::make_unique<SandboxPlugin>(std::move(kind));
}

}  // namespace endpoints
