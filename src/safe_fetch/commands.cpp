/*
 * Puts the manifest probe behind the command interface. The function in the command namespace
 * reads the arguments and passes them to the one above it, which clamps the limits, awaits the
 * probe and shapes its result as JSON. Failures leave as command errors at either step.
 */
#include "safe_fetch/commands.hpp"

#include <boost/json/object.hpp>

#include "safe_fetch/probe.hpp"

namespace safe_fetch {

namespace json = boost::json;

boost::asio::awaitable<core::CmdResult> probe_manifest(std::string url, std::optional<std::string> user_agent,
                                                       std::optional<std::string> referer, std::uint64_t timeout_ms,
                                                       std::uint64_t max_bytes) {
    // Limits out of range are clamped, not refused. An HTTP status such as 404 is still a result
    // here; the error branch is for probes that got no usable reply.
    auto result = co_await probe(std::move(url), std::move(user_agent), std::move(referer),
                                 clamp_limits(timeout_ms, max_bytes));
    if (!result) co_return core::fail(std::move(result.error()));
    json::object o;
    o["status"] = result->status;
    // The key stays present with null when the reply had no usable content type.
    o["contentType"] = result->content_type ? json::value(*result->content_type) : json::value(nullptr);
    o["body"] = std::move(result->body);
    json::value answer = std::move(o);
    co_return answer;
}

}  // namespace safe_fetch

namespace safe_fetch::command {

boost::asio::awaitable<core::CmdResult> probe_manifest(const core::Args& a) {
    auto url = a.text("url");
    auto user_agent = a.opt_text("userAgent");
    auto referer = a.opt_text("referer");
    auto timeout_ms = a.u64("timeoutMs");
    auto max_bytes = a.u64("maxBytes");
    // Must come before the dereferences below, which need every argument to have been read
    // successfully.
    if (auto e = core::first_error(url, user_agent, referer, timeout_ms, max_bytes)) co_return core::fail(std::move(*e));
    co_return co_await safe_fetch::probe_manifest(std::move(*url), std::move(*user_agent), std::move(*referer),
                                                  *timeout_ms, *max_bytes);
}

}  // namespace safe_fetch::command
