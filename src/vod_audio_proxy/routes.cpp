#include "vod_audio_proxy/routes.hpp"

#include "core/log.hpp"
#include "core/live_output.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "vod_audio_proxy/pipeline.hpp"

namespace vod_audio_proxy {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using core::loopback::Answer;
using core::loopback::Exchange;

namespace {

const std::vector<std::pair<std::string, std::string>> kCors = {{"access-control-allow-origin", "*"}};
// The upstream headers the converter is given, in this order.
constexpr const char* kPassedHeaders[] = {"content-type", "content-length", "content-range", "accept-ranges"};

Answer not_found(std::string_view why) { return core::loopback::text_reply(http::status::not_found, why, kCors); }

bool all_digits(std::string_view v) {
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

// A status whose answer never has a body.
bool bodiless(long status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

asio::awaitable<Answer> handle_live(std::shared_ptr<ActiveSlot> active, Exchange& ex) {
    SessionPtr session;
    {
        std::lock_guard lk(active->mu);
        session = active->session;
    }
    if (!session || session->id != ex.params.at("session_id")) co_return not_found("unknown session");
    if (session->stopping) co_return not_found("session is no longer active");
    auto [tx, rx] = core::make_chunk_queue(kClientQueueChunks);
    // Once set, the queue is this answer's even if the session ends at once: a converter that has
    // just finished hands it the rest of its output before the end.
    if (!set_current_client(*session, std::move(tx))) co_return not_found("session is no longer active");
    session.reset();
    co_return core::live_output::mpegts_stream(std::move(rx));
}

template <class Message>
void copy_passed_headers(const core::http::Head& from, Message& to) {
    for (const char* name : kPassedHeaders) {
        auto v = from.header(name);
        if (!v) continue;
        // A length that is not a number cannot frame the body; it is left out and the body chunked.
        if (std::string_view(name) == "content-length" && !all_digits(*v)) continue;
        to.set(name, *v);
    }
}

asio::awaitable<Answer> handle_forward(std::shared_ptr<SessionMap> sessions, std::shared_ptr<core::http::Client> client,
                                       Exchange& ex) {
    SessionPtr session;
    {
        std::lock_guard lk(sessions->mu);
        const auto& token = ex.params.at("token");
        for (const auto& [id, s] : sessions->by_id)
            if (s->forward_token == token) session = s;
    }
    if (!session) co_return not_found("unknown session");

    const bool head_only = ex.request.method() == http::verb::head;
    core::http::Request req;
    req.method = head_only ? "HEAD" : "GET";
    req.url = session->upstream_url;
    req.follow_redirects = true;
    req.max_redirects = 10;
    req.decompress = false;
    if (auto range = ex.request.find(http::field::range); range != ex.request.end()) {
        if (!range->value().empty() && core::text::visible_ascii_or_tab(range->value())) req.headers.push_back({"range", std::string(range->value())});
    }
    if (session->user_agent) req.headers.push_back({"user-agent", *session->user_agent});
    req.authorization = session->authorization;
    session.reset();

    auto transfer = client->start(std::move(req));
    auto head = co_await transfer->head();
    if (!head) {
        // The client's messages never carry the request URL (its path may hold credentials).
        core::log::warn(kLogTarget, "[vod-audio-proxy] upstream request failed: {}", head.error().message);
        co_return core::loopback::text_reply(http::status::bad_gateway, "upstream request failed", kCors);
    }
    const auto status = static_cast<unsigned>(head->status);
    if (bodiless(head->status)) {
        core::loopback::Reply r;
        r.msg.result(status);
        copy_passed_headers(*head, r.msg);
        co_return r;
    }
    core::loopback::Stream s;
    s.head.result(status);
    copy_passed_headers(*head, s.head);
    if (head_only) {
        s.next = []() -> asio::awaitable<std::optional<core::Chunk>> { co_return std::nullopt; };
        co_return s;
    }
    // The transfer lives as long as the answer: when the converter disconnects, the answer is
    // dropped and the upstream transfer cancelled.
    s.next = [transfer]() -> asio::awaitable<std::optional<core::Chunk>> {
        auto chunk = co_await transfer->next();
        if (!chunk) throw std::runtime_error("upstream body broke off: " + chunk.error().message);
        co_return std::move(*chunk);
    };
    co_return s;
}

}  // namespace

core::Result<core::loopback::Started> start_server(std::shared_ptr<ActiveSlot> active, std::shared_ptr<SessionMap> sessions) {
    auto client = std::make_shared<core::http::Client>(core::Runtime::get().executor(), core::http::default_options());
    core::loopback::Options o;
    o.refusal_headers = kCors;
    o.log_target = kLogTarget;
    o.log_tag = "[vod-audio-proxy] ";
    auto forward = [sessions, client](Exchange& ex) { return handle_forward(sessions, client, ex); };
    o.routes.push_back({http::verb::get, "/forward/{token}/stream", forward});
    o.routes.push_back({http::verb::head, "/forward/{token}/stream", forward});
    o.routes.push_back({http::verb::get, "/live/{session_id}", [active](Exchange& ex) { return handle_live(active, ex); }});
    o.routes.push_back({http::verb::options, "/live/{session_id}", core::live_output::preflight, false});
    return core::loopback::start(std::move(o));
}

}  // namespace vod_audio_proxy
