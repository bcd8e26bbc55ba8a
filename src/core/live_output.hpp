#pragma once
// The answers of a converter's "/live/{session_id}" route: the MPEG-TS output handed to one player,
// open to any origin, and the preflight of that route.

#include <memory>

#include "core/chunk_queue.hpp"
#include "core/loopback_server.hpp"

namespace core::live_output {

inline loopback::Stream mpegts_stream(ChunkReceiver rx) {
    namespace http = boost::beast::http;
    loopback::Stream s;
    s.head.result(http::status::ok);
    s.head.set(http::field::content_type, "video/mp2t");
    s.head.set(http::field::access_control_allow_origin, "*");
    auto body = std::make_shared<ChunkReceiver>(std::move(rx));
    s.next = [body]() { return body->receive(); };
    return s;
}

inline boost::asio::awaitable<loopback::Answer> preflight(loopback::Exchange&) {
    namespace http = boost::beast::http;
    loopback::Reply r;
    r.msg.result(http::status::no_content);
    r.msg.set(http::field::access_control_allow_origin, "*");
    r.msg.set(http::field::access_control_allow_methods, "GET, OPTIONS");
    co_return r;
}

}  // namespace core::live_output
