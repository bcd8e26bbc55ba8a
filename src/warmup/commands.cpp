/*
 * Starts, reports, cancels and acknowledges warm-up jobs, and hands out the files they stage. At
 * most one job is current; starting another flags the old one as cancelled and takes its place.
 * Lookups go from job to kind to step under the state lock and then the kind's lock, and copy out
 * what they find, so file reading happens with no lock held. The functions at the end unpack the
 * arguments of a call, stop at the first bad one and pass the rest on.
 */
#include "warmup/commands.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "warmup/array_marks.hpp"
#include "warmup/job.hpp"
#include "warmup/runner.hpp"

namespace warmup {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "plim_tv::warmup";

core::CmdResult error(std::string_view code, std::string_view detail) {
    return core::fail(core::cmd_error(code, detail));
}

// The job named `job_id` when it is the current one.
std::shared_ptr<WarmupJob> current_job(WarmupState& state, std::string_view job_id) {
    // The caller must hold state.mu. The shared pointer returned keeps the job alive even if a
    // later start replaces it.
    if (!state.current || state.current->id != job_id) return nullptr;
    return state.current;
}

// The first kind entry of that name.
GuardedKind* find_kind(WarmupJob& job, std::string_view kind) {
    for (auto& k : job.kinds) {
        // Each kind's lock is released before the next is taken and before the return, so the
        // caller has to lock the kind again to use its value. The pointer is good only while the
        // job lives.
        std::lock_guard lock(k->mu);
        if (k->value.kind == kind) return k.get();
    }
    return nullptr;
}

// Read straight into the answer's string: a staged list may be a few hundred megabytes.
core::Result<json::string> read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::fail(std::system_category().message(errno));
    json::string out;
    struct stat st {};
    // The size is only a hint to avoid regrowing the string; the loop below reads to the end of
    // the file whatever fstat said.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal has failed without losing data, so it is simply tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it.
            int err = errno;
            ::close(fd);
            return core::fail(std::system_category().message(err));
        }
        if (n == 0) break;
        out.append(buf, buf + n);
    }
    ::close(fd);
    return out;
}

json::value start_result(const WarmupJob& job, bool joined) {
    json::object o;
    o["jobId"] = job.id;
    o["joined"] = joined;
    o["status"] = job_status(job);
    return o;
}

}  // namespace

std::shared_ptr<WarmupState> make_state() { return std::make_shared<WarmupState>(); }

boost::asio::awaitable<core::CmdResult> warmup_start(WarmupState& state, WarmupJobSpec spec) {
    auto data = core::paths::data_dir();
    if (!data) co_return error(core::code::other, "the application-data directory is unknown (HOME is not set)");
    const fs::path root = *data / "warmup";

    std::shared_ptr<WarmupJob> job;
    {
        std::unique_lock lock(state.mu);
        auto& cur = state.current;
        // Only a running job for the same playlist is joined, and only without force; any other
        // start goes on to replace the current job.
        if (cur && is_running(*cur) && cur->playlist_id == spec.playlist_id && !spec.force) {
            // The copy keeps the job alive once the lock is released, so its status can be built
            // without holding up other commands.
            auto joined = cur;
            lock.unlock();
            json::value answer = start_result(*joined, true);
            co_return answer;
        }
        std::vector<std::string> keep;
        if (cur) {
            // Setting the flag does not wait for the old job to stop, so its directory is spared
            // by the sweep below. It goes at a later start, when it is no longer the current
            // job's.
            keep.push_back(cur->id);
            cur->cancelled = true;
        }
        std::string id = generate_job_id();
        keep.push_back(id);
        sweep_foreign_staging_dirs(root, keep);
        std::error_code ec;
        // The directory is made before the new job becomes current, so a failure here leaves no
        // current job without a place for its files.
        fs::create_directories(root / id, ec);
        if (ec) co_return error(core::code::other, ec.message());

        job = std::make_shared<WarmupJob>();
        job->id = std::move(id);
        job->playlist_id = spec.playlist_id;
        job->force = spec.force;
        job->staging_dir = root / job->id;
        for (const auto& k : spec.kinds) {
            // The kind holds a mutex and cannot be moved, hence the separate allocation. Its place
            // in the list must match the spec, because the runner finds kinds by position.
            auto g = std::make_unique<GuardedKind>();
            g->value.kind = k.kind;
            job->kinds.push_back(std::move(g));
        }
        // The job is published last, when its fields and kinds are filled in; from here other
        // commands can see it.
        cur = job;
    }
    // The kinds can be moved away now, since their names were copied into the job above. The state
    // lock is already released at this point.
    core::spawn_detached(run_job(job, std::move(spec.kinds), spec.timeout_ms), "warm-up job");
    json::value answer = start_result(*job, false);
    co_return answer;
}

