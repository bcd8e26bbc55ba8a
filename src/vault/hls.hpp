#pragma once
// The seam between the download task and the segmented-stream (HLS) pipeline: the task hands over
// when the source answers with an HLS playlist (its text begins "#EXTM3U").

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "vault/download.hpp"

namespace vault {

struct HlsInputs {
    std::filesystem::path container;  // the index path is derived from it; the task has closed it
    ProgressFn progress;
    std::string final_url;  // the playlist's address after redirects: the base of its references
    std::string playlist;   // its text
    StartSpec spec;
    Key device_key;
    Job job;
};

// Downloads the stream into the container with its index. Gives an outcome or a failure text by
// the conventions of run_download, and keeps the job's counters itself.
//
// The playlists are stored first, then the planned files as their requests finish (at most four
// in flight), each appended to the container's plaintext stream and recorded in the index. A run
// that ends early (stopped, paused, failed) writes the index but never seals a partial chunk:
// under one content key a chunk number seals one plaintext only, and a resumed run stores its
// files in another order. The files staged beyond the last whole chunk are fetched again.
boost::asio::awaitable<AttemptResult> run_hls_download(HlsInputs inputs);

// Whether the index is due for a checkpoint after `stored` fetches since the last one, for an
// index of `entries` entries: every 50 fetches, and for large indexes every twentieth of their
// size, so that the cost of all checkpoints of a download grows linearly with its length.
bool checkpoint_due(std::size_t stored, std::size_t entries);

// Index writes of every run, process-wide (benchmarks read them): how many, how long they held
// their run up (checkpoints are written while the run goes on), and how long the writing took.
struct IndexWriteStats {
    std::atomic<std::uint64_t> writes{0};
    std::atomic<std::uint64_t> micros{0};
    std::atomic<std::uint64_t> written_micros{0};
};
IndexWriteStats& index_write_stats();

}  // namespace vault
