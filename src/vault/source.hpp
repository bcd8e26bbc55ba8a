#pragma once
// What the download task reads from a source's answers: playlist detection, the source
// fingerprint, connection limits, and how a failure is classified for the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "vault/failure.hpp"

namespace vault {

inline constexpr std::string_view disk_full = "DISK_FULL";
inline constexpr std::string_view playlist_not_a_file = "PLAYLIST_NOT_A_FILE";

// The parts of a response head the rules look at.
struct ResponseInfo {
    long status = 0;
    std::string final_url;
    std::optional<std::string> content_type;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    std::optional<std::string> content_range;
    std::optional<std::uint64_t> content_length;
};

// Visible ASCII and tabs only (a header value the rules may read as text).
bool is_visible_text(std::string_view value);

bool is_playlist(const ResponseInfo& response);
bool looks_like_playlist_url(std::string_view url);
// "{etag}|{last-modified}|{full size}", each part empty when unknown.
std::string source_fingerprint(const ResponseInfo& response);
// Parts that are both non-empty must agree.
bool same_source(std::string_view a, std::string_view b);
// "DISK_FULL" when the free bytes are known and smaller than the need.
core::Status check_space(std::optional<std::uint64_t> free_bytes, std::uint64_t needed);
bool is_connection_limit(long status, std::string_view body);
// "disk", "network", "unavailable" or "other".
std::string_view failure_reason(const Failure& failure);
// "{scheme}://{host}" of an address, or "?": the most of a source address a log line shows.
std::string url_host(std::string_view url);

}  // namespace vault
