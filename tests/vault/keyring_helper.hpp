#pragma once
#include <string>

namespace vault::test {
// Deletes every Secret Service item with these "service" and "username" attributes.
bool clear_secret(const std::string& service, const std::string& user);
}  // namespace vault::test
