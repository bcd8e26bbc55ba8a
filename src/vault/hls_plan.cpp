/*
 * Turns the text of a playlist into the files to download and the rewritten playlists that refer
 * to them by local name. A media playlist becomes a single track at once. For a master, one
 * variant and its matching renditions are picked, the playlist of each is fetched in turn, and
 * each text is planned as a track of its own; the tracks' fetch lists are merged at the end. The
 * first stop, hold or failure on the way becomes the result, so a caller never gets part of a
 * plan.
 */
#include "vault/hls_plan.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/url.hpp"
#include "vault/device_key.hpp"
#include "vault/jobs.hpp"
#include "vault/source.hpp"

// g++ 12 pairs the coroutine frame's delete with the wrong new (asio's frame allocator defines
// both); the warning is spurious.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vault {

namespace asio = boost::asio;
namespace http = core::http;

namespace {

constexpr std::size_t playlist_cap = 16 * 1024 * 1024;
// Bits per second, the same unit as the bandwidths it is added to.
constexpr std::uint64_t extra_audio_rate = 128'000;

// Changes A to Z alone, so the locale plays no part and bytes from 0x80 up pass through as they
// are.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The address of `reference` against `base` when it is an http(s) URL.
std::optional<std::string> usable(std::string_view base, std::string_view reference) {
    auto resolved = m3u8::resolve(base, reference);
    if (!resolved) return std::nullopt;
    auto u = core::url::parse(*resolved);
    // An absolute reference brings its own scheme, so the check has to be made on the resolved
    // address, not on `base`.
    if (!u || !core::url::is_http(*u)) return std::nullopt;
    return resolved;
}

// Converting a double outside the integer's range is undefined, so both ends are caught first. The
// negated test also sends NaN to 0. The upper constant rounds to 2^64 as a double, so whatever is
// below it fits.
std::uint64_t saturate(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// The charset a Content-Type names, lower case; empty when none.
std::string charset_of(std::string_view content_type) {
    const std::string lower = lower_ascii(content_type);
    auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    // The 8 skips "charset=". This is a view into the local `lower`, hence the copy on return. For
    // `text/plain; charset="UTF-8"; a=b` the cut at the semicolon and the trimming leave `utf-8`.
    std::string_view v = std::string_view(lower).substr(at + 8);
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.front() == ' ' || v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
    return std::string(v);
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to the length of the
// maximal ill-formed part to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    int need = 0;
    // The range allowed for the second byte. Some lead bytes narrow it: E0 and F0 to shut out
    // overlong forms, ED to shut out surrogates, F4 to end at U+10FFFF. Later bytes take the full
    // 80 to BF.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else {
        // Stray continuation bytes, C0, C1 and F5 upwards cannot begin a sequence, so this one
        // byte is the whole ill-formed part.
        bad = 1;
        return 0;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[j]);
        if (b < (k == 0 ? lo : 0x80u) || b > (k == 0 ? hi : 0xBFu)) break;
    }
    // `j` rests on the first byte that did not fit. For E2 82 41 that is the 41, so `bad` is 2 and
    // the 41 is read again as a letter of its own. `bad` is at least 1 here, which keeps the loop
    // in decode_text moving.
    if (j - i == static_cast<std::size_t>(need) + 1) return j - i;
    bad = j - i;
    return 0;
}

}  // namespace

