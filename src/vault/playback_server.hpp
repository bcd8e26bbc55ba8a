#pragma once
// The loopback server that plays finished downloads: "/{token}/{*rest}" on 127.0.0.1, decrypting
// chunk by chunk while the player reads. Started by the first vault_play, reused while it answers
// a connection within 1 s, never stopped.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "core/loopback_server.hpp"
#include "core/result.hpp"
#include "vault/crypto.hpp"
#include "vault/playback.hpp"

namespace vault {

struct Server {
    Key device_key;  // as it was when the server started
    Sessions sessions;
    std::uint16_t port = 0;
    core::SignalSender keep;  // held, never sent: the server runs until the process ends
};

// The running server, or a newly started one when none answers; "cannot start playback: {}".
boost::asio::awaitable<core::Result<std::shared_ptr<Server>>> playback_server(const Key& device_key);

// One request on the route, after the token and rest were decoded.
core::loopback::Answer handle_stream(Server& server, const core::loopback::Request& request, const std::string& token,
                                     const std::string& rest);

}  // namespace vault
