#pragma once
// What the converter is told: where it reads (the upstream itself, or this proxy's forward route)
// and its argument list.

#include <boost/url/url_view.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vod_audio_proxy {

// True for an http URL whose host is 127.0.0.1 (after the WHATWG normalisation, so "127.1" too):
// the converter then reads it itself. Every other address, "localhost" included, goes through the
// forward route: our loopback servers admit only the Host "127.0.0.1:<port>", and the converter
// would send "localhost:<port>".
bool is_loopback_http(std::string_view url);
bool is_loopback_http(const boost::urls::url_view& url);

// The start position as the shortest plain decimal that reads back as the same double: 12.5 → "12.5",
// 90 → "90", never an exponent.
std::string format_seconds(double seconds);

// -hide_banner -loglevel warning [-noaccurate_seek -ss <start>] -i <input> -map 0:v:0 -map 0:a:<index>?
// -c:v copy (-c:a aac -af aresample=async=1 -ac 2 -b:a 192k | -c:a copy) -muxdelay 0 -muxpreload 0
// -flush_packets 1 -f mpegts pipe:1. The seek is there only for a start above 0.1 s.
std::vector<std::string> build_ffmpeg_args(const std::string& input, std::uint32_t audio_stream_index, bool transcode_audio,
                                           double start_seconds);

}  // namespace vod_audio_proxy
