#include "m3u8/playlist.hpp"
#include "m3u8/text.hpp"

#include <optional>
#include <vector>

namespace m3u8 {

using namespace detail;

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The attribute items of a tag line as spans [begin, end) of the line, commas excluded; quoted
// commas belong to their item.
struct Item {
    std::size_t begin, end;
};
std::vector<Item> items_of(std::string_view line) {
    std::vector<Item> out;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return out;
    bool quoted = false;
    std::size_t begin = colon + 1;
    for (std::size_t i = begin; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ',' && !quoted) {
            out.push_back({begin, i});
            begin = i + 1;
        }
    }
    out.push_back({begin, line.size()});
    return out;
}

// An item's attribute name as `attributes` reads it: up to the first '=', quotes left out,
// trimmed, in upper case.
std::string item_name(std::string_view item) {
    std::string name;
    for (char c : item.substr(0, item.find('=')))
        if (c != '"') name.push_back(c);
    return upper(trim_ascii_space(name));
}

}  // namespace

Attributes attributes(std::string_view line) {
    Attributes out;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return out;
    std::string name, value;
    bool in_name = true, quoted = false;
    auto store = [&] {
        auto n = trim_ascii_space(name);
        if (!n.empty()) out[upper(n)] = std::string(trim_ascii_space(value));
        name.clear();
        value.clear();
        in_name = true;
        quoted = false;
    };
    for (char c : line.substr(colon + 1)) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            store();
        } else if (c == '=' && in_name) {
            in_name = false;
        } else {
            (in_name ? name : value).push_back(c);
        }
    }
    store();
    return out;
}

std::string replace_uri_attribute(std::string_view line, std::string_view address) {
    // The URI that `attributes` reads is the last URI item, quoted or not, closed or not: that one
    // becomes the address, and any earlier URI item goes, so no reader can find another address.
    const auto items = items_of(line);
    std::optional<std::size_t> last;
    for (std::size_t k = 0; k < items.size(); ++k)
        if (item_name(line.substr(items[k].begin, items[k].end - items[k].begin)) == "URI") last = k;
    if (!last) return std::string(line);
    std::string out(line.substr(0, items.front().begin));
    bool first = true;
    for (std::size_t k = 0; k < items.size(); ++k) {
        std::string_view item = line.substr(items[k].begin, items[k].end - items[k].begin);
        const bool uri = item_name(item) == "URI";
        if (uri && k != *last) continue;
        if (!first) out.push_back(',');
        first = false;
        if (uri) out.append("URI=\"").append(address).push_back('"');
        else out.append(item);
    }
    return out;
}

namespace detail {

std::optional<RangeSpec> parse_range_spec(std::string_view text) {
    text = trim_ascii_space(text);
    RangeSpec out;
    auto at = text.find('@');
    auto length = parse_unsigned<std::uint64_t>(trim_ascii_space(text.substr(0, at)));
    if (!length) return std::nullopt;
    out.length = *length;
    if (at != std::string_view::npos) {
        out.offset = parse_unsigned<std::uint64_t>(trim_ascii_space(text.substr(at + 1)));
        if (!out.offset) return std::nullopt;
    }
    return out;
}

std::string without_attribute(std::string_view line, std::string_view name) {
    // Every item of that name goes: the reader takes the last, so none may stay.
    const auto items = items_of(line);
    if (items.empty()) return std::string(line);
    std::string out(line.substr(0, items.front().begin));
    bool first = true, cut = false;
    for (const auto& it : items) {
        std::string_view item = line.substr(it.begin, it.end - it.begin);
        if (item_name(item) == name) {
            cut = true;
            continue;
        }
        if (!first) out.push_back(',');
        first = false;
        out.append(item);
    }
    return cut ? out : std::string(line);
}

}  // namespace detail

}  // namespace m3u8
