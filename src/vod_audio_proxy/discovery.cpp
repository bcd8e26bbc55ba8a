/*
 * Answers which converter can remux, from the cache when possible. On a miss, ensure_probed has
 * resolve_and_probe_ffmpeg run probe_remux over the candidates and stores the outcome. The
 * availability command reports that outcome without the path itself.
 */
#include "vod_audio_proxy/discovery.hpp"

#include <boost/json/object.hpp>

#include "core/converter.hpp"
#include "vod_audio_proxy/commands.hpp"

namespace vod_audio_proxy {

namespace asio = boost::asio;

namespace {
// The remux probe: the path again when the converter has what remuxing needs.
asio::awaitable<core::Result<std::string>> probe_remux(std::string path) {
    if (auto ok = co_await core::converter::probe_remux_candidate(std::move(path))) co_return std::move(*ok);
    co_return core::fail("not a converter that can remux");
}
}  // namespace

asio::awaitable<Probed> resolve_and_probe_ffmpeg(VodAudioProxyState& state, std::optional<std::string> custom) {
    // A candidates function set in the state replaces the standard list.
    auto candidates = state.candidates ? state.candidates() : core::converter::remux_candidates();
    auto r = co_await converter::resolve(std::move(custom), std::move(candidates), probe_remux);
    // The flag only says that another converter is used instead of the custom one.
    if (!r.choice) co_return Probed{std::nullopt, false};
    // An error for the custom path beside a successful choice means that another candidate won.
    co_return Probed{std::move(r.choice->path), r.custom_error.has_value()};
}

asio::awaitable<Probed> ensure_probed(VodAudioProxyState& state, std::optional<std::string> custom_path) {
    // Normalised first, because this value is the key for both the lookup and the store; with the
    // raw spelling, equivalent paths could be probed separately.
    auto custom = core::converter::normalize_custom_path(custom_path);
    if (auto hit = state.cache.find(custom)) co_return std::move(*hit);
    auto r = co_await resolve_and_probe_ffmpeg(state, custom);
    state.cache.keep(custom, r);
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
