/*
 * Both entrances, panic() and the terminate handler, meet in run_chain, which copies the hook
 * under hook_mu, calls the copy and ends the process. Reading and replacing the hook take the same
 * lock, so they may run on different threads.
 */
#include "core/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace core {

namespace {

void default_report(const PanicInfo& info) {
    std::fprintf(stderr, "fatal error at %.*s:%u: %.*s\n", static_cast<int>(info.file.size()), info.file.data(),
                 info.line, static_cast<int>(info.message.size()), info.message.data());
    std::fflush(stderr);
}

std::mutex hook_mu;
PanicHook& hook() {
    // Allocated once and never freed, so the hook stays callable while static objects are being
    // destroyed.
    static auto* h = new PanicHook(default_report);
    return *h;
}

[[noreturn]] void run_chain(const PanicInfo& info) {
    PanicHook h;
    {
        std::lock_guard lock(hook_mu);
        h = hook();
    }
    // The lock is released by now, so a hook may call take_panic_hook or set_panic_hook without
    // deadlocking.
    if (h) h(info);
    std::_Exit(101);
}

}  // namespace

PanicHook take_panic_hook() {
    std::lock_guard lock(hook_mu);
    return hook();
}

void set_panic_hook(PanicHook h) {
    std::lock_guard lock(hook_mu);
    hook() = std::move(h);
}

void panic(std::string_view message, std::source_location where) {
    run_chain(PanicInfo{message, where.file_name(), where.line()});
}

void install_terminate_handler() {
    std::set_terminate([] {
        std::string text = "non-string panic payload";
        if (auto ep = std::current_exception()) {
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                text = e.what();
            } catch (const std::string& s) {
                text = s;
            } catch (const char* s) {
                text = s ? s : text;
            } catch (...) {
            }
        }
        // PanicInfo only views text, which stays alive because run_chain does not return.
        run_chain(PanicInfo{text, "<unknown>", 0});
    });
}

}  // namespace core
