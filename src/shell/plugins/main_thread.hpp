#pragma once
// Awaiting work that completes later on the GTK main thread (a dialog's answer, a clipboard read).

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "core/command.hpp"

namespace shell::plugins {

// Called on the main thread with the result; only the first call counts. Dropping every copy
// without calling it answers an error, so the awaiting task always resumes.
using MainDone = std::function<void(core::CmdResult)>;

// Runs `start` on the main thread and resumes the caller on its own executor with the result
// that `start` (or a callback it installed) hands to `done`.
boost::asio::awaitable<core::CmdResult> await_on_main(std::function<void(MainDone done)> start);

}  // namespace shell::plugins
