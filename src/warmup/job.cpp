/*
 * Holds the operations on jobs that the commands build on: status as JSON, names and removal of
 * staged files, sweeping of old directories, and a UTF-8 check used for both directory names and
 * file contents. Shared state is copied under its own lock and turned into JSON afterwards. File
 * system failures are logged or end the work quietly; they are not reported to the caller.
 */
#include "warmup/job.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <system_error>

#include "core/log.hpp"
#include "core/token.hpp"
#include "core/url.hpp"

namespace warmup {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {
constexpr std::string_view log_target = "plim_tv::warmup";

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
        // stray continuation byte.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. So C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses code points written longer than needed (C0 80 would be 0), those above 0x10FFFF,
        // and surrogates.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

bool is_running(const WarmupJob& job) {
    std::lock_guard lock(job.state_mu);
    return job.state == "running";
}

json::value staged_files_json(const std::vector<StagedFile>& files) {
    json::array a;
    for (const auto& f : files) a.push_back(json::object{{"step", f.step}, {"path", f.path}});
    return a;
}

json::value job_status(const WarmupJob& job) {
    std::string state;
    {
        std::lock_guard lock(job.state_mu);
        state = job.state;
    }
    json::array kinds;
    for (const auto& guarded : job.kinds) {
        // Copying the kind keeps its lock short. Kinds are copied one after another, so the answer
        // may mix slightly different moments.
        KindState k;
        {
            std::lock_guard lock(guarded->mu);
            k = guarded->value;
        }
        json::object o;
        o["kind"] = k.kind;
        o["state"] = k.state;
        o["bytes"] = k.bytes;
        o["totalBytes"] = k.total_bytes;
        o["winningMirrorIndex"] = k.winning_mirror_index ? json::value(*k.winning_mirror_index) : json::value(nullptr);
        o["stagedFiles"] = staged_files_json(k.staged_files);
        o["error"] = k.error ? json::value(*k.error) : json::value(nullptr);
        kinds.push_back(std::move(o));
    }
    json::object o;
    o["jobId"] = job.id;
    o["playlistId"] = job.playlist_id;
    o["force"] = job.force;
    o["state"] = state;
    o["kinds"] = std::move(kinds);
    return o;
}

// Kind "vod" and step "Get List" give "vod-get-list.dat". Steps that differ only in case or
// punctuation get the same name.
std::string staged_file_name(std::string_view kind, std::string_view step) {
    std::string out(kind);
    out += '-';
    for (std::size_t i = 0; i < step.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(step[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: its code point was written already
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
        else out += '-';
    }
    out += ".dat";
    return out;
}

void delete_staged_files(const std::vector<StagedFile>& files) {
    for (const auto& f : files) {
        std::error_code ec;
        // remove returns false without an error when the file is missing; that is turned into an
        // error so that it is logged too.
        if (!fs::remove(f.path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec) core::log::warn(log_target, "[warmup] failed to remove staged file: {}", ec.message());
    }
}

bool is_same_origin(std::string_view a, std::string_view b) { return core::url::is_same_origin(a, b); }

std::string generate_job_id() { return core::generate_token(); }

void sweep_foreign_staging_dirs(const fs::path& root, const std::vector<std::string>& keep) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A root that does not exist yet has nothing to sweep.
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        // A separate error code per entry, so that a failed removal does not end the walk.
        std::error_code e2;
        // A symbolic link is not a directory of ours, whatever it points to.
        if (!fs::is_directory(it->symlink_status(e2)) || e2) continue;
        std::string name = it->path().filename().string();
        // A name that is not valid UTF-8 is left alone.
        if (!is_valid_utf8(name)) continue;
        bool kept = false;
        for (const auto& k : keep) kept = kept || k == name;
        if (kept) continue;
        fs::remove_all(it->path(), e2);
        if (e2) core::log::warn(log_target, "[warmup] failed to sweep stale staging subdir: {}", e2.message());
    }
}

}  // namespace warmup
