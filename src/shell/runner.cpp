/*
 * Calls a request's handler in one of three ways and passes its result to the responder. In each,
 * building the arguments and running the handler share one try block, so an exception from either
 * is logged and becomes the answer.
 */
#include "shell/runner.hpp"

#include <boost/asio/post.hpp>

#include <exception>
#include <mutex>
#include <string>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace shell {

namespace asio = boost::asio;

namespace {

core::CmdResult failure(std::string_view target, std::string_view name, std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        core::log::error(target, "[dispatch] {} failed: {}", name, e.what());
        return core::fail(std::string("OTHER:") + e.what());
    } catch (...) {
        core::log::error(target, "[dispatch] {} failed", name);
        return core::fail("OTHER:" + std::string(name) + " failed");
    }
}

}  // namespace

RequestRunner::Strand& RequestRunner::strand() {
    static std::mutex mu;
    std::lock_guard lock(mu);
    // The static mutex is shared by all runners, so two threads making the first call cannot
    // create two strands.
    if (!strand_) strand_ = new Strand(asio::make_strand(core::Runtime::get().io().get_executor()));
    return *strand_;
}

void RequestRunner::here(Request& req, const Sync& handler) const {
    try {
        core::Args args(req.name, req.args);
        req.respond(handler(args, req));
    } catch (...) {
        req.respond(failure(log_target_, req.name, std::current_exception()));
    }
}

void RequestRunner::in_order(Request req, Sync handler) {
    // The task owns the handler and request but only points to the runner, which must therefore
    // outlive it.
    asio::post(strand(), [this, handler = std::move(handler), req = std::move(req)]() mutable {
        here(req, handler);
    });
}

void RequestRunner::as_task(Request req, Async handler) const {
    // The lambda captures nothing: parameters are moved into the coroutine frame and survive
    // suspension, while captures would die with the temporary closure.
    core::spawn_detached(
        [](Async f, Request r, std::string_view target) -> asio::awaitable<void> {
            std::exception_ptr thrown;
            try {
                core::Args args(r.name, r.args);
                r.respond(co_await f(args, r));
            } catch (...) {
                thrown = std::current_exception();
            }
            if (thrown) r.respond(failure(target, r.name, thrown));
        }(std::move(handler), std::move(req), log_target_),
        "request");
}

}  // namespace shell
