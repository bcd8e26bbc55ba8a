#pragma once
// Unrecoverable failures. panic() hands the failure to the installed hook chain and ends the
// process with status 101. Uncaught exceptions reach the same chain through std::terminate.

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace core {

struct PanicInfo {
    std::string_view message;  // "non-string panic payload" when the failure carries no text
    std::string_view file;
    unsigned line = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the hook and returns the one installed before (the default reports on stderr).
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Routes uncaught exceptions into the hook chain; called once at process start.
void install_terminate_handler();

}  // namespace core
