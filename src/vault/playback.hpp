#pragma once
// The pieces of the local playback server that do not depend on the HTTP layer: byte ranges, media
// types, the page origins allowed to read cross-origin, the session table and the decrypting body.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/chunk.hpp"
#include "vault/crypto.hpp"
#include "vault/index.hpp"
#include "vault/io.hpp"

namespace vault {

inline constexpr std::uint64_t session_idle_limit_ms = 21'600'000;

// A single "bytes=start-[end]" range of a resource of `len` bytes, inclusive; nothing when it is
// malformed or not satisfiable (suffix ranges and lists are not served).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view value, std::uint64_t len);

std::string_view mime_for(std::string_view entry_name);

// The Origin value when it is one of the shell's own page origins, exactly as sent.
std::optional<std::string> allowed_origin(std::optional<std::string_view> origin);

// "stream.{ext}" for a single file: the extension as given when it is ASCII letters and digits,
// else "mp4"; "master.m3u8" for a segmented download.
std::string entry_name_for(bool segmented, std::string_view extension);

struct Session {
    std::filesystem::path path;
    std::shared_ptr<const HlsIndex> index;  // none for a single file
    std::uint64_t last_use = 0;
};

// token → session; the mutex is held only for one lookup, insertion or sweep.
class Sessions {
public:
    // Drops every session idle for more than the limit, then adds (or replaces) this one.
    void insert(const std::string& token, Session session, std::uint64_t now);
    // The session, its last use set to `now`; an expired one is removed and not answered.
    std::optional<Session> touch(const std::string& token, std::uint64_t now);
    std::size_t size();

private:
    std::mutex mu_;
    std::unordered_map<std::string, Session> map_;
};

// A lazy body over plaintext positions [first, last] of an open container: each step reads one
// chunk into a buffer of its own on the blocking pool, opens it in place and yields the part of it
// inside the range, without copying it. While one
// block is being sent, the next two chunks are already being opened, on pool threads of their own,
// and handed out in order. A step
// that cannot read or open its chunk, or that finds fewer bytes than the range promises, fails
// (throws) once the blocks before it are out, so that the server drops the connection instead of
// leaving the player waiting for the rest. Used from one strand.
class DecryptingStream {
public:
    DecryptingStream(io::File file, const Key& content_key, std::uint64_t first, std::uint64_t last);
    ~DecryptingStream();
    // The next block, a slice of its opened chunk; nothing once the range is sent.
    boost::asio::awaitable<std::optional<core::Chunk>> next();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vault