// Answers null until a first job has been started. The state lock is held while the inner locks
// are taken, which is the order job.hpp asks for.
core::CmdResult warmup_status(WarmupState& state) {
    std::lock_guard lock(state.mu);
    if (!state.current) return json::value(nullptr);
    return job_status(*state.current);
}

// Without an id the current job is cancelled, whichever it is, and having none is not an error.
// With an id, it must be the current job's. Only the flag is set here; the job's state is left as
// it is.
core::CmdResult warmup_cancel(WarmupState& state, const std::optional<std::string>& job_id) {
    std::lock_guard lock(state.mu);
    if (!state.current) {
        if (job_id) return error(core::code::not_found, "job");
        return json::value(nullptr);
    }
    if (job_id && *job_id != state.current->id) return error(core::code::not_found, "job");
    state.current->cancelled = true;
    return json::value(nullptr);
}

core::CmdResult warmup_ack(WarmupState& state, const std::string& job_id, const std::string& kind) {
    std::lock_guard lock(state.mu);
    auto job = current_job(state, job_id);
    if (!job) return error(core::code::not_found, "job");
    GuardedKind* k = find_kind(*job, kind);
    if (!k) return error(core::code::not_found, "kind");
    // find_kind has released this mutex by now; locking it twice in one thread would be undefined
    // behaviour.
    std::lock_guard kind_lock(k->mu);
    delete_staged_files(k->value.staged_files);
    // Clearing the list makes later lookups of these steps answer not found, even if a file could
    // not be deleted. A repeated ack finds an empty list and succeeds again.
    k->value.staged_files.clear();
    k->value.state = "ingested";
    return json::value(nullptr);
}

// Returns a copy made under both locks, marks included, so the caller can use it after they are
// released.
core::Result<StagedFile> staged_file_marks(WarmupState& state, const std::string& job_id, const std::string& kind,
                                           const std::string& step) {
    std::lock_guard lock(state.mu);
    auto job = current_job(state, job_id);
    if (!job) return core::fail(core::cmd_error(core::code::not_found, "job"));
    GuardedKind* k = find_kind(*job, kind);
    if (!k) return core::fail(core::cmd_error(core::code::not_found, "kind"));
    std::lock_guard kind_lock(k->mu);
    for (const auto& f : k->value.staged_files)
        if (f.step == step) return f;
    return core::fail(core::cmd_error(core::code::not_found, "step"));
}

core::Result<std::string> staged_file(WarmupState& state, const std::string& job_id, const std::string& kind,
                                      const std::string& step) {
    auto f = staged_file_marks(state, job_id, kind, step);
    if (!f) return core::fail(f.error());
    return f->path;
}

core::CmdResult warmup_read_staged(WarmupState& state, const std::string& job_id, const std::string& kind,
                                   const std::string& step) {
    auto path = staged_file(state, job_id, kind, step);
    if (!path) return core::fail(path.error());
    // No lock is held here, so an ack may delete the file between the lookup and the open; the
    // caller then gets the system's error text.
    auto text = read_whole_file(*path);
    if (!text) return error(core::code::other, text.error());
    // The text goes into a JSON string, which has to be UTF-8.
    if (!is_valid_utf8(*text)) return error(core::code::other, "stream did not contain valid UTF-8");
    return json::value(std::move(*text));
}

