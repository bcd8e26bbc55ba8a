/*
 * Page requests are served from JSON objects held in memory, with the disk touched only to read a
 * store in or to save it. A public operation takes the mutex, and most then go through open, which
 * checks the name, returns the cached store or reads its file. Changes stay in memory until save
 * writes the whole object out; reload goes the other way and replaces memory with the file.
 * Failures come back as text that begins with a code such as OTHER or TOO_LARGE.
 */
#include "shell/plugins/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace shell::plugins {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {
constexpr std::string_view log_target = "plim_tv::shell::store";

core::CmdResult ok() { return json::value(nullptr); }
}  // namespace

// Purely a check on the name, without a look at the disk: the file need not exist. The result is
// also the key of the in-memory map, so one name leads to one store as long as the base stays the
// same.
core::Result<fs::path> KeyValueStores::resolve(const fs::path& base, std::string_view path) {
    auto refuse = [&](std::string_view why) {
        return core::fail(fmt::format("OTHER:store path '{}' not allowed: {}", core::text::excerpt(path), why));
    };
    if (path.empty()) return refuse("empty");
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return refuse("it contains a control character");
    // A flat name: the data directory's folders (the vault, the logs, the web engine's data, the
    // warm-up staging) and their files are never a page's store.
    if (path.find('/') != std::string_view::npos || path.find('\\') != std::string_view::npos)
        return refuse("only a file name in the data directory, without folders");
    // The suffix alone is 5 bytes, so ".json" is refused while "a.json" passes. A leading dot is
    // fine, as in ".a.json".
    if (!path.ends_with(".json") || path.size() == 5) return refuse("only names ending \".json\"");
    return base / fs::path(path);
}

core::Result<json::object> KeyValueStores::read_file(const fs::path& file) {
    std::string text;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that does not exist yet is an empty store, not an error; nothing is created on
        // disk until save.
        if (errno == ENOENT) return json::object{};
        return core::fail(fmt::format("OTHER:cannot read the store file {}: {}", file.string(), std::strerror(errno)));
    }
    struct stat st {};
    // A size of exactly max_bytes (16777216) still passes. Checking here refuses a large file
    // before any of it is read.
    if (::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes)) {
        ::close(fd);
        // Left as it is: too large or not a file is no reason to throw it away.
        return core::fail(fmt::format("TOO_LARGE:the store file {} is not a file of at most {} bytes", file.string(), max_bytes));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so it is kept for the message first.
            int e = errno;
            ::close(fd);
            return core::fail(fmt::format("OTHER:cannot read the store file {}: {}", file.string(), std::strerror(e)));
        }
        text.append(buf, static_cast<std::size_t>(n));
        // The file may grow after fstat, so the limit is checked again on what was really read. At
        // most one buffer of 64 KiB is held beyond it.
        if (text.size() > max_bytes) {
            ::close(fd);
            return core::fail(fmt::format("TOO_LARGE:the store file {} is not a file of at most {} bytes", file.string(), max_bytes));
        }
    }
    ::close(fd);
    json::error_code ec;
    json::value v = json::parse(text, ec);
    // An empty file does not get through here: it is no valid JSON, so it is treated as damaged,
    // unlike a missing one.
    if (!ec && v.is_object()) return std::move(v.get_object());

    // Keep what cannot be read for inspection and start afresh rather than lose every later save.
    fs::path aside = file;
    // "a.json" becomes "a.json.damaged", a name that resolve refuses, so a page cannot open it as
    // a store. The rename replaces an earlier damaged copy of the same name.
    aside += ".damaged";
    std::error_code rc;
    fs::rename(file, aside, rc);
    core::log::warn(log_target, "[store] {} is not a JSON object ({}); moved to {}{}", file.string(),
                    ec ? ec.message() : "another kind of value", aside.string(),
                    rc ? " failed: " + rc.message() : "");
    // Without the move the store must not open as empty, or the next save would overwrite the only
    // copy of the content.
    if (rc) return core::fail(fmt::format("OTHER:the store file {} is damaged and cannot be moved aside: {}",
                                          file.string(), rc.message()));
    return json::object{};
}

// The pointer leads into the map and is good only while the caller holds mu_, since a reload may
// replace the content behind it. A failed read is not cached, so the next call tries the file
// again.
core::Result<KeyValueStores::Store*> KeyValueStores::open(std::string_view path) {
    auto base = base_();
    if (!base) return core::fail(std::string("OTHER:the application data directory is unknown"));
    auto file = resolve(*base, path);
    if (!file) return core::fail(file.error());
    auto it = stores_.find(*file);
    if (it != stores_.end()) return &it->second;
    auto data = read_file(*file);
    if (!data) return core::fail(data.error());
    auto [pos, _] = stores_.emplace(*file, Store{std::move(*data)});
    return &pos->second;
}

core::CmdResult KeyValueStores::load(std::string_view path) {
    std::lock_guard lock(mu_);
    auto s = open(path);
    if (!s) return core::fail(s.error());
    // The path itself is the answer, the same value that loaded gives for a store in memory.
    return json::value(std::string(path));
}

