#pragma once
// The process's asynchronous runtime: one io_context on a few worker threads for I/O, timers,
// children and command tasks, and a separate pool for blocking work.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <functional>
#include <optional>
#include <thread>
#include <vector>
#include <type_traits>

namespace core {

namespace asio = boost::asio;

class Runtime {
public:
    // The process-wide runtime, started on first use.
    static Runtime& get();

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking() { return blocking_; }

    // Stops the workers and joins them (tests; the app lets the process end instead).
    void stop();

private:
    Runtime();
    ~Runtime() = delete;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

// Starts a detached task on the runtime; an exception escaping it is logged, never rethrown.
void spawn_detached(asio::awaitable<void> task, const char* what);

namespace detail {

template <class F, class R>
struct BlockingJob {
    explicit BlockingJob(F f) : fn(std::move(f)) {}
    F fn;
    std::optional<R> result;
    std::exception_ptr error;
};

// The coroutine takes only a shared pointer and builds no aggregate temporary inside a co_await
// (g++ 12 destroys those twice): everything that owns memory lives in the job.
template <class F, class R, class Exec>
asio::awaitable<R> run_blocking_job(std::shared_ptr<BlockingJob<F, R>> job, Exec where) {
    auto ex = co_await asio::this_coro::executor;
    auto initiate = [job, ex, where](auto handler) {
        asio::post(where, [job, ex, h = std::move(handler)]() mutable {
            try {
                job->result.emplace(job->fn());
            } catch (...) {
                job->error = std::current_exception();
            }
            asio::post(ex, std::move(h));
        });
    };
    auto op = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
    co_await std::move(op);
    if (job->error) std::rethrow_exception(job->error);
    co_return std::move(*job->result);
}

}  // namespace detail

// Blocking jobs that run one at a time, in the order they were queued, on the blocking pool.
using BlockingQueue = asio::strand<asio::thread_pool::executor_type>;
inline BlockingQueue make_blocking_queue() { return asio::make_strand(Runtime::get().blocking()); }

// Runs `f` on `where` (the blocking pool, or a BlockingQueue: after the jobs queued on it before)
// and resumes the caller on its own executor with the result. An exception thrown by `f` is
// rethrown in the caller.
//
// g++ 12 destroys aggregate temporaries twice when they sit in a co_await expression (a lambda
// with owning captures, a `T{...}` of an aggregate). Name such values first and co_await with
// std::move(name):  auto job = [buf = std::move(buf)] { … };  co_await run_blocking(std::move(job));
// Taken by reference: no parameter object lives in the caller's co_await expression.
template <class Exec, class F>
auto run_blocking_in(Exec where, F&& f) -> asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> {
    using Fn = std::decay_t<F>;
    using R = std::invoke_result_t<Fn&>;
    return detail::run_blocking_job<Fn, R>(std::make_shared<detail::BlockingJob<Fn, R>>(std::forward<F>(f)),
                                           std::move(where));
}

// As run_blocking_in, on the blocking pool.
template <class F>
auto run_blocking(F&& f) -> asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> {
    return run_blocking_in(Runtime::get().blocking().get_executor(), std::forward<F>(f));
}

}  // namespace core
