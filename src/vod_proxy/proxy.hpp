#pragma once
// The pass-through proxy: a loopback server that relays a registered film byte for byte, with the
// player's Range header and the registered user agent, while the tee watches for subtitle cues.
//
// Locks (never held across a wait, never two at once):
// - SessionTable::mu guards the map: insert + evict, remove, lookup.
// - VodProxyState::server_mu guards the server slot, taken twice around a start, never while binding.

#include <boost/asio/awaitable.hpp>
#include <boost/url/url_view.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/http_client.hpp"
#include "core/loopback_server.hpp"
#include "core/notify.hpp"
#include "core/result.hpp"
#include "vod_proxy/commands.hpp"
#include "vod_proxy/session.hpp"

namespace vod_proxy {

inline constexpr std::size_t max_sessions = 8;
// Upstream bytes a response may hold ahead of the player: enough for the client's largest reads
// and few pauses of the upstream transfer.
inline constexpr std::size_t relay_buffer_bytes = 2 * 1024 * 1024;

struct SessionTable {
    std::mutex mu;
    std::unordered_map<std::string, std::shared_ptr<VodSession>> map;  // guarded by mu
    std::uint64_t next_sequence = 0;                                    // guarded by mu
};

struct ServerHandle {
    std::uint16_t port = 0;
    core::SignalSender shutdown;  // dropping it stops the server too
    std::shared_ptr<core::http::Client> client;
};

// What every request of the route sees.
struct ServerState {
    std::shared_ptr<VodProxyEvents> events;
    std::shared_ptr<SessionTable> sessions;
    std::shared_ptr<core::http::Client> client;
};

struct VodProxyState {
    std::shared_ptr<SessionTable> sessions = std::make_shared<SessionTable>();
    std::mutex server_mu;
    std::optional<ServerHandle> server;  // guarded by server_mu; never cleared once set
};

// The running server's port and client, starting the server first when none runs.
core::Result<std::pair<std::uint16_t, std::shared_ptr<core::http::Client>>> ensure_server_started(
    VodProxyState& state, std::shared_ptr<VodProxyEvents> events);

// The extension the proxy address carries: from the last "." of the path's last segment, or "".
std::string extract_extension(const boost::urls::url_view& url);

// With the table's lock held, right after an insertion: removes the oldest session beyond 8.
void evict_oldest_if_over_capacity(SessionTable& table);

// GET and HEAD "/{token}/{*rest}".
boost::asio::awaitable<core::loopback::Answer> handle_stream(std::shared_ptr<ServerState> state,
                                                             core::loopback::Exchange& ex);

}  // namespace vod_proxy
