/*
 * Turns the byte counts of arriving pieces into a few JSON events, holding back small amounts in
 * `pending_`.
 */
#include "updater/progress.hpp"

#include <boost/json/object.hpp>

namespace updater {

namespace json = boost::json;

void DownloadProgress::piece(std::uint64_t bytes) {
    if (!started_) {
        started_ = true;
        json::value length = content_length_ ? json::value(*content_length_) : json::value(nullptr);
        emit_(json::object{{"event", "Started"}, {"data", json::object{{"contentLength", length}}}});
    }
    pending_ += bytes;
    // Reports the whole sum, not a fixed step: three pieces of 100000 bytes give one event with
    // 300000.
    if (pending_ >= report_every) {
        emit_(json::object{{"event", "Progress"}, {"data", json::object{{"chunkLength", pending_}}}});
        pending_ = 0;
    }
}

void DownloadProgress::finished() { emit_(json::object{{"event", "Finished"}}); }

}  // namespace updater
