#include "vod_audio_proxy/discovery.hpp"

#include <boost/json/object.hpp>

#include "core/converter.hpp"
#include "external_player/validate_arg.hpp"
#include "vod_audio_proxy/commands.hpp"

namespace vod_audio_proxy {

namespace asio = boost::asio;

asio::awaitable<Probed> resolve_and_probe_ffmpeg(VodAudioProxyState& state, std::optional<std::string> custom) {
    bool ignored = false;
    if (custom) {
        if (external_player::validate_converter_path(*custom)) {
            ignored = true;
        } else if (auto ok = co_await core::converter::probe_remux_candidate(*custom)) {
            co_return Probed{std::move(ok), false};
        } else {
            ignored = true;
        }
    }
    auto candidates = state.candidates ? state.candidates() : core::converter::remux_candidates();
    for (auto& c : candidates) {
        if (auto ok = co_await core::converter::probe_remux_candidate(c)) co_return Probed{std::move(ok), ignored};
    }
    // The flag only says that another converter is used instead of the custom one.
    co_return Probed{std::nullopt, false};
}

asio::awaitable<Probed> ensure_probed(VodAudioProxyState& state, std::optional<std::string> custom_path) {
    auto custom = core::converter::normalize_custom_path(custom_path);
    {
        std::lock_guard lk(state.cache_mu);
        if (state.cache && state.cache->custom_path == custom)
            co_return Probed{state.cache->path, state.cache->custom_path_ignored};
    }
    auto r = co_await resolve_and_probe_ffmpeg(state, custom);
    {
        std::lock_guard lk(state.cache_mu);
        state.cache = CachedProbeResolution{custom, r.path, r.custom_path_ignored};
    }
    co_return r;
}

asio::awaitable<core::CmdResult> vod_audio_remux_available(VodAudioProxyState& state, std::optional<std::string> ffmpeg_path) {
    auto r = co_await ensure_probed(state, std::move(ffmpeg_path));
    boost::json::object o;
    o["available"] = r.path.has_value();
    o["customPathIgnored"] = r.custom_path_ignored;
    co_return boost::json::value(std::move(o));
}

}  // namespace vod_audio_proxy
