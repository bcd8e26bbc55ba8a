#pragma once
// A page's request as the shell hands it on, and the responder that answers it exactly once.

#include <boost/json/object.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/command.hpp"

namespace shell {

// Answers once. Copies share one answer; when the last copy is dropped unanswered (a task that
// ended without answering), the page receives an error instead of waiting forever.
// Thread-safe: any thread may answer.
class Responder {
public:
    using Sink = std::function<void(core::CmdResult)>;

    Responder() = default;
    explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    void operator()(core::CmdResult result) const {
        if (state_) state_->answer(std::move(result));
    }
    bool answered() const { return state_ && state_->done.load(); }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        ~State() { answer(core::fail(std::string("the command ended without an answer"))); }
        void answer(core::CmdResult r) {
            if (done.exchange(true)) return;
            if (sink) sink(std::move(r));
        }
        Sink sink;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
};

struct Request {
    std::string name;            // command name or "plugin:<plugin>|<fn>"
    boost::json::object args;    // camelCase keys
    std::string window;          // label of the calling window
    Responder respond;
};

}  // namespace shell
