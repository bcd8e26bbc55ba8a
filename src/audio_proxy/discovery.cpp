/*
 * Picks the converter binary for the proxy and reports that choice as a JSON reply. Requests enter
 * through resolve_with_cache, which normalises the custom path into a cache key; on a miss,
 * resolve_ffmpeg hands the candidates to converter::resolve and maps the winner back to its
 * source. The availability command and session registration both take this route, so they share
 * the cache held in AudioProxyState.
 */
#include "audio_proxy/discovery.hpp"

#include "audio_proxy/commands.hpp"

#include "core/command.hpp"
#include "core/converter.hpp"
#include "core/runtime.hpp"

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

namespace {
asio::awaitable<Resolution> resolve_ffmpeg(AudioProxyState& state, std::optional<std::string> custom) {
    // A list set in the state replaces the built-in one. It must live past the wait below, because
    // the winner is looked up in it by index.
    const auto candidates = state.candidates ? state.candidates() : ffmpeg_candidates();
    std::vector<std::string> paths;
    for (const auto& c : candidates) paths.push_back(c.path);
    const auto limit = state.timings.probe_limit;
    converter::Probe probe = [limit](std::string path) { return probe_ffmpeg(std::move(path), limit); };
    auto r = co_await converter::resolve(std::move(custom), std::move(paths), std::move(probe));
    if (!r.choice) co_return Resolution{std::nullopt, std::move(r.custom_error)};
    // The choice is either the custom marker or an index into `paths`, which has the same order as
    // `candidates`. With a bundled copy in the built-in list, 0 is bundled and 1 is system;
    // without one, 0 is system.
    const auto source = r.choice->candidate == converter::Choice::custom ? FfmpegSource::custom
                                                                          : candidates[r.choice->candidate].source;
    co_return Resolution{ResolvedFfmpeg{std::move(r.choice->path), std::move(r.choice->probed), source},
                         std::move(r.custom_error)};
}
}  // namespace

asio::awaitable<Resolution> resolve_with_cache(AudioProxyState& state, std::optional<std::string> custom_path, bool force) {
    auto custom = core::converter::normalize_custom_path(custom_path);
    // `force` skips only the lookup; a successful new result is still stored for later calls.
    if (!force)
        if (auto hit = state.cache.find(custom)) co_return Resolution{std::move(hit->ffmpeg), std::move(hit->custom_error)};
    auto r = co_await resolve_ffmpeg(state, custom);
    // Failures are not stored, so a converter installed later can be found by the next call.
    if (r.first) state.cache.keep(custom, CachedResolution{*r.first, r.second});
    co_return r;
}

// Finding no converter is a normal reply with `available` false and null fields, not a command
// error. `customError` can be set while `available` is true: the custom path failed and a fallback
// answered.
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
