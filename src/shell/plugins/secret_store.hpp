#pragma once
// The account's secrets in the desktop's Secret Service (freedesktop, over D-Bus), one item per
// key, all under one service attribute. There is no other place they go: when the service cannot
// be reached every call fails, nothing is written elsewhere.
//
// Every call blocks on the bus (and may wait for the user to unlock the keyring): run it on the
// blocking pool. Thread-safe.

#include <map>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace shell::plugins {

class SecretStore {
public:
    // `service` tells our items from everyone else's ("tv.plim.desktop.account").
    explicit SecretStore(std::string service) : service_(std::move(service)) {}

    core::Result<std::map<std::string, std::string>> load_all();
    core::Status set(std::string_view key, std::string_view value);
    core::Status remove(std::string_view key);
    core::Status clear();

private:
    std::string service_;
};

}  // namespace shell::plugins
