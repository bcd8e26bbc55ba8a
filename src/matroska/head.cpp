/*
 * Walks the nested elements at the start of a file and extracts the track list and timestamp
 * scale. A single child reader serves every level: it cuts a payload to its parent and yields the
 * offset of the next sibling, which drives each loop. The top level checks the EBML header and
 * Segment, then passes the Info and Tracks payloads down to their own parsers. Without a Tracks
 * element there is no result.
 */
#include "matroska/head.hpp"

#include "matroska/text.hpp"

namespace matroska {

namespace {

// One child of a master element: its header and its payload, cut to the parent's end.
struct Child {
    Header header;
    Bytes payload;
    std::size_t next = 0;  // offset after the (cut) payload
};

// Reads the child at `pos`; false when no readable header starts there.
bool read_child(Bytes parent, std::size_t pos, Child& c) {
    c.header = read_header(parent.subspan(pos));
    if (!c.header.ok()) return false;
    const std::size_t start = pos + c.header.length;
    const std::size_t avail = parent.size() - start;
    // The comparison is made in 64 bits before the cast. A child claiming 500 bytes with 100 left
    // gets 100, and its `next` is then the parent's end, which stops the caller's loop.
    const std::size_t len = (c.header.unknown || c.header.size > avail) ? avail : static_cast<std::size_t>(c.header.size);
    c.payload = parent.subspan(start, len);
    c.next = start + len;
    return true;
}

std::optional<MkvTrack> parse_track_entry(Bytes payload) {
    std::optional<std::uint64_t> number;
    std::optional<std::uint8_t> type;
    std::optional<bool> flag_default;
    std::optional<std::string> language, language_bcp47;
    MkvTrack t;
    Child c;
    for (std::size_t pos = 0; pos < payload.size() && read_child(payload, pos, c); pos = c.next) {
        switch (c.header.id) {
            case id::track_number: number = read_uint(c.payload); break;
            // The last byte of a big-endian number is its low eight bits.
            case id::track_type: type = c.payload.empty() ? 0 : c.payload.back(); break;
            case id::codec_id: t.codec_id = latin1_string(c.payload); break;
            case id::flag_default: flag_default = read_uint(c.payload) != 0; break;
            case id::name: t.name = sanitize_track_text(utf8_lossy(c.payload)); break;
            case id::language: language = latin1_string(c.payload); break;
            case id::language_bcp47: language_bcp47 = latin1_string(c.payload); break;
            default: break;
        }
    }
    // Number and type are required; an entry lacking either is dropped while its siblings are
    // kept.
    if (!number || !type) return std::nullopt;
    t.number = *number;
    t.track_type = *type;
    t.default_ = flag_default.value_or(true);
    // The BCP 47 tag wins whichever of the two elements comes first, which is why both are held
    // until the loop ends.
    t.language = language_bcp47 ? std::move(language_bcp47) : std::move(language);
    return t;
}

}  // namespace

std::optional<std::uint64_t> parse_info(Bytes payload) {
    std::optional<std::uint64_t> scale;
    Child c;
    for (std::size_t pos = 0; pos < payload.size(); pos = c.next) {
        // An unreadable child discards even a scale already found, whereas parse_tracks keeps the
        // tracks read before the damage.
        if (!read_child(payload, pos, c)) return std::nullopt;
        if (c.header.id == id::timestamp_scale) scale = read_uint(c.payload);
    }
    return scale;
}

std::vector<MkvTrack> parse_tracks(Bytes payload) {
    std::vector<MkvTrack> tracks;
    Child c;
    for (std::size_t pos = 0; pos < payload.size() && read_child(payload, pos, c); pos = c.next) {
        if (c.header.id != id::track_entry) continue;
        if (auto t = parse_track_entry(c.payload)) tracks.push_back(std::move(*t));
    }
    return tracks;
}

std::optional<HeadInfo> parse_head(Bytes data) {
    Child c;
    // Both top-level IDs take four bytes, so a first byte announcing length 0 or 1 cannot start
    // either and is rejected early.
    if (data.empty() || vint_length(data[0]) < 2 || !read_child(data, 0, c) || c.header.id != id::ebml)
        return std::nullopt;
    // An EBML header of unknown size counts as empty.
    std::size_t pos = c.header.unknown ? c.header.length : c.next;

    if (pos >= data.size() || vint_length(data[pos]) < 2) return std::nullopt;
    const Header segment = read_header(data.subspan(pos));
    if (!segment.ok() || segment.id != id::segment) return std::nullopt;
    // The Segment's size is not used: its children are read until a Cluster or the end of the
    // data.
    pos += segment.length;

    HeadInfo head;
    bool found = false;
    while (pos < data.size() && read_child(data, pos, c) && c.header.id != id::cluster) {
        if (c.header.id == id::info) {
            if (auto scale = parse_info(c.payload)) head.timestamp_scale = *scale;
        } else if (c.header.id == id::tracks) {
            head.tracks = parse_tracks(c.payload);
            found = true;
            // With no stated size the payload ran to the end of the data, so nothing can follow.
            if (c.header.unknown) return head;
        } else if (c.header.unknown) {
            // The end of this element is unknown, so no later sibling can be located.
            break;
        }
        pos = c.next;
    }
    if (!found) return std::nullopt;
    return head;
}

}  // namespace matroska
