#pragma once
// Seals and writes whole chunks on the blocking pool while a download goes on receiving: one job
// at a time, fed from an inbox that collects what arrives meanwhile; a job that ends with a whole
// chunk waiting starts the next one at once, so a body that stalls still has every whole chunk
// written. Used from the download task's strand; the writer must not be touched or destroyed
// before settle() (or drain()) has been awaited.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vault/container.hpp"

namespace vault {

class BackgroundWriter {
public:
    BackgroundWriter(Writer& writer, boost::asio::any_io_executor strand);

    // Queues plaintext; starts a job when a whole chunk is waiting and none runs.
    void add(std::span<const std::uint8_t> data);
    // The first failure of a job so far (the writer's failure text).
    const std::optional<std::string>& failure() const;
    // Waits for the jobs in flight.
    boost::asio::awaitable<void> settle();
    // Hands whatever is left in the inbox to the writer and settles; what is not a whole chunk
    // then sits in the writer's staging buffer.
    boost::asio::awaitable<void> drain();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vault
