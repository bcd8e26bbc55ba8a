#pragma once
// Where the vault lives: "vault" in the application-data directory, and the files of a download.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace vault {

// 1 to 64 bytes of ASCII letters, digits, '-' and '_'.
bool is_valid_id(std::string_view id);

// The vault directory, created with its parents on every lookup.
core::Result<std::filesystem::path> vault_dir();
// "<vault>/<id>.plim"; "invalid download id" before anything is touched.
core::Result<std::filesystem::path> container_path(std::string_view id);

inline constexpr std::string_view key_file_name = "device.key";
inline constexpr std::string_view in_store_marker_name = "device.key.in-store";
inline constexpr std::string_view damaged_key_name = "device.key.damaged";
inline constexpr std::string_view activity_marker_name = "downloading";

}  // namespace vault
