#pragma once
// A film origin for the pass-through proxy's tests and benchmark: a real HTTP/1.1 server on
// 127.0.0.1 (random port) with its own threads, independent of the runtime under test.
//
// Serves one file (bytes in memory or a file on disk) at every path, with Range support
// ("bytes=a-b", "bytes=a-"; 206 with content-range, 416 when unsatisfiable), keep-alive and
// content-length. Every request is logged with its method, target and headers, and whether its
// body was sent completely. Knobs: ignore Range (always 200), extra headers, hold requests whose
// Range matches until released, cut the body after some bytes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_origin {

struct Seen {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool completed = false;  // the whole answer was written
    bool aborted = false;    // the client went away before that

    std::optional<std::string> header(std::string_view name) const;
};

struct Options {
    bool ignore_range = false;
    std::vector<std::pair<std::string, std::string>> extra_headers{};
    std::string content_type = "video/x-matroska";
    // Requests whose Range header equals this wait until release() before answering.
    std::optional<std::string> hold_range{};
    // Bodies end (connection closed) after this many bytes.
    std::optional<std::uint64_t> cut_after{};
    std::size_t write_chunk = 64 * 1024;
};

class Origin {
public:
    // Serves `bytes`.
    Origin(std::shared_ptr<const std::string> bytes, Options options = {});
    // Serves a file on disk (read as it is sent).
    Origin(const std::filesystem::path& file, Options options = {});
    ~Origin();
    Origin(const Origin&) = delete;
    Origin& operator=(const Origin&) = delete;

    std::uint16_t port() const;
    std::string url(std::string_view path = "/film.mkv") const;
    std::vector<Seen> seen() const;
    // Requests whose head was parsed (also those still held or streaming).
    std::size_t request_count() const;
    void release();
    void set_options(Options options);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace test_origin
