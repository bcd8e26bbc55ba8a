// compositing.json: {"setting":"<value>"} written compactly in place; read leniently as "auto".
#include <fcntl.h>
#include <unistd.h>

#include <boost/json/basic_parser_impl.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "compositing/decision.hpp"
#include "compositing/text.hpp"

namespace compositing {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Reads the one field of the file. A top-level object gives its member "setting" (a second
// "setting" or a value that is not a string spoils it); a top-level array must hold exactly one
// string. Plain parsing would silently keep the last of two duplicate members.
struct SettingHandler {
    // Boost.JSON's basic_parser takes its size limits from the handler; the largest std::size_t
    // means that no object, array, key or string is refused for its length.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    enum class Top { none, object, array, scalar };
    Top top = Top::none;
    int depth = 0;
    // The parser may hand over one key or string in several pieces, so they gather here until
    // on_key or on_string brings the last piece and clears the buffer.
    std::string key, str;
    bool key_is_setting = false;  // the pending top-level member is "setting"
    // A count and not a flag: {"setting":"fast","setting":"safe"} ends at 2, and
    // parse_setting_file accepts exactly 1.
    int settings = 0;             // how many top-level values were taken as the setting
    int elements = 0;             // top-level array elements
    bool spoiled = false;
    std::string value;

    // A value begins at the current depth (before descending into it).
    void value_begins(bool is_string, const std::string* s) {
        if (depth == 0) {
            top = Top::scalar;
            return;
        }
        // Deeper values belong to some other member or element. In
        // {"a":{"setting":"safe"},"setting":"fast"} the inner pair is met at depth 2 and skipped,
        // so the result is "fast".
        if (depth != 1) return;
        if (top == Top::object) {
            if (!key_is_setting) return;
            // Cleared on use, so that one key accounts for one value.
            key_is_setting = false;
            ++settings;
            if (is_string) value = *s;
            else spoiled = true;
        } else if (top == Top::array) {
            // Later elements just raise the count, so ["fast","safe"] keeps "fast" as value but
            // reaches 2 and is refused by parse_setting_file.
            if (++elements == 1 && is_string) value = *s;
            else if (elements == 1) spoiled = true;
        }
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_array_begin(json::error_code&) {
        // A nested container is reported before depth grows, so {"setting":[]} reaches
        // value_begins at depth 1 and spoils the result. At depth 0 the kind is set here, since
        // value_begins would record a scalar.
        if (depth == 0) top = Top::array;
        else value_begins(false, nullptr);
        ++depth;
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) { --depth; return true; }
    bool on_object_begin(json::error_code&) {
        if (depth == 0) top = Top::object;
        else value_begins(false, nullptr);
        ++depth;
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) { --depth; return true; }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) { str.append(s.data(), s.size()); return true; }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        str.append(s.data(), s.size());
        // value_begins copies the text through the pointer, so it must run before str is cleared.
        value_begins(true, &str);
        str.clear();
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) { key.append(s.data(), s.size()); return true; }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        key.append(s.data(), s.size());
        if (depth == 1) key_is_setting = key == "setting";
        key.clear();
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { value_begins(false, nullptr); return true; }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { value_begins(false, nullptr); return true; }
    bool on_double(double, json::string_view, json::error_code&) { value_begins(false, nullptr); return true; }
    bool on_bool(bool, json::error_code&) { value_begins(false, nullptr); return true; }
    bool on_null(json::error_code&) { value_begins(false, nullptr); return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

std::string io_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

bool is_valid_setting(std::string_view v) { return v == "auto" || v == "fast" || v == "safe" || v == "fast-trial"; }

std::string parse_setting_file(std::string_view text) {
    if (!text::valid_utf8(text)) return "auto";
    json::basic_parser<SettingHandler> parser{json::parse_options{}};
    json::error_code ec;
    // The false says that no more input follows, which makes a text cut short an error. Parsing
    // stops after one complete value, and comparing used with the size refuses whatever trails it,
    // as in {"setting":"fast"}x.
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || !parser.done() || used != text.size()) return "auto";
    const auto& h = parser.handler();
    bool ok = !h.spoiled && ((h.top == SettingHandler::Top::object && h.settings == 1) ||
                             (h.top == SettingHandler::Top::array && h.elements == 1));
    // Well-formed JSON can still hold an unknown word: "Fast" ends here as "auto".
    if (!ok || !is_valid_setting(h.value)) return "auto";
    return h.value;
}

std::string read_setting(const fs::path& dir) {
    std::ifstream in(dir / setting_file_name, std::ios::binary);
    if (!in) return "auto";
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return "auto";
    return parse_setting_file(buf.str());
}

// The value is not checked against is_valid_setting; a word outside the four is stored as given
// and comes back from read_setting as "auto".
core::Status write_setting(const fs::path& dir, std::string_view value) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return core::fail(ec.message());
    std::string content = "{\"setting\":" + json::serialize(json::string(value)) + "}";
    auto file = dir / setting_file_name;
    // O_TRUNC drops the old setting before the new one is written, so a write that fails partway
    // leaves incomplete JSON, which reads as "auto".
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return core::fail(io_error_text(errno));
    std::size_t done = 0;
    // write may take fewer bytes than offered. {"setting":"safe"} has 18; if the first call takes
    // 10, the next starts at 10 and offers 8.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO supplies the message. The code is saved before
            // close can overwrite errno.
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            return core::fail(io_error_text(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write as late as close, so its result counts too.
    if (::close(fd) != 0) return core::fail(io_error_text(errno));
    return {};
}

}  // namespace compositing
