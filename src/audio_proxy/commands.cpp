/*
 * Reads the dispatcher's named arguments into typed values and hands them to the audio_proxy
 * functions of the same names, answering with an error instead when an argument cannot be read.
 */
#include "audio_proxy/commands.hpp"

namespace audio_proxy::command {

boost::asio::awaitable<core::CmdResult> audio_transcode_available(const core::Args& a, AudioProxyState& state) {
    auto custom_path = a.opt_text("customPath");
    auto force = a.opt_boolean("force");
    // Must come before the dereferences below, which need successful reads. An optional argument
    // has two layers: the outer carries a read error, the inner optional is passed on as it is.
    if (auto e = core::first_error(custom_path, force)) co_return core::fail(std::move(*e));
    co_return co_await audio_proxy::audio_transcode_available(state, std::move(*custom_path), *force);
}

boost::asio::awaitable<core::CmdResult> register_audio_transcode(const core::Args& a, AudioProxyState& state) {
    auto url = a.text("url");
    auto user_agent = a.opt_text("userAgent");
    auto authorization = a.opt_text("authorization");
    auto ffmpeg_path = a.opt_text("ffmpegPath");
    // All four are read first, so the answer does not depend on how far reading got.
    if (auto e = core::first_error(url, user_agent, authorization, ffmpeg_path)) co_return core::fail(std::move(*e));
    co_return co_await audio_proxy::register_audio_transcode(state, std::move(*url), std::move(*user_agent),
                                                             std::move(*authorization), std::move(*ffmpeg_path));
}

boost::asio::awaitable<core::CmdResult> unregister_audio_transcode(const core::Args& a, AudioProxyState& state) {
    auto session_id = a.text("sessionId");
    if (!session_id) co_return core::fail(session_id.error());
    co_return co_await audio_proxy::unregister_audio_transcode(state, std::move(*session_id));
}

}  // namespace audio_proxy::command
