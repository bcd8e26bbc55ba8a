/*
 * Turns a download index into compact JSON, seals it under the device key and stores it, and does
 * the reverse on reading. Writing runs from index_json through write_index_text to one atomic file
 * replacement, so a caller may build the text first and store it later. Reading goes through
 * read_index to parse_index_json: the parser names what is wrong with a text, while read_index
 * turns every failure it meets into an empty result. The functions keep no state between calls.
 */
#include "vault/index.hpp"

#include <boost/json/parse.hpp>

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "core/json_record.hpp"
#include "core/url.hpp"
#include "vault/io.hpp"

namespace vault {

namespace json = boost::json;

namespace {

// Boost.JSON stores a parsed integer as int64 when it fits and as uint64 only above that range, so
// both kinds are accepted. A negative number is refused, and so is 5.0, which parses as a double.
core::Result<std::uint64_t> as_u64(const json::value& v, std::string_view what) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    return core::fail(fmt::format("invalid type for {}: expected u64", what));
}

// Shared by the array and the object form of the index. The first bad value ends the conversion
// with its error, so a partly filled index never gets out. A null package pointer means the text
// had none, and the field stays empty.
core::Result<HlsIndex> from_values(const json::value& entries, const json::value& estimate,
                                   const json::value& complete, const json::value* package) {
    HlsIndex out;
    if (!entries.is_object()) return core::fail("invalid type for entries: expected a map");
    for (const auto& kv : entries.get_object()) {
        const auto& pair = kv.value();
        if (!pair.is_array() || pair.get_array().size() != 2)
            return core::fail("invalid value in entries: expected a tuple of size 2");
        auto off = as_u64(pair.get_array()[0], "an entry offset");
        if (!off) return core::fail(off.error());
        auto len = as_u64(pair.get_array()[1], "an entry length");
        if (!len) return core::fail(len.error());
        out.entries[std::string(kv.key())] = {*off, *len};
    }
    auto est = as_u64(estimate, "estimate");
    if (!est) return core::fail(est.error());
    out.estimate = *est;
    if (!complete.is_bool()) return core::fail("invalid type for complete: expected a boolean");
    out.complete = complete.get_bool();
    if (package) {
        if (!package->is_string()) return core::fail("invalid type for package: expected a string");
        out.package = std::string(package->get_string());
    }
    return out;
}

}  // namespace

namespace {
// A JSON string as Boost.JSON writes one: quote, backslash and control characters escaped.
void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
        // control characters. As unsigned they reach the last branch and are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}
}  // namespace

// Written directly rather than through a JSON object: a long title's index is rewritten at every
// checkpoint, and building the object cost most of each write.
std::string index_json(const HlsIndex& index) {
    std::string out;
    out.reserve(96 + index.entries.size() * 40);
    out += "{\"entries\":{";
    bool first = true;
    for (const auto& [name, pos] : index.entries) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, name);
        // Two 64-bit numbers take at most 20 digits each and the punctuation 4 more, 44 characters
        // in all, so to_chars cannot run out of room.
        char buf[48];
        char* p = buf;
        *p++ = ':';
        *p++ = '[';
        p = std::to_chars(p, buf + sizeof buf, pos.first).ptr;
        *p++ = ',';
        p = std::to_chars(p, buf + sizeof buf, pos.second).ptr;
        *p++ = ']';
        out.append(buf, static_cast<std::size_t>(p - buf));
    }
    // A doubled brace in the format string writes a single one, which closes the entries object.
    fmt::format_to(std::back_inserter(out), "}},\"estimate\":{},\"complete\":{},\"package\":", index.estimate,
                   index.complete ? "true" : "false");
    append_json_string(out, index.package);
    out.push_back('}');
    return out;
}

