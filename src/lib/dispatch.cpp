#include "lib/dispatch.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <array>

#include "audio_proxy/commands.hpp"
#include "compositing/commands.hpp"
#include "core/args.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "discord/commands.hpp"
#include "external_player/commands.hpp"
#include "hevc_extension/commands.hpp"
#include "safe_fetch/commands.hpp"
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

struct Command {
    std::string_view name;
    Run run;
    SyncFn sync;
    AsyncFn async;
};

// Reads one argument; the first that fails ends the request with the shell's argument error.
#define ARG(var, call)                          \
    auto var = a.call;                          \
    if (!var) return core::fail(var.error())
#define ARG_CO(var, call)                       \
    auto var = a.call;                          \
    if (!var) co_return core::fail(var.error())

// In the order of the command channel's table.
const std::array<Command, 36> commands = {{
    {"compositing_state", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        return compositing::compositing_state();
     }, nullptr},
    {"compositing_set", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        ARG(setting, text("setting"));
        return compositing::compositing_set(*setting);
     }, nullptr},
    {"set_close_to_tray", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<tray::CloseToTrayState>();
        ARG(enabled, boolean("enabled"));
        return tray::set_close_to_tray(state, *enabled);
     }, nullptr},
    {"sandbox_runtime", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        return external_player::sandbox_runtime();
     }, nullptr},
    {"updater_check", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<updater::PendingUpdateState>();
        co_return co_await updater::updater_check(state);
     }},
    {"updater_install", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<updater::PendingUpdateState>();
        co_return co_await updater::updater_install(state);
     }},
    {"launch_external_player", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<external_player::ExternalPlayerState>();
        auto request = external_player::read_launch_request(a);
        if (!request) co_return core::fail(request.error());
        co_return co_await external_player::launch_external_player(state, std::move(*request));
     }},
    {"is_store_build", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        co_return co_await hevc_extension::is_store_build();
     }},
    {"install_appx_package", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        ARG_CO(path, text("path"));
        co_return co_await hevc_extension::install_appx_package(std::move(*path));
     }},
    {"discord_set_activity", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<discord::RpcState>();
        auto activity = discord::read_activity(a);
        if (!activity) return core::fail(activity.error());
        return discord::discord_set_activity(state, std::move(*activity));
     }, nullptr},
    {"discord_clear", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<discord::RpcState>();
        return discord::discord_clear(state);
     }, nullptr},
    {"discord_disconnect", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<discord::RpcState>();
        return discord::discord_disconnect(state);
     }, nullptr},
    {"register_vod_proxy", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<vod_proxy::VodProxyState>();
        ARG_CO(url, text("url"));
        ARG_CO(user_agent, opt_text("userAgent"));
        co_return co_await vod_proxy::register_vod_proxy(state, std::move(*url), std::move(*user_agent));
     }},
    {"unregister_vod_proxy", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<vod_proxy::VodProxyState>();
        ARG(session_id, text("sessionId"));
        return vod_proxy::unregister_vod_proxy(state, *session_id);
     }, nullptr},
    {"audio_transcode_available", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<audio_proxy::AudioProxyState>();
        ARG_CO(custom_path, opt_text("customPath"));
        ARG_CO(force, opt_boolean("force"));
        co_return co_await audio_proxy::audio_transcode_available(state, std::move(*custom_path), *force);
     }},
    {"register_audio_transcode", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<audio_proxy::AudioProxyState>();
        ARG_CO(url, text("url"));
        ARG_CO(user_agent, opt_text("userAgent"));
        ARG_CO(authorization, opt_text("authorization"));
        ARG_CO(ffmpeg_path, opt_text("ffmpegPath"));
        co_return co_await audio_proxy::register_audio_transcode(state, std::move(*url), std::move(*user_agent),
                                                                 std::move(*authorization), std::move(*ffmpeg_path));
     }},
    {"unregister_audio_transcode", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<audio_proxy::AudioProxyState>();
        ARG_CO(session_id, text("sessionId"));
        co_return co_await audio_proxy::unregister_audio_transcode(state, std::move(*session_id));
     }},
    {"vod_audio_remux_available", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<vod_audio_proxy::VodAudioProxyState>();
        ARG_CO(ffmpeg_path, opt_text("ffmpegPath"));
        co_return co_await vod_audio_proxy::vod_audio_remux_available(state, std::move(*ffmpeg_path));
     }},
    {"register_vod_audio_remux", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<vod_audio_proxy::VodAudioProxyState>();
        vod_audio_proxy::RemuxRequest r;
        ARG_CO(url, text("url"));
        ARG_CO(user_agent, opt_text("userAgent"));
        ARG_CO(authorization, opt_text("authorization"));
        ARG_CO(audio_stream_index, u32("audioStreamIndex"));
        ARG_CO(start_seconds, number("startSeconds"));
        ARG_CO(transcode_audio, boolean("transcodeAudio"));
        ARG_CO(ffmpeg_path, opt_text("ffmpegPath"));
        r.url = std::move(*url);
        r.user_agent = std::move(*user_agent);
        r.authorization = std::move(*authorization);
        r.audio_stream_index = *audio_stream_index;
        r.start_seconds = *start_seconds;
        r.transcode_audio = *transcode_audio;
        r.ffmpeg_path = std::move(*ffmpeg_path);
        co_return co_await vod_audio_proxy::register_vod_audio_remux(state, std::move(r));
     }},
    {"unregister_vod_audio_remux", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<vod_audio_proxy::VodAudioProxyState>();
        ARG_CO(session_id, text("sessionId"));
        co_return co_await vod_audio_proxy::unregister_vod_audio_remux(state, std::move(*session_id));
     }},
    {"vault_start", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        ARG_CO(raw, record("spec"));
        auto spec = vault::read_start_spec(**raw);
        if (!spec) co_return core::fail(a.error("spec", spec.error()));
        co_return co_await vault::vault_start(std::move(*spec));
     }},
    {"vault_cancel", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        ARG(id, text("id"));
        return vault::vault_cancel(*id);
     }, nullptr},
    {"vault_remove", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        ARG_CO(id, text("id"));
        co_return co_await vault::vault_remove(std::move(*id));
     }},
    {"vault_list", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        return vault::vault_list();
     }, nullptr},
    {"vault_play", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        ARG_CO(id, text("id"));
        ARG_CO(extension, text("extension"));
        co_return co_await vault::vault_play(std::move(*id), std::move(*extension));
     }},
    {"vault_hold", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        ARG(seconds, u64("seconds"));
        return vault::vault_hold(*seconds);
     }, nullptr},
    {"warmup_start", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<warmup::WarmupState>();
        ARG_CO(raw, record("spec"));
        auto spec = warmup::read_job_spec(**raw);
        if (!spec) co_return core::fail(a.error("spec", spec.error()));
        co_return co_await warmup::warmup_start(state, std::move(*spec));
     }},
    {"warmup_status", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<warmup::WarmupState>();
        return warmup::warmup_status(state);
     }, nullptr},
    {"warmup_cancel", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<warmup::WarmupState>();
        ARG(job_id, opt_text("jobId"));
        return warmup::warmup_cancel(state, *job_id);
     }, nullptr},
    {"warmup_ack", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<warmup::WarmupState>();
        ARG(job_id, text("jobId"));
        ARG(kind, kind("kind"));
        return warmup::warmup_ack(state, *job_id, *kind);
     }, nullptr},
    {"warmup_read_staged", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<warmup::WarmupState>();
        ARG(job_id, text("jobId"));
        ARG(kind, kind("kind"));
        ARG(step, text("step"));
        return warmup::warmup_read_staged(state, *job_id, *kind, *step);
     }, nullptr},
    {"probe_manifest", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        ARG_CO(url, text("url"));
        ARG_CO(user_agent, opt_text("userAgent"));
        ARG_CO(referer, opt_text("referer"));
        ARG_CO(timeout_ms, u64("timeoutMs"));
        ARG_CO(max_bytes, u64("maxBytes"));
        co_return co_await safe_fetch::probe_manifest(std::move(*url), std::move(*user_agent), std::move(*referer),
                                                      *timeout_ms, *max_bytes);
     }},
    {"sniff_page", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<sniffer::SnifferState>();
        ARG_CO(url, text("url"));
        ARG_CO(timeout_ms, u64("timeoutMs"));
        co_return co_await sniffer::sniff_page(state, std::move(*url), *timeout_ms);
     }},
    {"cancel_sniff", Run::async, nullptr,
     [](const core::Args& a, shell::StateRegistry& states) -> asio::awaitable<core::CmdResult> {
        auto& state = states.get<sniffer::SnifferState>();
        co_return co_await sniffer::cancel_sniff(state);
     }},
    {"sniff_report", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<sniffer::SnifferState>();
        ARG(candidates_json, text("candidatesJson"));
        ARG(favicon, opt_text("favicon"));
        ARG(generation, u64("generation"));
        return sniffer::sniff_report(state, *candidates_json, *favicon, *generation);
     }, nullptr},
    {"sniff_report_drm", Run::sync,
     [](const core::Args& a, shell::StateRegistry& states) -> core::CmdResult {
        auto& state = states.get<sniffer::SnifferState>();
        ARG(generation, u64("generation"));
        return sniffer::sniff_report_drm(state, *generation);
     }, nullptr},
}};

