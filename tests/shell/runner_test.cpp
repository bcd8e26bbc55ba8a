/*
 * Runs small handlers through the request runner in each of its three ways and checks that the
 * outcome is the same. A handler's value or error goes to the request's responder, and an
 * exception becomes an error answer instead of escaping. The helper run builds the request, counts
 * the answers and waits for the first one.
 */
#include "shell/runner.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace {

namespace json = boost::json;

enum class Where { here, in_order, as_task };

struct Outcome {
    core::CmdResult result = json::value(nullptr);
    // How often the responder had been called when the result was read.
    int answers = 0;
};

// Runs `body` as the handler of a request named "plugin:test|fn" and waits for its answer.
template <class Body>
Outcome run(Where where, Body body) {
    // Kept between calls, but one per handler type, as each instantiation of the template has its
    // own static.
    static shell::RequestRunner runner("plim_tv::test");
    auto promise = std::make_shared<std::promise<core::CmdResult>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    shell::Request req;
    req.name = "plugin:test|fn";
    req.args = json::object{{"n", 1}};
    // Promise and counter are shared and captured by value, so an answer that comes after the wait
    // was given up still finds them alive. Only the first is stored, since setting a promise twice
    // throws.
    req.respond = shell::Responder([promise, count](core::CmdResult r) {
        if (count->fetch_add(1) == 0) promise->set_value(std::move(r));
    });
    auto sync = [body](const core::Args& a, shell::Request&) -> core::CmdResult { return body(a); };
    switch (where) {
        case Where::here: runner.here(req, sync); break;
        case Where::in_order: runner.in_order(std::move(req), sync); break;
        case Where::as_task:
            runner.as_task(std::move(req), [body](const core::Args& a, shell::Request&) -> boost::asio::awaitable<core::CmdResult> {
                co_return body(a);
            });
            break;
    }
    // Taking the future this late is fine: an answer given already is kept in the promise.
    auto fut = promise->get_future();
    Outcome out;
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return out;
    }
    out.result = fut.get();
    out.answers = count->load();
    return out;
}

TEST(RequestRunner, AnswersOnceAndTurnsAnythingThrownIntoOther) {
    for (Where where : {Where::here, Where::in_order, Where::as_task}) {
        SCOPED_TRACE(static_cast<int>(where));
        auto ok = run(where, [](const core::Args& a) -> core::CmdResult { return json::value(*a.u64("n")); });
        ASSERT_TRUE(ok.result);
        EXPECT_EQ(*ok.result, json::value(1));

        auto bad_arg = run(where, [](const core::Args& a) -> core::CmdResult { return core::fail(a.text("n").error()); });
        ASSERT_FALSE(bad_arg.result);
        EXPECT_NE(bad_arg.result.error().find("plugin:test|fn"), std::string::npos) << bad_arg.result.error();

        auto thrown = run(where, [](const core::Args&) -> core::CmdResult { throw std::runtime_error("boom"); });
        ASSERT_FALSE(thrown.result);
        EXPECT_EQ(thrown.result.error(), "OTHER:boom");

        // An int has no what(), so the error falls back to the request's name.
        auto odd = run(where, [](const core::Args&) -> core::CmdResult { throw 42; });
        ASSERT_FALSE(odd.result);
        EXPECT_EQ(odd.result.error(), "OTHER:plugin:test|fn failed");
        EXPECT_EQ(odd.answers, 1);
    }
}

}  // namespace
