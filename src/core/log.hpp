#pragma once
// The one logging facade of the native core.
//
// Records below Info are dropped. Each kept record is written to standard output, to the default
// file "<product>.log" and to the dated file "app-<start date>.log" in the log directory, as
//   [2026-12-14][20:40:43][plim_tv::vault][INFO] [vault] message
// (UTC time stamp, target, level). Every message first goes through the one redactor
// (core/redact.hpp), then control characters are escaped (a message is one line, whatever it
// carries) and it is cut to `max_message_bytes`. The files are the user's alone (0600, in a 0700
// folder). A file that would pass the size limit is renamed
// "<stem>_<UTC yyyy-mm-dd_HH-MM-SS>.log" and begun anew; renamed files are kept.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace core::log {

enum class Level { trace, debug, info, warn, error };

struct Config {
    std::filesystem::path dir;         // the application's log directory
    std::string product_name;          // default file name without ".log"
    std::string dated_name;            // e.g. "app-2026-12-14"
    std::uint64_t max_bytes = 50'000'000;
    bool to_stdout = true;
};

// Starts writing to the files; before this, records go to standard output only.
void init(const Config& cfg);
// Stops writing to files (tests).
void shutdown();

inline constexpr std::size_t max_message_bytes = 64 * 1024;

void write(Level level, std::string_view target, std::string_view message);
// What a message becomes in a line: redacted, controls escaped, cut.
std::string safe_message(std::string_view message);
std::string_view level_name(Level level);
// "[yyyy-mm-dd][HH:MM:SS]" in UTC for the given time.
std::string stamp(std::chrono::system_clock::time_point t);
// The line a record becomes in every output, without the newline.
std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                        std::string_view message);

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace core::log