std::string decode_text(std::string bytes, std::optional<std::string_view> content_type) {
    const std::string charset = content_type ? charset_of(*content_type) : std::string();
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "iso8859-1" || charset == "windows-1252" ||
        charset == "cp1252") {
        // Pure ASCII has the same bytes in UTF-8, so the body can go back untouched.
        if (std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return bytes;
        std::string out;
        out.reserve(bytes.size() + bytes.size() / 4);
        for (char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x80) {
                out.push_back(ch);
            } else {
                // The top two bits go into the first byte and the low six into the second: E9
                // becomes C3 A9.
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }
    std::size_t bad = 0, i = 0;
    while (i < bytes.size()) {
        const std::size_t n = utf8_sequence(bytes, i, bad);
        if (n == 0) break;
        i += n;
    }
    if (i == bytes.size()) return bytes;  // well formed: no copy
    // The scan above stopped at `i`, so what lies before it is known to be well formed and is
    // copied in one piece. The loop then reads on from the bad spot.
    std::string out(bytes, 0, i);
    while (i < bytes.size()) {
        const std::size_t n = utf8_sequence(bytes, i, bad);
        if (n > 0) {
            out.append(bytes, i, n);
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

std::string_view unusable_address(FileKind kind) {
    switch (kind) {
        case FileKind::init: return "an init segment has an unusable address";
        case FileKind::key: return "a key has an unusable address";
        case FileKind::segment: break;
    }
    return "a segment has an unusable address";
}

namespace {
// The extension rule over a path (or a whole text that does not parse as a URL).
std::string extension_of_path(std::string_view path) {
    std::string_view last = path;
    // Cutting at the slash first keeps a dot in a folder name out of it: "v1.2/seg" gives "ts",
    // while "v1.2/seg.M4S" gives "m4s".
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos) return "ts";
    std::string ext = lower_ascii(last.substr(dot + 1));
    // The extension ends up in an entry name, so a long or odd ending is replaced and not carried
    // over. A name ending in a dot passes both tests and gives an empty extension.
    if (ext.size() > 4) return "ts";
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "ts";
    return ext;
}
}  // namespace

std::string extension_of(std::string_view url) {
    if (auto u = core::url::parse(url)) return extension_of_path(u->encoded_path());
    return extension_of_path(url);
}

// Names are collected in the order of the parsed lists, so `names.keys[j]` belongs to key j and
// `names.segments[i]` to segment i. Keep that pairing when changing the loops, since the rewrite
// at the end gets nothing else to match names with addresses.
core::Result<TrackPlan> plan_track(std::string_view url, std::string_view text, std::string_view prefix) {
    const m3u8::MediaPlaylist media = m3u8::parse_media(text);
    TrackPlan out;
    m3u8::LocalNames names;
    out.fetches.reserve(media.segments.size() + media.keys.size() + 1);
    // A base that does not parse is reported by the first `take`, so the failure can name the kind
    // of file that needed it. A playlist that lists no files does not fail over it.
    auto base = core::url::parse(url);
    // Resolves one address of the playlist and lists its fetch; gives the file's local name.
    auto take = [&](FileKind kind, std::string_view ref, std::optional<m3u8::ByteRange> range,
                    const auto& local_name) -> core::Result<std::string> {
        if (!base) return core::fail(std::string(unusable_address(kind)));
        auto address = core::url::resolve(*base, ref);
        if (!address || !core::url::is_http(*address)) return core::fail(std::string(unusable_address(kind)));
        std::string local = local_name(extension_of_path(address->encoded_path()));
        // Tells the rewrite that a ranged file is stored as its range alone, under its own name.
        if (range) names.ranges_cut = true;
        out.fetches.push_back(Fetch{fmt::format("{}/{}", prefix, local), std::string(address->buffer()), kind, range});
        return local;
    };
    if (media.init) {
        auto local = take(FileKind::init, media.init->uri, media.init->range,
                          [](const std::string& ext) { return "init." + ext; });
        if (!local) return core::fail(local.error());
        names.init = std::move(*local);
    }
    for (std::size_t j = 0; j < media.keys.size(); ++j) {
        // Keys are named by index with a fixed extension; the one in the address is ignored.
        auto local = take(FileKind::key, media.keys[j], std::nullopt, [j](const std::string&) { return fmt::format("k{}.key", j); });
        if (!local) return core::fail(local.error());
        names.keys.push_back(std::move(*local));
    }
    names.segments.reserve(media.segments.size());
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
        const auto& s = media.segments[i];
        // Segment 7 with extension "ts" becomes "00007.ts". The index keeps names apart even when
        // several segments are ranges of one address. Five digits is a minimum width: segment
        // 100000 simply gets six.
        auto local = take(FileKind::segment, s.uri, s.range, [i](const std::string& ext) { return fmt::format("{:05}.{}", i, ext); });
        if (!local) return core::fail(local.error());
        names.segments.push_back(std::move(*local));
    }
    out.playlist = m3u8::rewrite_media(text, names);
    return out;
}

// File i of a list of n gets the position i/n. Lists A of 4 and B of 2 have positions 0, 0.25,
// 0.5, 0.75 and 0, 0.5, which gives A0 B0 A1 A2 B1 A3. Ties go to the earlier list, and within a
// list the order is kept, so its init section and keys stay ahead of its segments.
std::vector<Fetch> interleave(std::vector<std::vector<Fetch>> lists) {
    struct Slot {
        double position;
        std::size_t list, item;
    };
    std::vector<Slot> slots;
    for (std::size_t l = 0; l < lists.size(); ++l) {
        const double n = static_cast<double>(std::max<std::size_t>(lists[l].size(), 1));
        for (std::size_t i = 0; i < lists[l].size(); ++i) slots.push_back({static_cast<double>(i) / n, l, i});
    }
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.position < b.position; });
    std::vector<Fetch> out;
    out.reserve(slots.size());
    // Each slot names a different item, so each fetch is moved out exactly once.
    for (const auto& s : slots) out.push_back(std::move(lists[s.list][s.item]));
    return out;
}

