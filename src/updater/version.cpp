/*
 * Parses version text and ranks the results. parse_version cuts the text from the right, first
 * build metadata, then pre-release identifiers, and what remains must be exactly three numbers.
 * compare relies on the parser having refused numeric identifiers with leading zeros.
 */
#include "updater/version.hpp"

#include <charconv>

namespace updater {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "0" passes and "01" does not. A number too large for the type makes from_chars report an error
// and is refused rather than wrapped.
bool numeric(std::string_view s, unsigned long long& out) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers' checks can refuse it.
// The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto i = s.find(sep);
        out.push_back(s.substr(0, i));
        if (i == std::string_view::npos) return out;
        s.remove_prefix(i + 1);
    }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    Version v;
    // The plus is looked for first because metadata may contain a dash: in "1.0.0+a-b" the dash
    // does not start a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        for (auto id : split(v.build, '.'))
            if (!identifier_chars(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3 || !numeric(core[0], v.major) || !numeric(core[1], v.minor) || !numeric(core[2], v.patch))
        return std::nullopt;
    return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // The operands are swapped on purpose: 1.9.0 against 1.9.0-beta.2 compares 2 with 0 and ranks
    // greater. Two releases compare 0 with 0 and are equal.
    if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();  // a release ranks above
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // "10" beats "9" by length, where byte order would put it below. No conversion is
            // made, so long numbers cannot overflow.
            if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
            if (auto c = x.compare(y) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            return c;
        }
    }
    return a.pre.size() <=> b.pre.size();
}

}  // namespace updater
