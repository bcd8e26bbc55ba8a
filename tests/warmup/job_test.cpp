// Warm-up jobs end to end against loopback mirrors: the commands, the kind runner, the staged
// files and the events, with the real HTTP client.
#include "warmup/commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include <sys/stat.h>
#include <zlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/events.hpp"
#include "core/test_origin.hpp"
#include "core/test_util.hpp"
#include "warmup/job.hpp"
#include "warmup/runner.hpp"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using core::loopback::Answer;
using core::loopback::Exchange;
using testutil::Origin;

// Compresses in a single pass. Window bits of 15 + 16 make zlib write a gzip wrapper instead of
// its own header, which is what the Content-Encoding: gzip answers need.
std::string gzip(std::string_view text) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized after deflateInit2 because deflateBound takes the stream's settings into
    // account. With that much room one Z_FINISH call can write the complete stream, so no output
    // loop is needed.
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    // The cast only satisfies zlib's non-const input pointer; deflate reads the text and does not
    // write to it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out is read before deflateEnd and cuts the unused tail off the buffer, so the body
    // carries no padding after the gzip trailer.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Builds a valid JSON array of at least `bytes` characters, overshooting by less than one entry.
// The size must be 2 or more, so that there is an entry whose trailing comma can become the
// closing bracket.
std::string catalogue_text(std::size_t bytes) {
    std::string s = "[";
    for (int i = 0; s.size() < bytes; ++i) s += "{\"stream_id\":" + std::to_string(i) + ",\"name\":\"Title " + std::to_string(i) + "\"},";
    s.back() = ']';
    return s;
}

// Sends `body` in `pieces` parts, one every `gap`, with the given headers.
Origin::Fn trickle(std::string body, int pieces, std::chrono::milliseconds gap,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Everything is captured by value, so the handler owns its body and headers and can answer
    // several requests. Each request gets its own position in the body.
    return [=](Exchange&) -> asio::awaitable<Answer> {
        core::loopback::Stream s;
        s.head.result(http::status::ok);
        for (auto& [k, v] : headers) s.head.set(k, v);
        // The position sits behind a shared_ptr because the `next` lambda captures by value and
        // its captures are const; copies of the lambda also keep advancing the same position.
        auto sent = std::make_shared<std::size_t>(0);
        // Rounds up so that the body fits in at most `pieces` parts: 10 bytes in 3 pieces gives
        // (10 + 2) / 3 = 4, sent as 4, 4 and 2. `pieces` must be above zero.
        const std::size_t piece = (body.size() + pieces - 1) / pieces;
        // Called once per chunk; nullopt marks the end of the body. An empty body therefore ends
        // at the first call.
        s.next = [=]() -> asio::awaitable<std::optional<core::Chunk>> {
            if (*sent >= body.size()) co_return std::nullopt;
            // The first piece goes out at once and only later ones wait, so n pieces take about (n
            // - 1) gaps.
            if (*sent > 0) {
                asio::steady_timer t(co_await asio::this_coro::executor, gap);
                co_await t.async_wait(asio::use_awaitable);
            }
            std::size_t n = std::min(piece, body.size() - *sent);
            core::Chunk c(body.substr(*sent, n));
            *sent += n;
            co_return c;
        };
        co_return s;
    };
}

// Answers each request with the same status, body and headers, held by value in the handler.
Origin::Fn fixed(http::status st, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return [=](Exchange&) -> asio::awaitable<Answer> { co_return Origin::text(st, body, headers); };
}

// The location is passed on unchecked, which lets tests point it at file: and ftp: addresses.
Origin::Fn redirect_to(std::string location, int status = 302) {
    return [=](Exchange&) -> asio::awaitable<Answer> { co_return Origin::redirect(status, location); };
}

// One emitted event with the moment the sink received it; the times let a test measure the spacing
// between progress events.
struct Event {
    std::string name;
    json::value payload;
    std::chrono::steady_clock::time_point at;
};