core::CmdResult KeyValueStores::reload(std::string_view path) {
    std::lock_guard lock(mu_);
    auto base = base_();
    if (!base) return core::fail(std::string("OTHER:the application data directory is unknown"));
    auto file = resolve(*base, path);
    if (!file) return core::fail(file.error());
    // Reads the file directly, because open would hand back the cached store. The old content is
    // replaced only after a successful read, so a failure keeps the unsaved changes; a file
    // deleted meanwhile gives an empty store.
    auto data = read_file(*file);
    if (!data) return core::fail(data.error());
    stores_[*file] = Store{std::move(*data)};
    return ok();
}

core::CmdResult KeyValueStores::get(std::string_view path, std::string_view key) {
    std::lock_guard lock(mu_);
    auto s = open(path);
    if (!s) return core::fail(s.error());
    const auto* v = (*s)->data.if_contains(key);
    // "exists" tells a stored null from a missing key: both have a null value, but only the first
    // has exists true. The value is copied while the lock is held.
    return json::value(json::object{{"exists", v != nullptr}, {"value", v ? *v : json::value(nullptr)}});
}

core::CmdResult KeyValueStores::set(std::string_view path, std::string_view key, json::value value) {
    std::lock_guard lock(mu_);
    auto s = open(path);
    if (!s) return core::fail(s.error());
    (*s)->data[key] = std::move(value);
    return ok();
}

core::CmdResult KeyValueStores::remove(std::string_view path, std::string_view key) {
    std::lock_guard lock(mu_);
    auto s = open(path);
    if (!s) return core::fail(s.error());
    // Boost's erase fills the gap with the last element, so the order may change: removing a from
    // a, b, c leaves c, b.
    return json::value((*s)->data.erase(key) > 0);
}

core::CmdResult KeyValueStores::has(std::string_view path, std::string_view key) {
    std::lock_guard lock(mu_);
    auto s = open(path);
    if (!s) return core::fail(s.error());
    return json::value((*s)->data.contains(key));
}

core::CmdResult KeyValueStores::keys(std::string_view path) {
    std::lock_guard lock(mu_);
    auto s = open(path);
    if (!s) return core::fail(s.error());
    json::array out;
    // Follows the object's own order, not a sorted one. values and entries walk the same order, so
    // their results line up with this one if nothing changes the store between the calls.
    for (const auto& kv : (*s)->data) out.emplace_back(kv.key());
    return json::value(std::move(out));
}

core::CmdResult KeyValueStores::values(std::string_view path) {
    std::lock_guard lock(mu_);
    auto s = open(path);
    if (!s) return core::fail(s.error());
    json::array out;
    for (const auto& kv : (*s)->data) out.push_back(kv.value());
    return json::value(std::move(out));
}

core::CmdResult KeyValueStores::entries(std::string_view path) {
    std::lock_guard lock(mu_);
    auto s = open(path);
    if (!s) return core::fail(s.error());
    json::array out;
    for (const auto& kv : (*s)->data) out.push_back(json::array{json::string(kv.key()), kv.value()});
    return json::value(std::move(out));
}

core::CmdResult KeyValueStores::length(std::string_view path) {
    std::lock_guard lock(mu_);
    auto s = open(path);
    if (!s) return core::fail(s.error());
    return json::value(static_cast<std::uint64_t>((*s)->data.size()));
}

core::CmdResult KeyValueStores::clear(std::string_view path) {
    std::lock_guard lock(mu_);
    auto s = open(path);
    if (!s) return core::fail(s.error());
    (*s)->data.clear();
    // The file keeps its old content until the next save, so a reload before that brings the
    // entries back.
    return ok();
}

core::CmdResult KeyValueStores::save(std::string_view path) {
    std::lock_guard lock(mu_);
    // Saving a store not yet in memory reads it first, so existing content is written back rather
    // than replaced by an empty object.
    auto s = open(path);
    if (!s) return core::fail(s.error());
    auto file = resolve(*base_(), path);
    std::string text = json::serialize((*s)->data);
    // Checked before the disk is touched: an oversized store fails to save, and both the previous
    // file and the data in memory stay as they were.
    if (text.size() > max_bytes)
        return core::fail(fmt::format("TOO_LARGE:the store {} would take {} bytes, more than {}", std::string(path), text.size(), max_bytes));
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec)
        return core::fail(fmt::format("OTHER:cannot create the directory {}: {}", file->parent_path().string(),
                                      ec.message()));
    // The store holds the user's own data: readable by the user alone.
    if (auto st = core::write_file_atomic(*file, text, 0600); !st)
        return core::fail("OTHER:" + st.error());
    return ok();
}

core::CmdResult KeyValueStores::loaded(std::string_view path) {
    std::lock_guard lock(mu_);
    auto base = base_();
    // An unknown base directory counts as "not in memory" here, where the other operations fail.
    if (!base) return json::value(nullptr);
    auto file = resolve(*base, path);
    if (!file) return core::fail(file.error());
    // Looks in the map without open, so asking never causes a file to be read.
    if (!stores_.count(*file)) return json::value(nullptr);
    return json::value(std::string(path));
}

}  // namespace shell::plugins