#undef ARG
#undef ARG_CO

asio::strand<asio::io_context::executor_type>& sync_strand() {
    static auto* s = new asio::strand<asio::io_context::executor_type>(
        asio::make_strand(core::Runtime::get().io().get_executor()));
    return *s;
}

std::string failure_text(std::string_view name, std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        core::log::error("plim_tv::lib", "[dispatch] {} failed: {}", name, e.what());
        return std::string("OTHER:") + e.what();
    } catch (...) {
        core::log::error("plim_tv::lib", "[dispatch] {} failed", name);
        return "OTHER:" + std::string(name) + " failed";
    }
}

std::array<CommandInfo, 36> make_infos() {
    std::array<CommandInfo, 36> infos{};
    for (std::size_t i = 0; i < commands.size(); ++i) infos[i] = {commands[i].name, commands[i].run};
    return infos;
}

}  // namespace

std::span<const CommandInfo> command_table() {
    static const auto infos = make_infos();
    return infos;
}

bool dispatch_command(shell::Request& request, shell::StateRegistry& states) {
    const Command* cmd = nullptr;
    for (const auto& c : commands)
        if (c.name == request.name) cmd = &c;
    if (!cmd) return false;

    if (cmd->run == Run::sync) {
        asio::post(sync_strand(), [cmd, &states, req = std::move(request)]() mutable {
            try {
                core::Args args(cmd->name, req.args);
                req.respond(cmd->sync(args, states));
            } catch (...) {
                req.respond(core::fail(failure_text(cmd->name, std::current_exception())));
            }
        });
        return true;
    }
    core::spawn_detached(
        [](const Command* c, shell::StateRegistry& st, shell::Request req) -> asio::awaitable<void> {
            std::exception_ptr failure;
            try {
                core::Args args(c->name, req.args);
                req.respond(co_await c->async(args, st));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) req.respond(core::fail(failure_text(c->name, failure)));
        }(cmd, states, std::move(request)),
        "command");
    return true;
}

}  // namespace lib
