// Segmented downloads of the local operator portal's HLS (made by ffmpeg: MPEG-TS, fMP4 and
// AES-128 families with 1080/720/360 video, two audio and two subtitle renditions) under signed
// https grants; then the stored title is read back by a real ffmpeg through the playback server,
// and its decoded frames are compared with the source's.
//
// Needs node and ffmpeg. The portal keeps its media in the user's cache; a cold first run makes
// it with ffmpeg, which takes a while: labelled slow.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <fmt/format.h>

#include <cstdio>

#include "core/http_client.hpp"
#include "harness.hpp"
#include "vault/commands.hpp"
#include "vault/device_key.hpp"
#include "vault/index.hpp"
#include "vault/jobs.hpp"

extern char** environ;

namespace vault {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

struct Ran {
    int status = -1;
    std::string out;
};

// Runs a program (no shell) and collects its standard output; standard error is dropped.
Ran run_program(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    Ran r;
    if (rc != 0) {
        ::close(fds[0]);
        return r;
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The decoded frames of one stream of an HLS address, as frame checksums (comment lines left out).
std::string frames(const std::string& url, const char* map) {
    auto r = run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-map", map, "-f", "framemd5", "-"});
    EXPECT_EQ(r.status, 0) << url;
    std::string out;
    std::size_t at = 0;
    while (at < r.out.size()) {
        auto end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        if (r.out[at] != '#') out.append(r.out, at, end - at + 1);
        at = end + 1;
    }
    return out;
}

// The portal as a child process: started with a free port, stopped by its PID and reaped.
class Portal {
public:
    Portal() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"node", PLIM_SOURCE_DIR "/tools/portal/server.js", "--port", "0", "--https-port", "0",
                                         "--size", "small", "--seed", "hls", "--prepare-media"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        out_ = ::fdopen(fds[0], "r");
        char* line = nullptr;
        std::size_t cap = 0;
        if (::getline(&line, &cap, out_) > 0) {
            json::error_code ec;
            auto v = json::parse(line, ec);
            if (!ec && v.is_object()) info = v.as_object();
        }
        std::free(line);
    }
    ~Portal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_) std::fclose(out_);
    }
    std::string str(const char* key) const {
        auto* v = info.if_contains(key);
        return v && v->is_string() ? std::string(v->as_string()) : std::string();
    }
    json::object info;

private:
    pid_t pid_ = 0;
    FILE* out_ = nullptr;
};

// A JSON request to the portal (plain http) with the shared client.
json::value call(const std::string& url, const json::object& body, std::optional<std::string> bearer = std::nullopt) {
    core::http::Request req;
    req.method = "POST";
    req.url = url;
    req.body = json::serialize(body);
    req.headers.push_back({"Content-Type", "application/json"});
    if (bearer) req.authorization = "Bearer " + *bearer;
    auto t = core::http::Client::shared().start(std::move(req));
    auto read = [](std::shared_ptr<core::http::Transfer> t) -> boost::asio::awaitable<std::string> {
        std::string text;
        auto head = co_await t->head();
        if (!head) co_return text;
        for (;;) {
            auto block = co_await t->next();
            if (!block || !*block) break;
            text.append((*block)->data(), (*block)->size());
        }
        co_return text;
    };
    json::error_code ec;
    auto v = json::parse(test::on_runtime(read(t)), ec);
    return ec ? json::value() : v;
}

class HlsPortal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::without_session_bus();
        home = new test::DataHome();
        device_keys().forget();
        portal = new Portal();
        // The download client trusts the portal's test CA (read when the client is first built).
        if (!portal->str("caCert").empty()) ::setenv("PLIM_TV_TEST_CA", portal->str("caCert").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete portal;
        device_keys().forget();
        delete home;
    }
    static inline test::DataHome* home = nullptr;
    static inline Portal* portal = nullptr;
    test::EventLog events;
};

TEST_F(HlsPortal, EveryFamilyIsStoredAndPlaysBackFrameForFrame) {
    const std::string http = portal->str("http");
    ASSERT_FALSE(http.empty()) << "the portal did not start (node and ffmpeg are needed)";
    const std::string code = portal->str("demoCode");
    auto login = call(http + "/api/auth/client/login", {{"username", code}, {"password", code}});
    ASSERT_TRUE(login.is_object()) << "sign-in failed";
    const std::string access(login.at("data").at("accessToken").as_string());

    // Film ids pick the family: id % 3 gives ts, fmp4, aes.
    for (int id : {100002, 100003, 100001}) {
        SCOPED_TRACE(id);
        auto play = call(http + "/api/app/play", {{"kind", "movie"}, {"id", id}, {"purpose", "download"}}, access);
        ASSERT_TRUE(play.is_object());
        const std::string url(play.at("data").at("url").as_string());
        const std::string dl = fmt::format("vod-{}", id);
        auto r = test::on_runtime(vault_start(StartSpec{dl, url, std::string("PortalTest/1"), std::nullopt}));
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(events.wait_end(dl, 60s));
        ASSERT_EQ(events.states(dl).back(), "done") << url;

        auto idx = read_index(home->vault() / (dl + ".idx"), *device_key());
        ASSERT_TRUE(idx);
        for (const char* name : {"master.m3u8", "v/index.m3u8", "a0/index.m3u8", "a1/index.m3u8", "s0/index.m3u8", "s1/index.m3u8"})
            EXPECT_TRUE(idx->entries.contains(name)) << name;

        auto handle = test::on_runtime(vault_play(dl, "mp4"));
        ASSERT_TRUE(handle) << handle.error();
        const std::string local(handle->as_object().at("url").as_string());
        const std::string local_base = local.substr(0, local.size() - std::string("master.m3u8").size());
        // The source's 720-line variant and English audio, beside the stored copies.
        const auto q = url.find('?');
        const std::string source_base = url.substr(0, url.rfind('/', q) + 1), token = url.substr(q);
        const std::string video = frames(local_base + "v/index.m3u8", "0:v");
        EXPECT_GE(std::count(video.begin(), video.end(), '\n'), 12 * 25) << "twelve seconds at 25 frames";
        EXPECT_EQ(video, frames(source_base + "v720/index.m3u8" + token, "0:v"));
        const std::string audio = frames(local_base + "a0/index.m3u8", "0:a");
        EXPECT_GE(std::count(audio.begin(), audio.end(), '\n'), 12 * 40);
        EXPECT_EQ(audio, frames(source_base + "audio_en/index.m3u8" + token, "0:a"));
        // The stored master opens whole: one video, two audio tracks.
        auto all = run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", local, "-map", "0:v", "-map", "0:a", "-f", "null", "-"});
        EXPECT_EQ(all.status, 0);
        auto probe = run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,height", "-of", "csv=p=0", local});
        EXPECT_NE(probe.out.find("video,720"), std::string::npos) << probe.out;
        EXPECT_EQ(probe.out.find("1080"), std::string::npos) << probe.out;
    }
}

}  // namespace
}  // namespace vault
