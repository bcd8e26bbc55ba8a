#pragma once
// Native → page events. Modules emit from any thread; the shell installs the sink that delivers
// them to every window allowed to receive events, in emission order. A failed emission is ignored.

#include <boost/json/value.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace core::events {

using Sink = std::function<void(std::string name, boost::json::value payload)>;

// Replaces the sink; an empty sink drops events (the state before the shell exists).
void set_sink(Sink sink);
void emit(std::string_view name, boost::json::value payload);

}  // namespace core::events
