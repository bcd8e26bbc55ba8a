#pragma once
// The encrypted index of a segmented download, beside its container ("<id>.idx"): a 12-byte
// nonce, then the compact JSON of the index sealed under the device key. Replaced atomically.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "vault/crypto.hpp"

namespace vault {

struct HlsIndex {
    // entry name → [offset, length] in the container's plaintext, ordered by byte order.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> entries;
    std::uint64_t estimate = 0;
    bool complete = false;
    std::string package;

    bool operator==(const HlsIndex&) const = default;
};

// Keys in the order entries, estimate, complete, package; no white space.
std::string index_json(const HlsIndex& index);
// The reader of the index text: "missing field `x`", "duplicate field `x`", or the JSON error.
core::Result<HlsIndex> parse_index_json(std::string_view text);

core::Status write_index(const std::filesystem::path& path, const Key& device_key, const HlsIndex& index);
// The same with the text of index_json made beforehand.
core::Status write_index_text(const std::filesystem::path& path, const Key& device_key, std::string_view text);
// Nothing for a missing, short, damaged, foreign or unreadable index.
std::optional<HlsIndex> read_index(const std::filesystem::path& path, const Key& device_key);

// The largest offset + length over the entries; 0 without entries.
std::uint64_t stored_len(const HlsIndex& index);

struct PlannedFile {
    std::string entry;
    std::string url;
};
// FNV-1a 64 over the URL path of each planned file followed by a line feed, as 16 hex digits.
std::string package_id(const std::vector<PlannedFile>& files);

}  // namespace vault
