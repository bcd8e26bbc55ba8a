#pragma once
// The device key: 32 random bytes per vault that wrap the content keys and seal the download
// indexes. It lives in the OS credential store (service "tv.plim.desktop.vault", user = the vault
// directory's path); where the store cannot take it, in the file "device.key" (mode 0600). The
// marker "device.key.in-store" records that the key was moved into the store: from then on only
// the store is read and no new key is ever made.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/result.hpp"
#include "vault/crypto.hpp"
#include "vault/secret_store.hpp"

namespace vault {

inline constexpr std::string_view log_target = "plim_tv::vault";

// The key file's 32 bytes, or a new key written there (a file of another length is set aside as
// "device.key.damaged"). The file is never read or created through a link.
core::Result<Key> load_or_create_key(const std::filesystem::path& key_file);

// found (32 bytes) / SecretMissing / SecretFailure ("the stored key is damaged" for another length).
std::variant<Key, SecretMissing, SecretFailure> device_key_from_store(SecretEntry& entry);

// The credential store's user name for a vault directory: its path, invalid UTF-8 replaced.
std::string store_user_name(const std::filesystem::path& dir);
std::string store_service_name();

// The process-wide cache around the lookup; the first success is kept until the process ends.
class DeviceKeys {
public:
    explicit DeviceKeys(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}
    // Holds the cache lock for the whole lookup: concurrent callers wait for the first one.
    core::Result<Key> get(const std::function<core::Result<std::filesystem::path>()>& vault_dir);
    // Forgets the cached key (tests that switch vault directories).
    void forget();

private:
    core::Result<Key> lookup(const std::filesystem::path& vault_dir);

    std::mutex mu_;
    std::optional<Key> cached_;
    std::shared_ptr<SecretStore> store_;
};

DeviceKeys& device_keys();
// The device key of the vault directory (created if missing).
core::Result<Key> device_key();

}  // namespace vault