// Must not run while a job is staging, since it removes the directories of all jobs. The next
// start creates the folder again.
void sweep_stale_staging() {
    auto data = core::paths::data_dir();
    if (!data) return;
    std::error_code ec;
    fs::remove_all(*data / "warmup", ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        core::log::warn(log_target, "[warmup] failed to sweep stale staging dir: {}", ec.message());
}

}  // namespace warmup

namespace warmup {

shell::FileAnswer serve_staged(WarmupState& state, std::string_view rest) {
    constexpr unsigned most_parts = 16;
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // Stopping at six pieces bounds the work on a long address and still tells it from a valid one
    // of three or five. A trailing slash adds an empty piece, so "a/b/c/" has four and is refused.
    while (pos <= rest.size() && parts.size() < 6) {
        auto slash = rest.find('/', pos);
        if (slash == std::string_view::npos) slash = rest.size();
        parts.emplace_back(rest.substr(pos, slash - pos));
        pos = slash + 1;
    }
    if (parts.size() != 3 && parts.size() != 5) return {{}, 404};
    auto file = staged_file_marks(state, parts[0], parts[1], parts[2]);
    if (!file) return {{}, 404};
    if (parts.size() == 3) return {file->path, 200};
    unsigned index = 0, count = 0;
    auto number = [](const std::string& s, unsigned& out) {
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole piece must be a number: "2x", "-1" and an empty piece all fail.
        return ec == std::errc() && p == s.data() + s.size();
    };
    // Parts count from 0, so of 16 parts the last is 15.
    if (!number(parts[3], index) || !number(parts[4], count) || count == 0 || count > most_parts || index >= count)
        return {{}, 404};
    std::error_code ec;
    auto size = std::filesystem::file_size(file->path, ec);
    if (ec) return {{}, 404};
    auto part = array_part(file->is_array, file->marks, size, index, count);
    shell::FileAnswer answer{file->path, 200};
    // The brackets are sent around the byte range, so the staged file itself stays unchanged.
    answer.part = shell::FileAnswer::Part{part.begin, part.end, part.open ? "[" : "", part.close ? "]" : ""};
    return answer;
}

}  // namespace warmup

namespace warmup::command {

boost::asio::awaitable<core::CmdResult> warmup_start(const core::Args& a, WarmupState& state) {
    auto raw = a.record("spec");
    if (!raw) co_return core::fail(raw.error());
    auto spec = read_job_spec(**raw);
    if (!spec) co_return core::fail(a.error("spec", spec.error()));
    co_return co_await warmup::warmup_start(state, std::move(*spec));
}

core::CmdResult warmup_status(const core::Args&, WarmupState& state) { return warmup::warmup_status(state); }

core::CmdResult warmup_cancel(const core::Args& a, WarmupState& state) {
    // Two layers: the outer result fails on a bad argument, while an empty inner optional means no
    // id was given.
    auto job_id = a.opt_text("jobId");
    if (!job_id) return core::fail(job_id.error());
    return warmup::warmup_cancel(state, *job_id);
}

core::CmdResult warmup_ack(const core::Args& a, WarmupState& state) {
    auto job_id = a.text("jobId");
    auto kind = a.kind("kind");
    if (auto e = core::first_error(job_id, kind)) return core::fail(std::move(*e));
    return warmup::warmup_ack(state, *job_id, *kind);
}

core::CmdResult warmup_read_staged(const core::Args& a, WarmupState& state) {
    auto job_id = a.text("jobId");
    auto kind = a.kind("kind");
    auto step = a.text("step");
    // The results may be dereferenced only after this check has found no error in them.
    if (auto e = core::first_error(job_id, kind, step)) return core::fail(std::move(*e));
    return warmup::warmup_read_staged(state, *job_id, *kind, *step);
}

}  // namespace warmup::command
