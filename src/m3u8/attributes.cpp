#include "m3u8/playlist.hpp"
#include "m3u8/text.hpp"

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

}  // namespace

Attributes attributes(std::string_view line) {
    Attributes out;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return out;
    std::string name, value;
    bool in_name = true, quoted = false;
    auto store = [&] {
        auto n = trim(name);
        if (!n.empty()) out[upper(n)] = std::string(trim(value));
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
    auto at = line.find(uri_marker);
    if (at == std::string_view::npos) return std::string(line);
    const std::size_t value = at + uri_marker.size();
    auto close = line.find('"', value);
    if (close == std::string_view::npos) return std::string(line);
    std::string out;
    out.reserve(line.size() + address.size());
    out.append(line.substr(0, value)).append(address).append(line.substr(close));
    return out;
}

namespace detail {

std::optional<RangeSpec> parse_range_spec(std::string_view text) {
    text = trim(text);
    RangeSpec out;
    auto at = text.find('@');
    auto length = parse_unsigned<std::uint64_t>(trim(text.substr(0, at)));
    if (!length) return std::nullopt;
    out.length = *length;
    if (at != std::string_view::npos) {
        out.offset = parse_unsigned<std::uint64_t>(trim(text.substr(at + 1)));
        if (!out.offset) return std::nullopt;
    }
    return out;
}

std::string without_attribute(std::string_view line, std::string_view name) {
    const auto items = items_of(line);
    for (std::size_t k = 0; k < items.size(); ++k) {
        std::string_view item = line.substr(items[k].begin, items[k].end - items[k].begin);
        if (upper(trim(item.substr(0, item.find('=')))) != name) continue;
        // Cut the item with the comma before it, or for the first item the comma after it.
        std::size_t from = k > 0 ? items[k - 1].end : items[k].begin;
        std::size_t to = k > 0 || items.size() == 1 ? items[k].end : items[k + 1].begin;
        std::string out(line.substr(0, from));
        out.append(line.substr(to));
        return out;
    }
    return std::string(line);
}

}  // namespace detail

}  // namespace m3u8
