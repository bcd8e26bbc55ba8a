#pragma once
// Choosing the converter a proxy runs: the custom path when it is valid and passes the proxy's
// probe, else the first candidate that passes; and the cache of choices per normalised custom path.
// What qualifies a converter (core/converter.hpp's probes) and what each proxy caches are the
// proxy's own.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace converter {

// What a probe keeps of a converter that qualifies (its version line, say), or why it does not.
using Probe = std::function<boost::asio::awaitable<core::Result<std::string>>(std::string path)>;

struct Choice {
    static constexpr std::size_t custom = static_cast<std::size_t>(-1);
    std::size_t candidate = custom;  // the index in the candidates, or `custom`
    std::string path;
    std::string probed;  // what the probe kept
};

struct Resolution {
    std::optional<Choice> choice;             // none: nothing qualified
    std::optional<std::string> custom_error;  // why the custom path was passed over (its check or its probe)
};

// `custom` is normalised already; a custom path that its check refuses is not probed
// (external_player::validate_converter_path). Waits on the runtime, holding no thread.
boost::asio::awaitable<Resolution> resolve(std::optional<std::string> custom, std::vector<std::string> candidates,
                                           Probe probe);

// One cached value, for one normalised custom path at a time. Safe from any thread.
template <class T>
class ResolutionCache {
public:
    std::optional<T> find(const std::optional<std::string>& custom) const {
        std::lock_guard lk(mu_);
        if (!entry_ || entry_->first != custom) return std::nullopt;
        return entry_->second;
    }
    void keep(std::optional<std::string> custom, T value) {
        std::lock_guard lk(mu_);
        entry_.emplace(std::move(custom), std::move(value));
    }
    void reset() {
        std::lock_guard lk(mu_);
        entry_.reset();
    }

private:
    mutable std::mutex mu_;
    std::optional<std::pair<std::optional<std::string>, T>> entry_;  // guarded by mu_
};

}  // namespace converter
