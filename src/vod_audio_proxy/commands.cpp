/*
 * Unpacks the dispatcher's arguments into typed values and awaits the module function of the same
 * name in the enclosing namespace, whose result is passed on unchanged. Every argument is checked
 * before that call, so a bad one starts nothing.
 */
#include "vod_audio_proxy/commands.hpp"

namespace vod_audio_proxy::command {

boost::asio::awaitable<core::CmdResult> vod_audio_remux_available(const core::Args& a, VodAudioProxyState& state) {
    auto ffmpeg_path = a.opt_text("ffmpegPath");
    if (!ffmpeg_path) co_return core::fail(ffmpeg_path.error());
    co_return co_await vod_audio_proxy::vod_audio_remux_available(state, std::move(*ffmpeg_path));
}

boost::asio::awaitable<core::CmdResult> register_vod_audio_remux(const core::Args& a, VodAudioProxyState& state) {
    auto url = a.text("url");
    auto user_agent = a.opt_text("userAgent");
    auto authorization = a.opt_text("authorization");
    auto audio_stream_index = a.u32("audioStreamIndex");
    auto start_seconds = a.number("startSeconds");
    auto transcode_audio = a.boolean("transcodeAudio");
    auto ffmpeg_path = a.opt_text("ffmpegPath");
    // All seven are read first and checked together. The dereferences below are valid only past
    // this point, since a failed result holds no value.
    if (auto e = core::first_error(url, user_agent, authorization, audio_stream_index, start_seconds, transcode_audio,
                                   ffmpeg_path))
        co_return core::fail(std::move(*e));
    RemuxRequest r;
    r.url = std::move(*url);
    // Two layers: the result was checked above, but the optional inside it may still be empty and
    // is passed on that way.
    r.user_agent = std::move(*user_agent);
    r.authorization = std::move(*authorization);
    r.audio_stream_index = *audio_stream_index;
    r.start_seconds = *start_seconds;
    r.transcode_audio = *transcode_audio;
    r.ffmpeg_path = std::move(*ffmpeg_path);
    co_return co_await vod_audio_proxy::register_vod_audio_remux(state, std::move(r));
}

boost::asio::awaitable<core::CmdResult> unregister_vod_audio_remux(const core::Args& a, VodAudioProxyState& state) {
    auto session_id = a.text("sessionId");
    if (!session_id) co_return core::fail(session_id.error());
    co_return co_await vod_audio_proxy::unregister_vod_audio_remux(state, std::move(*session_id));
}

}  // namespace vod_audio_proxy::command
