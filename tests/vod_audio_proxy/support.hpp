#pragma once
// Test helpers for the remux proxy: a film made with the real ffmpeg, an origin route that serves
// byte ranges (and can require an Authorization), a player reading "/live", and an event recorder.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/events.hpp"
#include "core/http_client.hpp"
#include "core/test_util.hpp"
#include "vod_audio_proxy/converter_args.hpp"
#include "vod_audio_proxy/origin.hpp"

namespace remuxtest {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using core::loopback::Answer;
using core::loopback::Exchange;

inline std::filesystem::path dir() {
    static std::filesystem::path d = [] {
        auto p = std::filesystem::temp_directory_path() / ("plim-remux-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    static struct Cleanup {
        std::filesystem::path p;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
        }
    } cleanup{d};
    return d;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string shell_out(const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

// Media made with the real ffmpeg, kept between test programs (each test case runs in a process of
// its own) in a per-user cache named after the command that makes it; written under a temporary
// name and renamed, so a reader never sees half a file.
inline std::filesystem::path media(const std::string& name, const std::string& ffmpeg_args) {
    auto cache = std::filesystem::temp_directory_path() / ("plim-remux-media-" + std::to_string(::getuid()));
    std::filesystem::create_directories(cache);
    char key[32];
    std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(ffmpeg_args));
    auto out = cache / (name + "-" + key + ".mkv");
    if (std::filesystem::exists(out)) return out;
    auto tmp = cache / (name + "-" + key + "." + std::to_string(::getpid()) + ".tmp.mkv");
    std::string cmd = "ffmpeg -v error -y " + ffmpeg_args + " '" + tmp.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + cmd);
    std::filesystem::rename(tmp, out);
    return out;
}

// The film's layout: H.264 video with a key frame each second, audio track 0 AC-3 5.1, audio track
// 1 mono AAC.
inline std::string film_args(const std::string& video, int seconds) {
    return "-f lavfi -i '" + video + "' -f lavfi -i sine=frequency=440:sample_rate=48000 "
           "-f lavfi -i sine=frequency=660:sample_rate=44100 -t " + std::to_string(seconds) +
           " -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -g 25 -c:a:0 ac3 -ac:a:0 6 -c:a:1 aac -ac:a:1 1";
}

// 40 s of noisy video, about 48 MB: more than a player's queue and the socket buffers hold.
inline const std::filesystem::path& film_path() {
    static std::filesystem::path p = media("film", film_args("testsrc=size=320x240:rate=25,noise=alls=70:allf=t", 40));
    return p;
}

inline const std::string& film() {
    static std::string b = read_file(film_path());
    return b;
}

// One second whose remuxed output (about 40 KB) fits in a pipe: the converter is done before any
// player reads.
inline const std::filesystem::path& short_film_path() {
    static std::filesystem::path p = media("short", film_args("testsrc=size=160x120:rate=25", 1));
    return p;
}

inline const std::string& short_film() {
    static std::string b = read_file(short_film_path());
    return b;
}

// What ffmpeg itself makes of the film file with the proxy's arguments: the bytes a player must get.
inline std::string reference_output(std::uint32_t index, bool transcode, double start,
                                    const std::filesystem::path& file = film_path()) {
    std::string cmd = "ffmpeg";
    auto args = vod_audio_proxy::build_ffmpeg_args(file.string(), index, transcode, start);
    // A local file is read here: the protocol whitelist (which refuses files) changes no output byte.
    auto w = std::find(args.begin(), args.end(), "-protocol_whitelist");
    if (w != args.end()) args.erase(w, w + 2);
    for (auto& a : args) cmd += " '" + a + "'";
    return shell_out(cmd + " 2>/dev/null");
}

// Codec names, channel counts and the duration ffprobe finds in `bytes`.
inline std::string probe(const std::string& bytes) {
    auto p = dir() / ("probe-" + std::to_string(std::rand()) + ".ts");
    std::ofstream(p, std::ios::binary) << bytes;
    auto out = shell_out("ffprobe -v error -show_entries stream=codec_name,channels:format=duration -of compact '" + p.string() + "'");
    std::filesystem::remove(p);
    return out;
}

inline double duration_of(const std::string& probed) {
    auto at = probed.find("duration=");
    return at == std::string::npos ? -1 : std::atof(probed.c_str() + at + 9);
}

// Records "qz:vodaudio-error" events.
class Events {
public:
    Events() {
        core::events::set_sink([this](std::string name, boost::json::value payload) {
            std::lock_guard lk(mu_);
            EXPECT_EQ(name, "qz:vodaudio-error");
            seen_.push_back(payload.as_object());
            cv_.notify_all();
        });
    }
    ~Events() { core::events::set_sink({}); }
    std::optional<boost::json::object> wait(std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, limit, [&] { return !seen_.empty(); });
        if (seen_.empty()) return std::nullopt;
        return seen_.front();
    }
    std::vector<boost::json::object> all() {
        std::lock_guard lk(mu_);
        return seen_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<boost::json::object> seen_;
};

// Reads a "/live" answer in the background. A held player receives only what the HTTP client
// buffers, then stops reading until release().
class Player {
public:
    explicit Player(std::string url, bool held = false) : held_(held) {
        core::http::Request r;
        r.url = std::move(url);
        r.buffer_limit = 64 * 1024;
        transfer_ = core::http::Client::shared().start(r);
        thread_ = std::thread([this] {
            try {
                testutil::run([this]() -> asio::awaitable<void> {
                    auto h = co_await transfer_->head();
                    if (!h) {
                        ended_ = true;
                        co_return;
                    }
                    status_ = h->status;
                    for (;;) {
                        while (held_) {
                            asio::steady_timer t(co_await asio::this_coro::executor, 10ms);
                            co_await t.async_wait(asio::use_awaitable);
                        }
                        auto c = co_await transfer_->next();
                        if (!c || !*c) {
                            clean_end_ = c.has_value();
                            break;
                        }
                        std::lock_guard lk(mu_);
                        body_ += (*c)->view();
                    }
                    ended_ = true;
                }(), 120s);
            } catch (...) {
            }
        });
    }
    ~Player() {
        held_ = false;
        transfer_->cancel();
        thread_.join();
    }
    void release() { held_ = false; }
    void disconnect() { transfer_->cancel(); }
    std::size_t size() {
        std::lock_guard lk(mu_);
        return body_.size();
    }
    std::string body() {
        std::lock_guard lk(mu_);
        return body_;
    }
    long status() const { return status_; }
    bool ended() const { return ended_; }
    bool ended_cleanly() const { return ended_ && clean_end_; }
    bool wait_ended(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!ended_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        return ended_;
    }
    bool wait_status(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!status_ && !ended_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        return status_ != 0;
    }
    bool wait_bytes(std::size_t n, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (size() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        return size() >= n;
    }

private:
    std::atomic<bool> held_;
    std::shared_ptr<core::http::Transfer> transfer_;
    std::thread thread_;
    std::mutex mu_;
    std::string body_;
    std::atomic<long> status_{0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> clean_end_{false};
};

inline std::uint16_t port_of(const std::string& url) { return static_cast<std::uint16_t>(std::stoi(url.substr(17))); }

inline std::string get(std::uint16_t port, const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
    return testutil::raw_http(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
                                        "Connection: close\r\n\r\n");
}

// The header names of a raw answer, lower-cased, in order.
inline std::vector<std::string> header_names(const std::string& answer) {
    std::vector<std::string> names;
    std::size_t pos = answer.find("\r\n");
    while (pos != std::string::npos) {
        std::size_t end = answer.find("\r\n", pos + 2);
        if (end == std::string::npos || end == pos + 2) break;
        std::string line = answer.substr(pos + 2, end - pos - 2);
        std::string name = line.substr(0, line.find(':'));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(name);
        pos = end;
    }
    return names;
}

inline std::string body_of(const std::string& answer) {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

}  // namespace remuxtest
