#pragma once
// What the opener may open: web addresses, and two directories of the application.

#include <filesystem>
#include <string_view>
#include <vector>

namespace shell::plugins::opener_scope {

enum class Url { web, store_link, refused };

// http and https addresses with a host are "web"; "ms-windows-store:" links are in the scope but
// have no handler on this platform.
Url classify_url(std::string_view url);

// Whether `path` names one of `dirs` itself, both compared after resolving symbolic links, "." and
// ".." (a path that does not exist is compared as far as it resolves).
bool path_allowed(const std::filesystem::path& path, const std::vector<std::filesystem::path>& dirs);

}  // namespace shell::plugins::opener_scope
