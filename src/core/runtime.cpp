#include "core/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "core/log.hpp"

namespace core {

namespace {
// One worker per CPU the process may run on (not per CPU of the machine: more threads than
// allowed CPUs only trade places), between 2 and 4.
unsigned worker_count() {
    unsigned n = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) n = static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::clamp(n, 2u, 4u);
}
}  // namespace

Runtime::Runtime() : guard_(asio::make_work_guard(io_)), blocking_(4) {
    for (unsigned i = 0; i < worker_count(); ++i) {
        workers_.emplace_back([this] {
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (const std::exception& e) {
                    log::error("plim_tv::core", "[runtime] task failed: {}", e.what());
                }
            }
        });
    }
}

Runtime& Runtime::get() {
    static Runtime* rt = new Runtime();  // lives until the process ends
    return *rt;
}

void Runtime::stop() {
    guard_.reset();
    io_.stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    blocking_.join();
}

void spawn_detached(asio::awaitable<void> task, const char* what) {
    asio::co_spawn(Runtime::get().executor(), std::move(task), [what](std::exception_ptr ep) {
        if (!ep) return;
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            log::error("plim_tv::core", "[runtime] {} failed: {}", what, e.what());
        } catch (...) {
            log::error("plim_tv::core", "[runtime] {} failed", what);
        }
    });
}

}  // namespace core
