#pragma once
// Runs a page's request and answers it exactly once, for commands and plugin functions alike:
// on the calling thread, in arrival order on a strand of its own, or as a task on the runtime.
// The handler reads its arguments through core::Args named after the request; anything it throws
// is logged and answered as "OTHER:…".

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <string_view>

#include "core/args.hpp"
#include "core/command.hpp"
#include "shell/request.hpp"

namespace shell {

class RequestRunner {
public:
    using Sync = std::function<core::CmdResult(const core::Args&, Request&)>;
    using Async = std::function<boost::asio::awaitable<core::CmdResult>(const core::Args&, Request&)>;

    // `log_target` names the runner's failures in the log. The strand is made on first use.
    explicit RequestRunner(std::string_view log_target) : log_target_(log_target) {}

    void here(Request& req, const Sync& handler) const;
    void in_order(Request req, Sync handler);
    void as_task(Request req, Async handler) const;

private:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    Strand& strand();

    std::string_view log_target_;
    Strand* strand_ = nullptr;  // never freed: posted work may outlive any owner
};

}  // namespace shell
