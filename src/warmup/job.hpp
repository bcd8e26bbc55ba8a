#pragma once
// Warm-up jobs: the current job, its kinds and their staged files, and the small operations the
// commands and the kind runner share.
//
// Locks, always in this order and never two inner ones at once: WarmupState::mu first, then either
// a job's state_mu or one KindState's mu. The runner takes only the inner ones, each for a single
// update. The cancel flag is an atomic written and read without a lock.

#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "warmup/commands.hpp"

namespace warmup {

struct StagedFile {
    std::string step;
    std::string path;
    // Where the file, a JSON array, can be cut into parts (see array_marks.hpp); not in replies.
    bool is_array = false;
    std::vector<std::uint64_t> marks;
};

struct KindState {
    std::string kind;                // "live", "vod" or "series"
    std::string state = "pending";   // pending, downloading, done, error, ingested
    std::vector<StagedFile> staged_files;
    std::optional<std::string> error;
    std::optional<std::uint32_t> winning_mirror_index;
    std::uint64_t bytes = 0;
    std::uint64_t total_bytes = 0;  // 0 while no length is known
};

struct GuardedKind {
    mutable std::mutex mu;
    KindState value;  // guarded by mu
};

struct WarmupJob {
    std::string id;
    std::string playlist_id;
    std::filesystem::path staging_dir;
    bool force = false;
    // One per kind of the spec, in its order; the runner addresses them by position.
    std::vector<std::unique_ptr<GuardedKind>> kinds;
    std::atomic<bool> cancelled{false};
    mutable std::mutex state_mu;
    std::string state = "running";  // guarded by state_mu: running, done, cancelled
};

struct WarmupState {
    std::mutex mu;
    std::shared_ptr<WarmupJob> current;  // guarded by mu; replaced by warmup_start, never cleared
};

bool is_running(const WarmupJob& job);
// A snapshot: the job state, then each kind under its own lock in turn.
boost::json::value job_status(const WarmupJob& job);
boost::json::value staged_files_json(const std::vector<StagedFile>& files);

// "{kind}-{step}.dat", the step lower-cased with every character but ASCII letters and digits
// (each code point) written as "-".
std::string staged_file_name(std::string_view kind, std::string_view step);
// Deletes each file in order; a failure is logged and the next one follows.
void delete_staged_files(const std::vector<StagedFile>& files);
// Same scheme, host and port (a missing port is the scheme's default); false if either does not parse.
bool is_same_origin(std::string_view a, std::string_view b);
std::string generate_job_id();
bool is_valid_utf8(std::string_view s);
// Deletes every directory directly under `root` whose name is valid UTF-8 and not in `keep`.
void sweep_foreign_staging_dirs(const std::filesystem::path& root, const std::vector<std::string>& keep);

}  // namespace warmup
