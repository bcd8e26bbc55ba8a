/*
 * Turns command arguments into a presence activity and sends it to the local chat client over one
 * connection kept in a shared state. A set command is parsed by read_activity, then
 * discord_set_activity opens or replaces the connection if needed and sends the JSON made by
 * build_activity. Clear and disconnect act on the same connection and succeed when there is none.
 * The wrappers in the command namespace take no lock; the functions they call lock the state's
 * mutex themselves.
 */
#include "discord/commands.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <mutex>

#include "discord/ipc_client.hpp"

namespace discord {

namespace json = boost::json;

// One presence connection for the process. The lock is held for a whole command, exchanges with
// the chat client included; each exchange is bounded by the client's time limits.
struct RpcState {
    std::mutex mu;
    std::unique_ptr<ipc::Client> client;  // present while connected
    // Compared with the id of each new activity; a different id forces a new connection, because
    // the id is sent only in the handshake.
    std::optional<std::string> client_id;  // the application id the client was made for
    ipc::Options options;
};

std::shared_ptr<RpcState> make_state() { return std::make_shared<RpcState>(); }

// The options are copied into a client when it is made, so a change affects the next connection
// and not one already open.
void set_ipc_options(RpcState& state, ipc::Options options) {
    std::lock_guard lock(state.mu);
    state.options = options;
}

namespace {

// An empty text counts as blank too, since the search then finds nothing. Only ASCII white space
// is considered.
bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// Leaves the key out when the value is absent or empty, so the peer never gets an empty string. A
// text of spaces only is still sent.
void put_text(json::object& o, std::string_view key, const std::optional<std::string>& v) {
    if (v && !v->empty()) o[key] = *v;
}

}  // namespace

core::Result<Activity> read_activity(const core::Args& a) {
    Activity act;
    auto id = a.text("clientId");
    if (!id) return core::fail(id.error());
    act.client_id = std::move(*id);
    // This array and the one of keys are parallel: entry i of one belongs to entry i of the other,
    // so they must be changed together, along with the loop's count. Their order also decides
    // which bad argument is reported first.
    std::optional<std::string>* texts[] = {&act.details,    &act.state_text,  &act.large_image,
                                           &act.large_text, &act.small_image, &act.small_text};
    const char* keys[] = {"details", "stateText", "largeImage", "largeText", "smallImage", "smallText"};
    for (int i = 0; i < 6; ++i) {
        auto v = a.opt_text(keys[i]);
        if (!v) return core::fail(v.error());
        *texts[i] = std::move(*v);
    }
    auto ts = a.opt_i64("startTimestamp");
    if (!ts) return core::fail(ts.error());
    act.start_timestamp = *ts;

    // record() fails only for a missing key, which here means no buttons.
    auto rec = a.record("buttons");
    if (rec && !(*rec)->is_null()) {
        const json::value& v = **rec;
        if (!v.is_array()) return core::fail(a.error("buttons", "expected an array of {label, url} objects or null"));
        std::vector<ButtonInput> buttons;
        for (const auto& item : v.get_array()) {
            const auto* o = item.if_object();
            const json::value* label = o ? o->if_contains("label") : nullptr;
            const json::value* url = o ? o->if_contains("url") : nullptr;
            if (!label || !url || !label->is_string() || !url->is_string())
                return core::fail(a.error("buttons", "expected each button to be an object with string label and url"));
            buttons.push_back({std::string(label->get_string()), std::string(url->get_string())});
        }
        // Set only for an array. An empty array gives an empty list rather than no list, but
        // build_activity omits the key in both cases.
        act.buttons = std::move(buttons);
    }
    return act;
}

json::object build_activity(const Activity& act) {
    json::object out;
    put_text(out, "state", act.state_text);
    put_text(out, "details", act.details);
    if (act.start_timestamp) out["timestamps"] = json::object{{"start", *act.start_timestamp}};
    json::object assets;
    put_text(assets, "large_image", act.large_image);
    put_text(assets, "large_text", act.large_text);
    put_text(assets, "small_image", act.small_image);
    put_text(assets, "small_text", act.small_text);
    if (!assets.empty()) out["assets"] = std::move(assets);
    if (act.buttons) {
        json::array buttons;
        for (const auto& b : *act.buttons) {
            // The limit counts accepted buttons, not inputs: with a blank first button and two
            // good ones after it, the second and third are sent.
            if (buttons.size() == 2) break;
            if (is_blank(b.label) || is_blank(b.url)) continue;
            buttons.push_back(json::object{{"label", b.label}, {"url", b.url}});
        }
        if (!buttons.empty()) out["buttons"] = std::move(buttons);
    }
    return out;
}

core::CmdResult discord_set_activity(RpcState& state, Activity activity) {
    if (is_blank(activity.client_id)) return core::fail("discord client_id is empty");
    std::lock_guard lock(state.mu);
    // The connection is reused while the id stays the same, so repeated updates need no new
    // handshake.
    if (!state.client || state.client_id != activity.client_id) {
        if (state.client) {
            (void)state.client->close();
            state.client.reset();
        }
        // Kept in a local until the handshake succeeds. On failure the state holds no client and
        // the next call tries again from the start.
        auto client = std::make_unique<ipc::Client>(activity.client_id, state.options);
        if (auto st = client->connect(); !st) return core::fail("Discord IPC connect failed: " + st.error());
        state.client = std::move(client);
        state.client_id = activity.client_id;
    }
    if (auto st = state.client->set_activity(build_activity(activity)); !st)
        return core::fail("Discord set_activity failed: " + st.error());
    return json::value(nullptr);
}

core::CmdResult discord_clear(RpcState& state) {
    std::lock_guard lock(state.mu);
    // With no connection there is nothing to remove, so this succeeds without opening one.
    if (!state.client) return json::value(nullptr);
    if (auto st = state.client->clear_activity(); !st) return core::fail("Discord clear_activity failed: " + st.error());
    return json::value(nullptr);
}

core::CmdResult discord_disconnect(RpcState& state) {
    std::lock_guard lock(state.mu);
    // The result of the goodbye is ignored: the client is dropped either way, and the command
    // still succeeds.
    if (state.client) (void)state.client->close();
    state.client.reset();
    state.client_id.reset();
    return json::value(nullptr);
}

}  // namespace discord

namespace discord::command {

core::CmdResult discord_set_activity(const core::Args& a, RpcState& state) {
    auto activity = read_activity(a);
    if (!activity) return core::fail(activity.error());
    return discord::discord_set_activity(state, std::move(*activity));
}

core::CmdResult discord_clear(const core::Args&, RpcState& state) { return discord::discord_clear(state); }

core::CmdResult discord_disconnect(const core::Args&, RpcState& state) { return discord::discord_disconnect(state); }

}  // namespace discord::command