// 600 seconds at 2,000,000 b/s with three audio renditions: two of them add 256,000 b/s, and
// 2,256,000 * 600 / 8 gives 169,200,000 bytes. With no audio rendition the test on the count
// avoids 0 - 1 in unsigned arithmetic.
std::uint64_t estimate_size(double seconds, const m3u8::Variant& v, std::size_t audio_tracks) {
    const std::uint64_t rate = v.average_bandwidth.value_or(v.bandwidth);
    const std::uint64_t extra = extra_audio_rate * (audio_tracks > 1 ? audio_tracks - 1 : 0);
    // The room left is compared before adding, because the sum itself would wrap around.
    const std::uint64_t sum = rate > std::numeric_limits<std::uint64_t>::max() - extra ? std::numeric_limits<std::uint64_t>::max()
                                                                                          : rate + extra;
    return saturate(seconds * static_cast<double>(sum) / 8.0);
}

// The strings are taken by value and live in the coroutine frame, but `stop` is a reference and
// must outlive the whole run of the coroutine.
asio::awaitable<Step<std::string>> get_text(std::string url, std::optional<std::string> user_agent, std::string unusable,
                                            const std::atomic<bool>& stop) {
    auto transfer = http::Client::shared().start(get_request(std::move(url), user_agent));
    auto strand = co_await asio::this_coro::executor;
    // The callback holds its own share of the transfer, so the pointer is valid whenever the watch
    // calls it.
    std::function<void()> drop = [transfer] { transfer->cancel(); };
    Watch watch(strand, stop, std::move(drop));
    auto head = co_await transfer->head();
    // The watch is asked before the result is looked at, here and after each body read. A transfer
    // it cancelled may come back as an error, which would otherwise be reported as a server
    // failure.
    if (watch.fired()) co_return interruption(stop);
    if (!head) {
        if (is_refused(head.error())) co_return Failure::fatal(std::move(unusable));
        co_return Failure::transient("cannot reach the server: " + head.error().message);
    }
    if (head->status < 200 || head->status > 299) {
        // The body matters here because the connection limit is recognized from the status and the
        // text together. If it cannot be read, the text is empty and the status has to do.
        auto body = co_await read_body_text(*transfer, error_body_cap);
        if (watch.fired()) co_return interruption(stop);
        const std::string text = body ? std::move(body->text) : std::string();
        if (is_connection_limit(head->status, text)) co_return Failure::fatal(std::string(account_busy));
        // The limit test comes first, since it overrides this sorting by status. A 408 or 503 may
        // pass on another try; a 404 is final.
        const bool transient = head->status == 408 || head->status >= 500;
        co_return Failure::answered(head->status, transient ? Failure::Kind::transient : Failure::Kind::fatal);
    }
    auto body = co_await read_body_text(*transfer, playlist_cap);
    if (watch.fired()) co_return interruption(stop);
    if (!body) co_return Failure::transient(body.error().message);
    // A playlist cut at the cap would lose its last segments, so it is refused and not planned
    // short.
    if (body->over_cap) co_return Failure::fatal("the playlist is too large");
    auto type = head->header("content-type");
    co_return decode_text(std::move(body->text), type ? std::optional<std::string_view>(*type) : std::nullopt);
}

