/*
 * Finds a command by name in a compile-time table and hands its request to a shared runner, either
 * in order or as a task. Each row names only the module's function: a template adapter works out
 * from that function's parameters whether it needs a state object and fetches it from the
 * registry. The adapters give all rows of one run mode the same signature, so plain function
 * pointers are enough. The registry is held by reference in the queued work and must outlive it.
 */
#include "lib/dispatch.hpp"

#include <array>
#include <iterator>
#include <type_traits>

#include "audio_proxy/commands.hpp"
#include "compositing/commands.hpp"
#include "core/args.hpp"
#include "discord/commands.hpp"
#include "external_player/commands.hpp"
#include "hevc_extension/commands.hpp"
#include "safe_fetch/commands.hpp"
#include "shell/runner.hpp"
#include "sniffer/commands.hpp"
#include "tray/commands.hpp"
#include "updater/commands.hpp"
#include "vault/commands.hpp"
#include "vod_audio_proxy/commands.hpp"
#include "vod_proxy/commands.hpp"
#include "warmup/commands.hpp"

namespace lib {

namespace asio = boost::asio;

namespace {

using SyncFn = core::CmdResult (*)(const core::Args&, shell::StateRegistry&);
using AsyncFn = asio::awaitable<core::CmdResult> (*)(const core::Args&, shell::StateRegistry&);

// A module's command takes the arguments, and its state when it has one.
template <class Fn>
struct StateOf;
// Void marks a command without state. A function of any other shape than these two specialisations
// has no definition to use and fails to compile.
template <class R>
struct StateOf<R (*)(const core::Args&)> {
    using type = void;
};
// The state type is deduced from the second parameter, so changing that parameter in a module also
// changes what is fetched, with no edit here.
template <class R, class S>
struct StateOf<R (*)(const core::Args&, S&)> {
    using type = S;
};

// The function is a template argument, so each instantiation is an ordinary function whose address
// fits a Handler. The return type is deduced from the command, so a row that lists an awaitable
// command under sync, or the reverse, does not compile.
template <auto F>
auto call(const core::Args& args, shell::StateRegistry& states) {
    using State = typename StateOf<decltype(F)>::type;
    // The choice has to be made at compile time: for a void state the other branch would ask the
    // registry for an object of type void.
    if constexpr (std::is_void_v<State>) return F(args);
    else return F(args, states.get<State>());
}

// Exactly one of the two pointers is set, and run tells which. Build rows through the two
// templates below so that they stay in step.
struct Handler {
    Run run;
    SyncFn sync;
    AsyncFn async;
};
// In order on the commands' strand.
template <auto F>
constexpr Handler sync{Run::sync, &call<F>, nullptr};
// A task on the runtime.
template <auto F>
constexpr Handler async{Run::async, nullptr, &call<F>};

// The name is a view of a string literal, so it stays valid for the whole run, also in the copies
// given out by command_table.
struct Command {
    std::string_view name;
    Handler handler;
};

// In the order of the command channel's table.
constexpr Command commands[] = {
    {"compositing_state", sync<&compositing::command::compositing_state>},
    {"compositing_set", sync<&compositing::command::compositing_set>},
    {"set_close_to_tray", sync<&tray::command::set_close_to_tray>},
    {"sandbox_runtime", sync<&external_player::command::sandbox_runtime>},
    {"updater_check", async<&updater::command::updater_check>},
    {"updater_install", async<&updater::command::updater_install>},
    {"launch_external_player", async<&external_player::command::launch_external_player>},
    {"is_store_build", async<&hevc_extension::command::is_store_build>},
    {"install_appx_package", async<&hevc_extension::command::install_appx_package>},
    {"discord_set_activity", sync<&discord::command::discord_set_activity>},
    {"discord_clear", sync<&discord::command::discord_clear>},
    {"discord_disconnect", sync<&discord::command::discord_disconnect>},
    {"register_vod_proxy", async<&vod_proxy::command::register_vod_proxy>},
    {"unregister_vod_proxy", sync<&vod_proxy::command::unregister_vod_proxy>},
    {"audio_transcode_available", async<&audio_proxy::command::audio_transcode_available>},
    {"register_audio_transcode", async<&audio_proxy::command::register_audio_transcode>},
    {"unregister_audio_transcode", async<&audio_proxy::command::unregister_audio_transcode>},
    {"vod_audio_remux_available", async<&vod_audio_proxy::command::vod_audio_remux_available>},
    {"register_vod_audio_remux", async<&vod_audio_proxy::command::register_vod_audio_remux>},
    {"unregister_vod_audio_remux", async<&vod_audio_proxy::command::unregister_vod_audio_remux>},
    {"vault_start", async<&vault::command::vault_start>},
    {"vault_cancel", sync<&vault::command::vault_cancel>},
    {"vault_remove", async<&vault::command::vault_remove>},
    {"vault_list", sync<&vault::command::vault_list>},
    {"vault_play", async<&vault::command::vault_play>},
    {"vault_hold", sync<&vault::command::vault_hold>},
    {"warmup_start", async<&warmup::command::warmup_start>},
    {"warmup_status", sync<&warmup::command::warmup_status>},
    {"warmup_cancel", sync<&warmup::command::warmup_cancel>},
    {"warmup_ack", sync<&warmup::command::warmup_ack>},
    {"warmup_read_staged", sync<&warmup::command::warmup_read_staged>},
    {"probe_manifest", async<&safe_fetch::command::probe_manifest>},
    {"sniff_page", async<&sniffer::command::sniff_page>},
    {"cancel_sniff", async<&sniffer::command::cancel_sniff>},
    {"sniff_report", sync<&sniffer::command::sniff_report>},
    {"sniff_report_drm", sync<&sniffer::command::sniff_report_drm>},
};

// Created on first use and never deleted, so its destructor does not run during program exit.
shell::RequestRunner& runner() {
    static auto* r = new shell::RequestRunner("plim_tv::lib");
    return *r;
}

}  // namespace

std::span<const CommandInfo> command_table() {
    // Built once, on the first call, and static, so the returned span stays valid after the
    // function returns.
    static const auto infos = [] {
        // The size is taken from the table, so a new row appears here without further changes.
        std::array<CommandInfo, std::size(commands)> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = {commands[i].name, commands[i].handler.run};
        return out;
    }();
    return infos;
}

bool dispatch_command(shell::Request& request, shell::StateRegistry& states) {
    const Command* cmd = nullptr;
    // The scan does not stop at a match, so a repeated name would resolve to its last row; the
    // names in the table are all different.
    for (const auto& c : commands)
        if (c.name == request.name) cmd = &c;
    // Returning before any move leaves the request intact for the caller to answer.
    if (!cmd) return false;

    const Handler& h = cmd->handler;
    // Either branch gives the request away, so after a true result the caller must not use it. The
    // function pointer is copied into the lambda, while the registry is only referred to.
    if (h.run == Run::sync)
        runner().in_order(std::move(request), [f = h.sync, &states](const core::Args& args, shell::Request&) {
            return f(args, states);
        });
    else
        runner().as_task(std::move(request), [f = h.async, &states](const core::Args& args, shell::Request&) {
            // A command written as a coroutine does not start here; it runs when the returned
            // awaitable is awaited. It takes args by reference, so they have to live until it has
            // finished with them.
            return f(args, states);
        });
    return true;
}

}  // namespace lib
