#include "audio_proxy/discovery.hpp"

#include "audio_proxy/commands.hpp"

#include "core/command.hpp"
#include "core/converter.hpp"
#include "core/runtime.hpp"
#include "external_player/validate_arg.hpp"

namespace audio_proxy {

namespace asio = boost::asio;

const char* source_name(FfmpegSource s) {
    switch (s) {
        case FfmpegSource::custom: return "custom";
        case FfmpegSource::bundled: return "bundled";
        case FfmpegSource::system: return "system";
    }
    return "system";
}

std::vector<Candidate> ffmpeg_candidates() {
    std::vector<Candidate> out;
    if (auto b = core::converter::bundled_path()) out.push_back({*b, FfmpegSource::bundled});
    out.push_back({"ffmpeg", FfmpegSource::system});
    return out;
}

asio::awaitable<core::Result<std::string>> probe_ffmpeg(std::string path, std::chrono::milliseconds limit) {
    co_return co_await core::converter::probe_version(std::move(path), limit);
}

std::optional<std::string> validate_custom_path(const std::string& path) {
    return external_player::validate_converter_path(path);
}

namespace {
std::optional<std::pair<ResolvedFfmpeg, std::optional<std::string>>> cached_hit(AudioProxyState& state,
                                                                                 const std::optional<std::string>& custom,
                                                                                 bool force) {
    if (force) return std::nullopt;
    std::lock_guard lk(state.cache_mu);
    if (!state.cache || state.cache->custom_path != custom) return std::nullopt;
    return std::make_pair(state.cache->ffmpeg, state.cache->custom_error);
}

asio::awaitable<Resolution> resolve_ffmpeg(AudioProxyState& state, std::optional<std::string> custom) {
    std::optional<std::string> custom_error;
    const auto limit = state.timings.probe_limit;
    if (custom) {
        if (auto bad = validate_custom_path(*custom)) {
            custom_error = *bad;
        } else {
            auto v = co_await probe_ffmpeg(*custom, limit);
            if (v) co_return Resolution{ResolvedFfmpeg{*custom, *v, FfmpegSource::custom}, std::nullopt};
            custom_error = v.error();
        }
    }
    auto candidates = state.candidates ? state.candidates() : ffmpeg_candidates();
    for (auto& c : candidates) {
        auto v = co_await probe_ffmpeg(c.path, limit);
        if (v) co_return Resolution{ResolvedFfmpeg{c.path, *v, c.source}, custom_error};
    }
    co_return Resolution{std::nullopt, custom_error};
}
}  // namespace

asio::awaitable<Resolution> resolve_with_cache(AudioProxyState& state, std::optional<std::string> custom_path, bool force) {
    auto custom = core::converter::normalize_custom_path(custom_path);
    if (auto hit = cached_hit(state, custom, force)) co_return Resolution{hit->first, hit->second};
    auto r = co_await resolve_ffmpeg(state, custom);
    if (r.first) {
        std::lock_guard lk(state.cache_mu);
        state.cache = CachedResolution{*r.first, custom, r.second};
    }
    co_return r;
}

asio::awaitable<core::CmdResult> audio_transcode_available(AudioProxyState& state, std::optional<std::string> custom_path,
                                                           std::optional<bool> force) {
    auto [ffmpeg, custom_error] = co_await resolve_with_cache(state, std::move(custom_path), force.value_or(false));
    boost::json::object o;
    o["available"] = ffmpeg.has_value();
    o["customError"] = custom_error ? boost::json::value(*custom_error) : boost::json::value(nullptr);
    o["path"] = ffmpeg ? boost::json::value(ffmpeg->path) : boost::json::value(nullptr);
    o["source"] = ffmpeg ? boost::json::value(source_name(ffmpeg->source)) : boost::json::value(nullptr);
    o["version"] = ffmpeg ? boost::json::value(ffmpeg->version) : boost::json::value(nullptr);
    co_return boost::json::value(std::move(o));
}

}  // namespace audio_proxy
