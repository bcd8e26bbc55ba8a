#pragma once
#include <map>
#include <mutex>
#include <vector>

#include "vault/crypto.hpp"

namespace vault::test {

// Records every seal and fails on a (content key, chunk) pair sealed over two different plaintexts.
class SealLedger {
public:
    SealLedger() {
        set_seal_observer([this](const Key& key, std::uint64_t n, std::span<const std::uint8_t> plain) {
            std::lock_guard lock(mu_);
            ++seals_;
            auto [it, fresh] = seen_.try_emplace({key, n}, plain.begin(), plain.end());
            if (!fresh && !std::equal(it->second.begin(), it->second.end(), plain.begin(), plain.end())) ++reused_;
        });
    }
    ~SealLedger() { set_seal_observer(nullptr); }
    int reused() {
        std::lock_guard lock(mu_);
        return reused_;
    }
    int seals() {
        std::lock_guard lock(mu_);
        return seals_;
    }

private:
    std::mutex mu_;
    std::map<std::pair<Key, std::uint64_t>, std::vector<std::uint8_t>> seen_;
    int reused_ = 0;
    int seals_ = 0;
};

}  // namespace vault::test