asio::awaitable<Step<HlsPlan>> plan_hls(std::string text, std::string final_url, std::optional<std::string> user_agent,
                                        const std::atomic<bool>& stop) {
    HlsPlan plan;
    // Given a media playlist directly, there is no bandwidth to reckon with, so `estimate` stays
    // 0. The fixed master points at "v/index.m3u8", the name the track is stored under.
    if (!m3u8::is_master(text)) {
        auto track = plan_track(final_url, text, "v");
        if (!track) co_return Failure::fatal(track.error());
        plan.texts.emplace_back("v/index.m3u8", std::move(track->playlist));
        plan.texts.emplace_back("master.m3u8", std::string(fixed_master));
        plan.fetches = std::move(track->fetches);
        co_return plan;
    }

    const m3u8::Master master = m3u8::parse_master(text);
    const auto variant = m3u8::download_variant(master, max_download_height);
    if (!variant) co_return Failure::fatal("this stream lists no playable quality");
    core::log::info(log_target, "[vault] saving the {} variant ({} b/s, {} on average)",
                    variant->resolution.value_or("unsized"), variant->bandwidth, variant->average_bandwidth.value_or(0));

    // Every audio and subtitle rendition of the variant's groups, every language.
    std::map<std::string, std::string> rendition_names;
    std::vector<std::pair<std::string, std::string>> renditions;  // (prefix, URI as written)
    std::size_t audio = 0, subtitles = 0;
    for (const auto& r : master.renditions) {
        // A rendition without a URI has its media inside the variant's own segments, so there is
        // nothing further to fetch for it.
        if (!r.uri || r.kind == m3u8::MediaKind::other) continue;
        std::string prefix;
        // The numbers count kept renditions, not listed ones: if the second and fourth audio
        // entries match the variant's group, they become a0 and a1. The final `audio` count also
        // feeds the size estimate.
        if (r.kind == m3u8::MediaKind::audio && variant->audio && r.group_id == *variant->audio)
            prefix = fmt::format("a{}", audio++);
        else if (r.kind == m3u8::MediaKind::subtitles && variant->subtitles && r.group_id == *variant->subtitles)
            prefix = fmt::format("s{}", subtitles++);
        else
            continue;
        rendition_names[*r.uri] = prefix + "/index.m3u8";
        renditions.emplace_back(std::move(prefix), *r.uri);
    }
    // The names are all settled by now, so the master can be rewritten before a single track
    // playlist has been fetched. The variant and renditions are passed by their URIs as written in
    // the text, not by resolved addresses.
    plan.texts.emplace_back("master.m3u8", m3u8::rewrite_master(text, variant->uri, "v/index.m3u8", rendition_names));

    auto variant_url = usable(final_url, variant->uri);
    if (!variant_url) co_return Failure::fatal("this stream's quality has an unusable address");
    std::vector<std::vector<Fetch>> lists;
    {
        auto got = co_await get_text(*variant_url, user_agent, "this stream's quality has an unusable address", stop);
        if (auto* o = std::get_if<Outcome>(&got)) co_return *o;
        if (auto* f = std::get_if<Failure>(&got)) co_return std::move(*f);
        const std::string& media = std::get<std::string>(got);
        // The length is taken from the variant alone; the renditions are assumed to run alongside
        // it and enter only through their count.
        plan.estimate = estimate_size(m3u8::parse_media(media).duration, *variant, audio);
        auto track = plan_track(*variant_url, media, "v");
        if (!track) co_return Failure::fatal(track.error());
        plan.texts.emplace_back("v/index.m3u8", std::move(track->playlist));
        // The variant's list goes in first, so interleave puts its files ahead of the renditions'
        // at equal positions.
        lists.push_back(std::move(track->fetches));
    }
    // Renditions are fetched one by one, in the order the master lists them. Each is required: a
    // single one that cannot be fetched or planned fails the whole plan.
    for (const auto& [prefix, uri] : renditions) {
        auto url = usable(final_url, uri);
        if (!url) co_return Failure::fatal("a track has an unusable address");
        auto got = co_await get_text(*url, user_agent, "a track has an unusable address", stop);
        if (auto* o = std::get_if<Outcome>(&got)) co_return *o;
        if (auto* f = std::get_if<Failure>(&got)) co_return std::move(*f);
        auto track = plan_track(*url, std::get<std::string>(got), prefix);
        if (!track) co_return Failure::fatal(track.error());
        plan.texts.emplace_back(prefix + "/index.m3u8", std::move(track->playlist));
        lists.push_back(std::move(track->fetches));
    }
    plan.fetches = interleave(std::move(lists));
    co_return plan;
}

}  // namespace vault
