#pragma once
// The "qz:updater-progress" events of one download: Started with the first piece, a Progress
// whenever at least 256 KiB have arrived since the last one, Finished when the body has ended.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace updater {

class DownloadProgress {
public:
    using Emit = std::function<void(boost::json::value payload)>;
    static constexpr std::uint64_t report_every = 262'144;

    DownloadProgress(std::optional<std::uint64_t> content_length, Emit emit)
        : content_length_(content_length), emit_(std::move(emit)) {}

    void piece(std::uint64_t bytes);
    void finished();

private:
    std::optional<std::uint64_t> content_length_;
    Emit emit_;
    bool started_ = false;
    std::uint64_t pending_ = 0;
};

}  // namespace updater
