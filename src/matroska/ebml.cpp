/*
 * Decodes the variable-length numbers and element headers on which the Matroska parsers are built.
 * One routine reads both IDs and sizes, differing in whether the marker bit stays in the value,
 * and a header is an ID followed directly by a size.
 */
#include "matroska/ebml.hpp"

namespace matroska {

namespace {
Vint read_raw(Bytes b, bool keep_marker) {
    Vint v;
    if (b.empty()) {
        v.status = VintStatus::incomplete;
        return v;
    }
    const unsigned len = vint_length(b[0]);
    if (len == 0) return v;  // invalid
    if (b.size() < len) {
        v.status = VintStatus::incomplete;
        return v;
    }
    // The mask keeps the value bits of the first byte. Size bytes 40 02 have length 2 and mask
    // 0x3F, giving 2; a lone FF has all seven value bits set and means unknown.
    const std::uint64_t marker_free_mask = (len == 8) ? 0 : (0xFFu >> len);
    std::uint64_t value = keep_marker ? b[0] : (b[0] & marker_free_mask);
    bool all_ones = (b[0] & marker_free_mask) == marker_free_mask;
    for (unsigned i = 1; i < len; ++i) {
        value = (value << 8) | b[i];
        all_ones = all_ones && b[i] == 0xFF;
    }
    v.status = VintStatus::ok;
    v.value = value;
    v.length = static_cast<std::uint8_t>(len);
    v.unknown = !keep_marker && all_ones;
    return v;
}
}  // namespace

Vint read_id(Bytes b) { return read_raw(b, true); }

Vint read_vint_size(Bytes b) { return read_raw(b, false); }

std::uint64_t read_uint(Bytes b) {
    std::uint64_t v = 0;
    // Only the last eight bytes can reach the low 64 bits.
    if (b.size() > 8) b = b.subspan(b.size() - 8);
    for (auto byte : b) v = (v << 8) | byte;
    return v;
}

Header read_header(Bytes b) {
    Header h;
    const Vint i = read_id(b);
    if (!i.ok()) {
        h.status = i.status;
        return h;
    }
    // The size starts where the ID ended, so the ID must be read first.
    const Vint s = read_vint_size(b.subspan(i.length));
    if (!s.ok()) {
        h.status = s.status;
        return h;
    }
    h.status = VintStatus::ok;
    h.id = i.value;
    h.size = s.value;
    h.unknown = s.unknown;
    h.length = std::size_t{i.length} + s.length;
    return h;
}

}  // namespace matroska
