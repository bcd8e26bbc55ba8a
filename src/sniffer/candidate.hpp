#pragma once
// The candidates a sniffer report carries, read from the page's JSON text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace sniffer {

struct SniffedCandidate {
    std::string url;
    std::optional<std::string> user_agent;  // "userAgent"
    std::optional<std::string> referer;
};

// Reads a JSON array of candidates with nothing but white space after it. A candidate is an
// object {url, userAgent?, referer?} (other keys ignored, a known key twice refused) or an array
// [url, userAgent?, referer?]. The error is the reader's message.
core::Result<std::vector<SniffedCandidate>> read_candidates(std::string_view json_text);

}  // namespace sniffer
