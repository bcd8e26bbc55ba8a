/*
 * Keeps the process's one event sink behind a mutex. emit() copies the shared pointer and calls
 * the sink after unlocking, so a sink may itself call emit() or set_sink().
 */
#include "core/events.hpp"

#include <memory>
#include <mutex>

namespace core::events {
namespace {
std::mutex mu;
std::shared_ptr<const Sink> current;  // guarded by mu; copied out before the call
}  // namespace

void set_sink(Sink sink) {
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(mu);
    current = std::move(next);
}

void emit(std::string_view name, boost::json::value payload) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(mu);
        sink = current;
    }
    if (sink) (*sink)(std::string(name), std::move(payload));
}

}  // namespace core::events