// Collects emitted events by installing itself as the event sink for its lifetime. The sink can be
// called while the test thread is reading, so both sides take the mutex and the readers hand out
// copies.
class Recorder {
public:
    Recorder() {
        core::events::set_sink([this](std::string name, json::value payload) {
            std::lock_guard lock(mu_);
            // The timestamp is taken under the lock, so the order of the vector and the order of
            // the times agree.
            events_.push_back({std::move(name), std::move(payload), std::chrono::steady_clock::now()});
            cv_.notify_all();
        });
    }
    // The sink captures `this`, so it has to be removed before the members go away.
    ~Recorder() { core::events::set_sink(nullptr); }
    std::vector<Event> named(std::string_view name) {
        std::lock_guard lock(mu_);
        std::vector<Event> out;
        for (auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Names in order of arrival, for checks on which event came last.
    std::vector<std::string> names() {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (auto& e : events_) out.push_back(e.name);
        return out;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// One download address as the job spec spells it. Without `auth` the authorization key is left out
// altogether, not set to null.
json::object candidate(const std::string& url, std::uint32_t mirror, const char* auth = nullptr) {
    json::object c{{"url", url}, {"mirrorIndex", mirror}, {"userAgent", "PlimTest/1"}};
    if (auth) c["authorization"] = auth;
    return c;
}

// A step lists its candidates by attempt: position 0 is used by the first attempt, position 1 by
// the second, and so on.
json::object step(const std::string& name, bool emit_bytes, json::array candidates) {
    return {{"name", name}, {"emitBytes", emit_bytes}, {"candidates", std::move(candidates)}};
}

json::object kind(const std::string& name, json::array steps) { return {{"kind", name}, {"steps", std::move(steps)}}; }

// Gives each test its own data folder, job state and event recorder. A test starts a job with
// start(), polls status through wait_until() because the job runs in the background, then checks
// files and events.
class WarmupJobs : public ::testing::Test {
protected:
    void SetUp() override {
        // A generated job id makes the folder name unique, so runs do not meet each other's files.
        home_ = fs::temp_directory_path() / ("warmup-jobs-" + warmup::generate_job_id());
        fs::create_directories(home_);
        ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        (void)warmup::warmup_cancel(*state, std::nullopt);
        // The cancel is only a request; the wait lets the job stop before its folder is deleted,
        // so it does not write into a tree being removed. With no job the state is an empty string
        // and the wait ends at once.
        wait_until([&] { return job_state() != "running"; }, 10s);
        fs::remove_all(home_);
    }

    // Where the staged files are expected below XDG_DATA_HOME; each job has a folder here named
    // after its id.
    fs::path root() const { return home_ / "tv.plim.desktop" / "warmup"; }

    // Sends the spec through the real parser and then runs the start command. It returns once the
    // command has answered, with `jobId`, `joined` and `status`, usually while the job is still
    // downloading; a failed start is recorded and yields JSON null.
    json::value start(std::string playlist, bool force, json::array kinds, std::uint64_t timeout_ms = 5000) {
        json::object spec{{"playlistId", playlist}, {"force", force}, {"timeoutMs", timeout_ms}, {"kinds", kinds}};
        auto parsed = warmup::read_job_spec(spec);
        EXPECT_TRUE(parsed) << parsed.error();
        auto r = testutil::run(warmup::warmup_start(*state, std::move(*parsed)));
        EXPECT_TRUE(r) << r.error();
        return r ? *r : json::value();
    }
    // JSON null until the first job has been started, afterwards the state of the current job.
    json::value status() { return *warmup::warmup_status(*state); }
    // Maps "no job" to an empty string so that pollers can compare states without a null check.
    std::string job_state() {
        auto s = status();
        return s.is_null() ? "" : std::string(s.at("state").as_string());
    }
    // Looks a kind up by its position in the spec, not by name, so a job may list the same kind
    // several times.
    json::value kind_status(std::size_t i) { return status().at("kinds").at(i); }
    // Polls every 10 ms. The predicate is tried once more after the deadline, so a condition met
    // during the last sleep still counts.
    template <class F>
    bool wait_until(F pred, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return pred();
    }
    // Success becomes "(ok)", which matches no error code, so a command that unexpectedly succeeds
    // fails the comparison with a readable message.
    std::string error_of(const core::CmdResult& r) { return r ? std::string("(ok)") : r.error(); }

    fs::path home_;
    std::shared_ptr<warmup::WarmupState> state = warmup::make_state();
    Recorder recorder;
};

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Mirror a fails on the second step, so the whole kind moves on to mirror b, whose first step
// detours through c and back. The live and series kinds fail alongside, which shows that kinds end
// independently within one job.
TEST_F(WarmupJobs, FailsOverToTheNextMirrorFollowingRedirectsAndDecodingGzip) {
    const std::string categories = R"([{"category_id":"1","category_name":"Films"}])";
    const std::string streams = catalogue_text(600 * 1024);
    // Stays -1 if mirror b is never asked, becomes 0 if the file was still there and 1 if it was
    // gone. It is atomic because the handler and the test body may run on different threads.
    auto earlier_file_gone = std::make_shared<std::atomic<int>>(-1);
    fs::path categories_path;  // known once the job exists

    // b and c redirect to each other, so one must exist first. c's handler captures the pointer by
    // reference and follows it only when a request arrives, by which time b has been built.
    std::unique_ptr<Origin> b;
    Origin c({
        {"/hop", [&](Exchange&) -> asio::awaitable<Answer> { co_return Origin::redirect(302, b->url("/b/categories-final")); }},
        {"/c/{*rest}", fixed(http::status::ok, "never asked")},
    });
    // The first step succeeds and leaves a staged file, the second answers 503. That is what makes
    // the clean-up between attempts observable.
    Origin a({
        {"/a/categories", fixed(http::status::ok, "categories of mirror 0")},
        {"/a/streams", fixed(http::status::service_unavailable, "busy")},
    });
    b = std::make_unique<Origin>(std::vector<std::pair<std::string, Origin::Fn>>{
        {"/b/categories",
         [&](Exchange&) -> asio::awaitable<Answer> {
             *earlier_file_gone = fs::exists(categories_path) ? 0 : 1;
             // Leaves b's origin; c then redirects back to /b/categories-final. The path b, c, b
             // shows the authorization being withheld at c and sent again at b.
             co_return Origin::redirect(302, c.url("/hop"));
         }},
        {"/b/categories-final", fixed(http::status::ok, gzip(categories), {{"Content-Encoding", "gzip"}})},
        {"/b/streams", trickle(gzip(streams), 30, 25ms, {{"Content-Encoding", "gzip"}})},
    });

    const char* auth = "Bearer s3cret";
    // The mirror indexes 10 to 12 differ from the list positions 0 to 2, so a reported winner of
    // 11 must come from `mirrorIndex` and not from the attempt number.
    json::array kinds{
        kind("vod", {step("categories", false,
                          {candidate(a.url("/a/categories"), 10, auth), candidate(b->url("/b/categories"), 11, auth),
                           candidate(c.url("/c/categories"), 12, auth)}),
                     step("streams", true,
                          {candidate(a.url("/a/streams"), 10, auth), candidate(b->url("/b/streams"), 11, auth),
                           candidate(c.url("/c/streams"), 12, auth)})}),
        kind("live", {step("streams", true, {candidate(a.url("/a/categories"), 0)})}),
        kind("series", {}),
    };
    // The live candidate is replaced by one whose redirect leaves http(s).
    Origin d({{"/to-file", redirect_to("file:///etc/passwd")}});
    kinds[1].as_object()["steps"].as_array()[0].as_object()["candidates"] = json::array{candidate(d.url("/to-file"), 0)};

    auto started = start("pl-1", false, kinds);
    const std::string job_id(started.at("jobId").as_string());
    EXPECT_EQ(started.at("joined"), false);
    EXPECT_EQ(started.at("status").at("kinds").as_array().size(), 3u);
    categories_path = root() / job_id / "vod-categories.dat";

    ASSERT_TRUE(wait_until([&] { return job_state() == "done"; }));
    // The event must already have been emitted when the state reads "done", because this check
    // does not wait for it.
    ASSERT_EQ(recorder.named("qz:warmup-done").size(), 1u);

    // vod: mirror 0 failed on its second step, mirror 1 won after its detour.
    auto vod = kind_status(0);
    EXPECT_EQ(vod.at("state"), "done");
    EXPECT_EQ(vod.at("winningMirrorIndex"), 11);
    EXPECT_EQ(vod.at("error"), nullptr);
    // Counts decoded bytes, and only those of the step with `emitBytes` set; the categories are
    // not included.
    EXPECT_EQ(vod.at("bytes"), streams.size());
    EXPECT_EQ(vod.at("totalBytes"), 0);
    EXPECT_EQ(*earlier_file_gone, 1) << "mirror 0's staged file was still there when mirror 1 started";
    const auto& files = vod.at("stagedFiles").as_array();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].at("step"), "categories");
    EXPECT_EQ(files[0].at("path"), json::value((root() / job_id / "vod-categories.dat").string()));
    EXPECT_EQ(read_file(std::string(files[1].at("path").as_string())), streams);
    struct stat st {};
    ASSERT_EQ(::stat(std::string(files[1].at("path").as_string()).c_str(), &st), 0);
    // Staged files are readable and writable by their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Authorization went to every hop on the candidate's origin and nowhere else.
    for (const auto& s : b->seen()) {
        EXPECT_EQ(s.header("authorization"), auth) << s.target;
        EXPECT_EQ(s.header("user-agent"), "PlimTest/1") << s.target;
    }
    auto hops = c.seen();
    // The single request is the detour. c is also the third candidate of both steps, but b won and
    // it was not asked.
    ASSERT_EQ(hops.size(), 1u);
    EXPECT_EQ(hops[0].target, "/hop");
    EXPECT_EQ(hops[0].header("authorization"), std::nullopt);
    EXPECT_EQ(hops[0].header("user-agent"), "PlimTest/1");

    // live: a redirect to file:// fails the step without touching the file.
    auto live = kind_status(1);
    EXPECT_EQ(live.at("state"), "error");
    // rfind with position 0 is a prefix test. The error must not name an upstream status, since
    // the redirect's target is refused rather than its 302 being reported.
    EXPECT_EQ(std::string(live.at("error").as_string()).rfind("OTHER:", 0), 0u);
    EXPECT_EQ(std::string(live.at("error").as_string()).find("upstream status"), std::string::npos);
    EXPECT_FALSE(fs::exists(root() / job_id / "live-streams.dat"));
    // series: nothing to fetch.
    EXPECT_EQ(kind_status(2).at("error"), "OTHER:no candidates available");

    // Progress: only the step that reports bytes, never closer than 150 ms, no length for gzip.
    auto progress = recorder.named("qz:warmup-progress");
    // The streams arrive in 30 pieces 25 ms apart, about 725 ms in total, which leaves room for at
    // least two events 150 ms apart.
    ASSERT_GE(progress.size(), 2u);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].payload.at("kind"), "vod");
        EXPECT_EQ(progress[i].payload.at("totalBytes"), 0);
        EXPECT_EQ(progress[i].payload.at("jobId"), json::value(job_id));
        if (i > 0) EXPECT_GE(progress[i].at - progress[i - 1].at, 150ms);
    }
    auto done = recorder.named("qz:warmup-kind-done");
    ASSERT_EQ(done.size(), 1u);
    // Boost.JSON objects keep insertion order, so comparing the serialized text pins the order of
    // the keys as well as their values.
    EXPECT_EQ(json::serialize(done[0].payload),
              json::serialize(json::object{{"jobId", job_id}, {"playlistId", "pl-1"}, {"kind", "vod"},
                                           {"winningMirrorIndex", 11}, {"stagedFiles", vod.at("stagedFiles")}}));
    auto errors = recorder.named("qz:warmup-kind-error");
    // One for live and one for series; vod's failed first attempt is not reported, because a later
    // mirror saved it.
    ASSERT_EQ(errors.size(), 2u);
    auto names = recorder.names();
    EXPECT_EQ(names.back(), "qz:warmup-done");

    // Read back, acknowledge, and the files are gone.
    EXPECT_EQ(*warmup::warmup_read_staged(*state, job_id, "vod", "categories"), json::value(categories));
    EXPECT_EQ(*warmup::warmup_read_staged(*state, job_id, "vod", "streams"), json::value(streams));
    // The acknowledgement deletes the kind's files and moves it to "ingested" but keeps the
    // winning mirror. Later reads find no step, and a second acknowledgement succeeds without
    // doing more.
    ASSERT_TRUE(warmup::warmup_ack(*state, job_id, "vod"));
    EXPECT_FALSE(fs::exists(categories_path));
    EXPECT_FALSE(fs::exists(root() / job_id / "vod-streams.dat"));
    EXPECT_EQ(kind_status(0).at("state"), "ingested");
    EXPECT_EQ(kind_status(0).at("winningMirrorIndex"), 11);
    EXPECT_EQ(error_of(warmup::warmup_read_staged(*state, job_id, "vod", "categories")), "NOT_FOUND:step");
    EXPECT_TRUE(warmup::warmup_ack(*state, job_id, "vod"));
}

