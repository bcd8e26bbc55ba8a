#pragma once
// The OS credential store as the device key needs it: open an entry, store a binary secret, read it
// back telling a missing entry apart from other failures.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace vault {

struct SecretMissing {};
struct SecretFailure {
    std::string text;
};
using SecretRead = std::variant<std::vector<std::uint8_t>, SecretMissing, SecretFailure>;

class SecretEntry {
public:
    virtual ~SecretEntry() = default;
    virtual core::Status store(std::span<const std::uint8_t> secret) = 0;
    virtual SecretRead read() = 0;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Fails when the store cannot be reached at all (no session bus, no Secret Service).
    virtual core::Result<std::unique_ptr<SecretEntry>> open(const std::string& service, const std::string& user) = 0;
};

// The freedesktop Secret Service through libsecret.
std::shared_ptr<SecretStore> secret_service_store();

}  // namespace vault
