// vault_list and vault_remove.
#include <fcntl.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "vault/commands.hpp"
#include "vault/container.hpp"
#include "vault/device_key.hpp"
#include "vault/io.hpp"
#include "vault/jobs.hpp"
#include "vault/vault_dir.hpp"

namespace vault {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The top bits of the lead byte give the length, and the bytes after it must look like 10xxxxxx.
// 0xc3 0xa9 passes: 0xc3 >> 5 is 6, so two bytes are expected. A stray continuation byte gives
// length 0 and fails, as does a sequence cut off by the end.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

core::Result<std::vector<VaultEntry>> list_entries() {
    auto dir = vault_dir();
    if (!dir) return core::fail(dir.error());
    note_activity(*dir);
    // The key is fetched at the first container: listing a vault that holds none (every page
    // lists it) neither creates a key nor asks the password store for one.
    std::optional<Key> key;

    // Job counters are copied under the lock, so the slow directory scan and header reads below
    // run without holding it.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> live;
    {
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        for (const auto& [id, job] : r.jobs) live[id] = {job.bytes->load(), job.total->load()};
    }

    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return core::fail(io::error_text(ec.value()));
    std::vector<VaultEntry> rows;
    // If advancing fails, the scan ends and the rows found so far are returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string ext = path.extension().string();
        if (ext == ".idx" || ext == ".src") {
            // A side file is of use only beside its container: "x.idx" is deleted here when
            // "x.plim" does not exist.
            if (!io::exists(io::with_extension(path, "plim"))) io::remove_quietly(path);
            continue;
        }
        if (ext != ".plim") continue;
        const std::string id = path.stem().string();
        if (!valid_utf8(id)) continue;
        if (!key) {
            auto k = device_key();
            // Without the key no container can be read, so the whole listing fails. A single
            // container that cannot be opened or read is only skipped.
            if (!k) return core::fail(k.error());
            key = *k;
        }
        auto file = io::File::open(path, O_RDONLY);
        if (!file) continue;
        auto header = read_header(*file, *key);
        if (!header) continue;
        const std::uint64_t t = header->total;
        // The listing needs only the total from the header, so the content key is erased at once.
        wipe(header->content_key);
        auto len = file->size();
        const std::uint64_t l = len ? *len : 0;
        VaultEntry row{id, 0, 0, t != 0, false};
        // A registered job's counters take precedence over the file. Otherwise a nonzero total in
        // the header marks a complete download, and its size serves for both numbers.
        if (auto j = live.find(id); j != live.end()) {
            row.bytes = j->second.first;
            row.total = j->second.second;
            row.active = true;
        } else if (t != 0) {
            row.bytes = row.total = t;
        } else {
            // An unfinished download without a job counts whole chunks only, and its total stays
            // 0, meaning unknown.
            row.bytes = whole_chunks(l) * chunk_plain;
        }
        rows.push_back(std::move(row));
    }
    if (key) wipe(*key);
    return rows;
}

json::value to_json(const VaultEntry& e) {
    return json::object{{"id", e.id}, {"bytes", e.bytes}, {"total", e.total}, {"complete", e.complete}, {"active", e.active}};
}

core::CmdResult vault_list() {
    auto rows = list_entries();
    if (!rows) return core::fail(rows.error());
    // An empty vault gives an empty array, not null.
    json::array out;
    out.reserve(rows->size());
    for (const auto& r : *rows) out.push_back(to_json(r));
    return json::value(std::move(out));
}

// The job is stopped before its files go, as it could otherwise still be writing them. The wait is
// bounded, so removal goes ahead even if the job has not ended by then.
boost::asio::awaitable<core::CmdResult> vault_remove(std::string id) {
    auto path = container_path(id);
    if (!path) co_return core::fail(path.error());
    (void)vault_cancel(id);
    co_await wait_for_stop(id);
    io::remove_quietly(io::with_extension(*path, "idx"));
    io::remove_quietly(io::with_extension(*path, "src"));
    // A container that is already gone counts as removed, so the command can be repeated. Other
    // failures are reported, by which time the side files have been dealt with.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) co_return core::fail(io::error_text(errno));
    co_return json::value(nullptr);
}

}  // namespace vault