core::Result<HlsIndex> parse_index_json(std::string_view text) {
    json::error_code ec;
    json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
    if (ec) return core::fail(ec.message());
    // The index may also be an array with the values in the order entries, estimate, complete,
    // package; three elements mean no package.
    if (v.is_array()) {
        const auto& a = v.get_array();
        if (a.size() < 3 || a.size() > 4) return core::fail(fmt::format("invalid length {}, expected 3 or 4 elements", a.size()));
        return from_values(a[0], a[1], a[2], a.size() == 4 ? &a[3] : nullptr);
    }
    if (!v.is_object()) return core::fail("invalid type: expected an index");
    static constexpr std::string_view known[] = {"entries", "estimate", "complete", "package"};
    // The parsed object holds a key only once, so a repeated field can be found only in the text
    // itself.
    if (auto dup = core::json_record::duplicate_field(text, 1, known)) return core::fail(fmt::format("duplicate field `{}`", *dup));
    const auto& o = v.get_object();
    // Checked before the lookups below, because at() throws on a missing key.
    for (std::string_view required : {"entries", "estimate", "complete"})
        if (!o.contains(required)) return core::fail(fmt::format("missing field `{}`", required));
    return from_values(o.at("entries"), o.at("estimate"), o.at("complete"), o.if_contains("package"));
}

core::Status write_index(const std::filesystem::path& path, const Key& device_key, const HlsIndex& index) {
    return write_index_text(path, device_key, index_json(index));
}

core::Status write_index_text(const std::filesystem::path& path, const Key& device_key, std::string_view text) {
    // Every write draws a new nonce: the device key stays the same, and an AEAD loses its
    // protection when a nonce is used twice under one key.
    const Nonce nonce = random_nonce();
    // Layout: nonce, ciphertext as long as the text, then the tag. read_index depends on the same
    // order and sizes.
    std::vector<std::uint8_t> file(nonce.size() + text.size() + tag_len);
    std::copy(nonce.begin(), nonce.end(), file.begin());
    Aead aead(device_key);
    if (!aead.seal(nonce, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, file.data() + nonce.size()))
        return core::fail("cannot store the download index");
    return io::write_atomically(path, file);
}

std::optional<HlsIndex> read_index(const std::filesystem::path& path, const Key& device_key) {
    auto bytes = io::read_file(path);
    if (!bytes || bytes->size() <= Nonce{}.size()) return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes->data());
    Nonce nonce;
    std::copy_n(p, nonce.size(), nonce.begin());
    std::span<const std::uint8_t> sealed(p + nonce.size(), bytes->size() - nonce.size());
    // Without this check the subtraction below would wrap round to a huge length.
    if (sealed.size() < tag_len) return std::nullopt;
    std::string text(sealed.size() - tag_len, '\0');
    Aead aead(device_key);
    if (!aead.open(nonce, sealed, reinterpret_cast<std::uint8_t*>(text.data()))) return std::nullopt;
    auto index = parse_index_json(text);
    if (!index) return std::nullopt;
    return std::move(*index);
}

// Takes the furthest end, not the end of the last entry, because the map is ordered by name and
// not by offset. Entries [100, 50] and [0, 100] give 150.
std::uint64_t stored_len(const HlsIndex& index) {
    std::uint64_t end = 0;
    for (const auto& [name, pos] : index.entries) end = std::max(end, pos.first + pos.second);
    return end;
}

namespace {
// The path of an absolute URL as the page's URL parser gives it; empty when it does not parse.
std::string url_path(std::string_view url) {
    auto u = core::url::parse(url);
    if (!u) return {};
    return std::string(u->encoded_path());
}
}  // namespace

// The order of the files counts, but their entry names do not. A URL that does not parse adds only
// its line feed, and an empty list gives the starting value, cbf29ce484222325.
std::string package_id(const std::vector<PlannedFile>& files) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](unsigned char b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    for (const auto& f : files) {
        for (unsigned char c : url_path(f.url)) mix(c);
        // Marks where a path ends, so that paths "/a" and "/b" do not hash like the single path
        // "/a/b".
        mix('\n');
    }
    return fmt::format("{:016x}", h);
}

}  // namespace vault