// The body takes about 6 s (199 gaps of 30 ms), so once the first bytes are counted there is ample
// time to cancel in the middle.
TEST_F(WarmupJobs, CancelMidBodyRemovesTheFolderAndSaysNothing) {
    Origin slow({{"/list", trickle(std::string(200'000, 'x'), 200, 30ms)}});
    auto started = start("pl-1", false, {kind("vod", {step("streams", true, {candidate(slow.url("/list"), 0)})})});
    const std::string job_id(started.at("jobId").as_string());
    ASSERT_TRUE(wait_until([&] { return kind_status(0).at("bytes").as_uint64() > 0; }));
    EXPECT_EQ(kind_status(0).at("state"), "downloading");
    EXPECT_EQ(error_of(warmup::warmup_read_staged(*state, job_id, "vod", "streams")), "NOT_FOUND:step");
    // An id that is not the current job's is rejected and leaves the running job alone.
    EXPECT_EQ(error_of(warmup::warmup_cancel(*state, std::string("another"))), "NOT_FOUND:job");
    ASSERT_TRUE(warmup::warmup_cancel(*state, job_id));
    ASSERT_TRUE(wait_until([&] { return job_state() == "cancelled"; }, 5s));
    // Checked without waiting: the folder has to be gone by the time the state reads "cancelled".
    EXPECT_FALSE(fs::exists(root() / job_id));
    // Cancelling changes the job's state only; the kind keeps the state it had when the job
    // stopped.
    EXPECT_EQ(kind_status(0).at("state"), "downloading");
    // Gives a late event time to arrive, so that the empty lists below mean something.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(recorder.named("qz:warmup-kind-done").empty());
    EXPECT_TRUE(recorder.named("qz:warmup-kind-error").empty());
    EXPECT_TRUE(recorder.named("qz:warmup-done").empty());
}

// Follows four starts to pin down when a job is joined, when it is replaced and which folders each
// start removes.
TEST_F(WarmupJobs, JoinsTheRunningJobOfAPlaylistUnlessForcedAndSweepsOldFolders) {
    Origin slow({{"/list", trickle(std::string(100'000, 'x'), 100, 30ms)}, {"/quick", fixed(http::status::ok, "q")}});
    // Has to be in place before the first start, since that start does the sweeping. Only folders
    // are swept then; the plain file beside it must survive.
    fs::create_directories(root() / "left-by-an-old-run");
    fs::create_directories(root());
    std::ofstream(root() / "plain-file") << "stays";
    auto slow_kinds = json::array{kind("vod", {step("streams", true, {candidate(slow.url("/list"), 0)})})};
    auto quick_kinds = json::array{kind("live", {step("s", false, {candidate(slow.url("/quick"), 0)})})};

    auto first = start("pl-1", false, slow_kinds);
    const std::string id1(first.at("jobId").as_string());
    EXPECT_FALSE(fs::exists(root() / "left-by-an-old-run"));
    EXPECT_TRUE(fs::exists(root() / "plain-file"));

    auto joined = start("pl-1", false, quick_kinds);
    EXPECT_EQ(joined.at("joined"), true);
    EXPECT_EQ(joined.at("jobId"), json::value(id1));
    EXPECT_EQ(joined.at("status").at("kinds").at(0).at("kind"), "vod");  // the spec's kinds are ignored

    // Force replaces the job even though it is still downloading. From here status() describes the
    // new job, and the old id is no longer known to the commands.
    auto forced = start("pl-1", true, quick_kinds);
    const std::string id2(forced.at("jobId").as_string());
    EXPECT_EQ(forced.at("joined"), false);
    EXPECT_NE(id2, id1);
    ASSERT_TRUE(wait_until([&] { return job_state() == "done"; }));
    // The replaced job noticed its cancel flag and removed its own folder.
    ASSERT_TRUE(wait_until([&] { return !fs::exists(root() / id1); }, 5s));
    EXPECT_EQ(error_of(warmup::warmup_read_staged(*state, id1, "vod", "streams")), "NOT_FOUND:job");

    // A finished job is not joined; the job just replaced keeps its folder through the next start,
    // and loses it at the one after.
    auto third = start("pl-1", false, quick_kinds);
    const std::string id3(third.at("jobId").as_string());
    EXPECT_EQ(third.at("joined"), false);
    EXPECT_TRUE(fs::exists(root() / id2 / "live-s.dat"));
    ASSERT_TRUE(wait_until([&] { return job_state() == "done"; }));
    // The playlist makes no difference to the sweep: id2 is now two jobs back and goes, id3 was
    // just replaced and stays.
    auto fourth = start("pl-2", false, quick_kinds);
    EXPECT_FALSE(fs::exists(root() / id2));
    EXPECT_TRUE(fs::exists(root() / id3));
    EXPECT_TRUE(fs::exists(root() / "plain-file"));
    // Lets the last job finish first, so nothing is writing while the whole staging folder is
    // removed.
    ASSERT_TRUE(wait_until([&] { return job_state() == "done"; }));

    // The next start of the program sweeps everything, unacknowledged files included.
    warmup::sweep_stale_staging();
    EXPECT_FALSE(fs::exists(root()));
    warmup::sweep_stale_staging();  // nothing there: no failure
}

// Each case is its own kind within one job, so a failure in one does not keep the others from
// running.
TEST_F(WarmupJobs, RedirectLimitsAndUpstreamFailures) {
    std::unique_ptr<Origin> o;
    auto chain = [&](int n) -> Origin::Fn {
        return [&o, n](Exchange& ex) -> asio::awaitable<Answer> {
            // The path holds the number of redirects still to come: /chain/2 leads to /chain/1,
            // then to /chain/0, which answers with the text.
            int left = std::stoi(ex.params.at("n"));
            if (left == 0) co_return Origin::text(http::status::ok, "arrived");
            co_return Origin::redirect(302, o->url("/chain/" + std::to_string(left - 1)));
        };
    };
    o = std::make_unique<Origin>(std::vector<std::pair<std::string, Origin::Fn>>{
        {"/chain/{n}", chain(0)},
        {"/no-location", fixed(http::status::found, "")},
        {"/missing", fixed(http::status::not_found, "nope")},
        {"/empty", fixed(http::status::ok, "")},
        {"/to-file", redirect_to("file:///etc/hostname")},
        {"/to-ftp", redirect_to("ftp://127.0.0.1/list")},
    });
    // An error of "OTHER:*" stands for any OTHER error that does not mention the upstream, that
    // is, an address refused before any answer came from it.
    struct Case {
        std::string path;
        std::string error;  // empty: the step succeeds
    };
    const std::vector<Case> cases = {
        {"/chain/5", ""},
        {"/chain/6", "OTHER:upstream status 302"},
        {"/no-location", "OTHER:upstream status 302"},
        {"/missing", "OTHER:upstream status 404"},
        {"/empty", "OTHER:upstream sent no data"},
        {"/to-file", "OTHER:*"},
        {"/to-ftp", "OTHER:*"},
        {"file:///etc/hostname", "OTHER:*"},  // a candidate that is no http(s) address at all
    };
    json::array kinds;
    // The kind name is the same each time, so the step number keeps the files apart. The space in
    // "case 0" turns into a dash in the file name, live-case-0.dat. Paths with a leading slash are
    // resolved against the origin, the rest are used as they stand.
    for (std::size_t i = 0; i < cases.size(); ++i)
        kinds.push_back(kind("live", {step("case " + std::to_string(i), false,
                                           {candidate(cases[i].path[0] == '/' ? o->url(cases[i].path) : cases[i].path, 0)})}));
    auto started = start("pl-1", false, kinds);
    const std::string job_id(started.at("jobId").as_string());
    ASSERT_TRUE(wait_until([&] { return job_state() == "done"; }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        auto k = kind_status(i);
        auto file = root() / job_id / ("live-case-" + std::to_string(i) + ".dat");
        if (cases[i].error.empty()) {
            EXPECT_EQ(k.at("state"), "done");
            EXPECT_EQ(read_file(file), "arrived");
        } else if (cases[i].error == "OTHER:*") {
            EXPECT_EQ(k.at("state"), "error");
            std::string e(k.at("error").as_string());
            EXPECT_EQ(e.rfind("OTHER:", 0), 0u) << e;
            EXPECT_EQ(e.find("upstream"), std::string::npos) << e;
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(k.at("error"), json::value(cases[i].error));
            EXPECT_FALSE(fs::exists(file));
        }
    }
    // Six hops of the long chain were asked for, not seven.
    int chain_requests = 0;
    for (const auto& s : o->seen()) chain_requests += s.target.rfind("/chain/", 0) == 0;
    // /chain/5 takes five redirects and the final answer, six requests. /chain/6 also stops after
    // six, at /chain/1, whose 302 becomes the error because a sixth redirect is not followed.
    EXPECT_EQ(chain_requests, 6 + 6);
}

// Shrinks the caps to 1 MiB for playlists and 2 MiB for other lists, then tries bodies exactly at
// a cap and one byte above it.
TEST_F(WarmupJobs, StagedStepsStopAtTheirSizeCapCountedAfterDecoding) {
    const auto saved = warmup::staged_limits();
    warmup::staged_limits() = {.playlist = 1u << 20, .other = 2u << 20};
    // The limits are shared by later tests, so they are put back by a destructor, which also runs
    // when an ASSERT leaves the test early.
    struct Restore {
        warmup::StagedLimits saved;
        ~Restore() { warmup::staged_limits() = saved; }
    } restore{saved};

    const std::string mib(1u << 20, '#');
    // The 8 MiB of newlines compress to far less than 1 MiB, so only a count taken after decoding
    // can stop them. A body of exactly 1 MiB fits and one more character does not; the cap itself
    // is still allowed.
    Origin o({
        {"/bomb.m3u", fixed(http::status::ok, gzip(std::string(8u << 20, '\n')), {{"Content-Encoding", "gzip"}})},
        {"/long.m3u", fixed(http::status::ok, mib + "#")},
        {"/fits.m3u", fixed(http::status::ok, mib)},
        {"/list.json", trickle(mib + mib, 4, 1ms)},  // a list may be longer than a playlist
        {"/big.json", fixed(http::status::ok, mib + mib + " ")},
    });
    struct Case {
        std::string kind, step, path, error;  // empty error: the step succeeds
    };
    // One job per group: a kind's files are named by kind and step.
    const std::vector<std::vector<Case>> jobs = {
        {{"live", "playlist", "/bomb.m3u", "OTHER:the playlist is larger than 1 MiB"},
         {"vod", "playlist", "/long.m3u", "OTHER:the playlist is larger than 1 MiB"},
         {"series", "playlist", "/fits.m3u", ""}},
        {{"live", "streams", "/list.json", ""}, {"vod", "streams", "/big.json", "OTHER:the list is larger than 2 MiB"}},
    };
    // Each group is a separate job and is waited for before the next one starts. The job reaches
    // "done" even when some of its kinds fail.
    for (const auto& cases : jobs) {
        json::array kinds;
        for (const auto& c : cases) kinds.push_back(kind(c.kind, {step(c.step, false, {candidate(o.url(c.path), 0)})}));
        auto started = start("pl-1", true, kinds);
        const std::string job_id(started.at("jobId").as_string());
        ASSERT_TRUE(wait_until([&] { return job_state() == "done"; }));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].path);
            auto k = kind_status(i);
            if (cases[i].error.empty()) {
                EXPECT_EQ(k.at("state"), "done");
            } else {
                EXPECT_EQ(k.at("error"), json::value(cases[i].error));
                EXPECT_FALSE(fs::exists(root() / job_id / (cases[i].kind + "-" + cases[i].step + ".dat")));
            }
        }
    }
}

// An attempt uses the same candidate position in each step, so the step with the fewest candidates
// limits the number of attempts.
TEST_F(WarmupJobs, AttemptsEndWhenAStepRunsOutOfCandidates) {
    // Steps with 3, 2 and 3 candidates: attempt 0 fails its first step, attempt 1 its second, and
    // attempt 2 has no second candidate, so the kind fails with attempt 1's failure.
    Origin o({
        {"/bad", fixed(http::status::not_found, "")},
        {"/broken", fixed(http::status::internal_server_error, "")},
        {"/ok/{name}", fixed(http::status::ok, "fine")},
    });
    auto started = start("pl-1", false,
                         {kind("series", {step("one", false, {candidate(o.url("/bad"), 0), candidate(o.url("/ok/1"), 1),
                                                              candidate(o.url("/ok/2"), 2)}),
                                          step("two", false, {candidate(o.url("/ok/3"), 0), candidate(o.url("/broken"), 1)}),
                                          step("three", false, {candidate(o.url("/ok/4"), 0), candidate(o.url("/ok/5"), 1),
                                                                candidate(o.url("/ok/6"), 2)})})});
    const std::string job_id(started.at("jobId").as_string());
    ASSERT_TRUE(wait_until([&] { return job_state() == "done"; }));
    auto k = kind_status(0);
    EXPECT_EQ(k.at("state"), "error");
    // The reported error is the last real download failure, 500 from /broken; running out of
    // candidates does not replace it.
    EXPECT_EQ(k.at("error"), "OTHER:upstream status 500");
    // A failed kind lists no staged files, even though one is still on disk.
    EXPECT_TRUE(k.at("stagedFiles").as_array().empty());
    // Attempt 2's first file stays behind in the folder.
    EXPECT_EQ(read_file(root() / job_id / "series-one.dat"), "fine");
    std::vector<std::string> asked;
    for (const auto& s : o.seen()) asked.push_back(s.target);
    // The exact order shows that attempts run one after another, and that step three was never
    // reached.
    EXPECT_EQ(asked, (std::vector<std::string>{"/bad", "/ok/1", "/broken", "/ok/2"}));
}

// Without a job, a cancel that names no id succeeds, while commands that name one report the job
// as not found.
TEST_F(WarmupJobs, CommandsAnswerWithoutOrAroundAJob) {
    EXPECT_TRUE(status().is_null());
    EXPECT_TRUE(warmup::warmup_cancel(*state, std::nullopt));
    EXPECT_EQ(error_of(warmup::warmup_cancel(*state, std::string("x"))), "NOT_FOUND:job");
    EXPECT_EQ(error_of(warmup::warmup_ack(*state, "x", "vod")), "NOT_FOUND:job");
    EXPECT_EQ(error_of(warmup::warmup_read_staged(*state, "x", "vod", "s")), "NOT_FOUND:job");

    // No kinds: the job is done at once.
    auto empty = start("pl-0", false, {});
    EXPECT_TRUE(empty.at("status").at("kinds").as_array().empty());
    ASSERT_TRUE(wait_until([&] { return job_state() == "done"; }));
    ASSERT_EQ(recorder.named("qz:warmup-done").size(), 1u);
    EXPECT_EQ(json::serialize(recorder.named("qz:warmup-done")[0].payload),
              json::serialize(json::object{{"jobId", empty.at("jobId")}, {"playlistId", "pl-0"}}));

    // The byte 0xE9 is é in Latin-1, but in UTF-8 it opens a longer sequence that is missing here.
    // The download succeeds because bytes are staged as they come; reading them back as a JSON
    // string is what fails.
    Origin o({{"/latin1", fixed(http::status::ok, "caf\xe9")}});
    auto started = start("pl-1", false, {kind("vod", {step("s", false, {candidate(o.url("/latin1"), 3)})})});
    const std::string id(started.at("jobId").as_string());
    ASSERT_TRUE(wait_until([&] { return job_state() == "done"; }));
    auto bad = warmup::warmup_read_staged(*state, id, "vod", "s");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("OTHER:", 0), 0u);
    // The lookup goes from job to kind to step, and the error names the first level that has no
    // match. Step names are case-sensitive, so "S" does not find "s".
    EXPECT_EQ(error_of(warmup::warmup_read_staged(*state, id, "live", "s")), "NOT_FOUND:kind");
    EXPECT_EQ(error_of(warmup::warmup_read_staged(*state, id, "vod", "S")), "NOT_FOUND:step");
    EXPECT_EQ(error_of(warmup::warmup_ack(*state, id, "series")), "NOT_FOUND:kind");
    // Cancelling a finished job changes nothing.
    EXPECT_TRUE(warmup::warmup_cancel(*state, std::nullopt));
    EXPECT_EQ(job_state(), "done");
}

// The server holds its answer back for 600 ms. If zero meant no limit, the step would succeed with
// "late"; an error shows that a limit ran out first.
TEST_F(WarmupJobs, ATimeLimitOfZeroIsTheShortestLimitNotNone) {
    auto slow_head = [](Exchange&) -> asio::awaitable<Answer> {
        asio::steady_timer t(co_await asio::this_coro::executor, 600ms);
        co_await t.async_wait(asio::use_awaitable);
        co_return Origin::text(http::status::ok, "late");
    };
    Origin o({{"/late", slow_head}});
    start("pl-1", false, {kind("live", {step("s", false, {candidate(o.url("/late"), 0)})})}, 0);
    ASSERT_TRUE(wait_until([&] { return job_state() == "done"; }));
    EXPECT_EQ(kind_status(0).at("state"), "error");
}

}  // namespace
