/*
 * Decides whether ffmpeg may read an address directly and builds its argument list for one remux
 * to MPEG-TS on stdout. Order matters in that list: ffmpeg applies options to the next file named,
 * so seek and whitelist precede the input and the codec options follow it.
 */
#include "vod_audio_proxy/converter_args.hpp"

#include <charconv>

#include "core/converter.hpp"
#include "core/url.hpp"

namespace vod_audio_proxy {

bool is_loopback_http(const boost::urls::url_view& url) {
    return url.scheme() == "http" && url.host_type() == boost::urls::host_type::ipv4 && url.encoded_host() == "127.0.0.1";
}

bool is_loopback_http(std::string_view url) {
    auto parsed = core::url::parse(url);
    return parsed && is_loopback_http(*parsed);
}

std::string format_seconds(double seconds) {
    // Fixed notation can be long: 1e308 takes 309 digits, which still fits.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

std::vector<std::string> build_ffmpeg_args(const std::string& input, std::uint32_t audio_stream_index, bool transcode_audio,
                                           double start_seconds) {
    std::vector<std::string> a = {"-hide_banner", "-loglevel", "warning"};
    // A start of exactly 0.1, or NaN, fails this comparison and adds no seek.
    if (start_seconds > 0.1) a.insert(a.end(), {"-noaccurate_seek", "-ss", format_seconds(start_seconds)});
    // The trailing "?" makes the audio optional: index 1 gives "0:a:1?", the second audio stream,
    // and an input without one still yields its video.
    a.insert(a.end(), {"-protocol_whitelist", std::string(core::converter::kProtocolWhitelist), "-i", input, "-map", "0:v:0", "-map", "0:a:" + std::to_string(audio_stream_index) + "?", "-c:v", "copy"});
    if (transcode_audio) a.insert(a.end(), {"-c:a", "aac", "-af", "aresample=async=1", "-ac", "2", "-b:a", "192k"});
    else a.insert(a.end(), {"-c:a", "copy"});
    a.insert(a.end(), {"-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1", "-f", "mpegts", "pipe:1"});
    return a;
}

}  // namespace vod_audio_proxy
