/*
 * Converts the payload of a subtitle block to display text according to the track's codec. Both
 * decoders first repair the bytes into valid UTF-8, so later steps can work on single ASCII
 * characters without splitting a longer sequence. Text that is empty after trimming yields no
 * value, and the scanner then emits no cue.
 */
#include "matroska/subtitle.hpp"

#include "matroska/text.hpp"

namespace matroska {

namespace {

std::optional<std::string> decode_utf8(Bytes payload) {
    const std::string s = utf8_lossy(payload);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            // The LF of a CR LF pair is skipped, so the pair gives one line break, not two.
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    // Only the size of the trimmed view is used, so changing the string it points into does no
    // harm.
    out.resize(trim_space_end(out).size());
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> decode_ass(Bytes payload) {
    const std::string s = utf8_lossy(payload);
    // ReadOrder, Layer, Style, Name, MarginL, MarginR, MarginV and Effect come first.
    std::size_t pos = 0;
    // "0,0,Default,,0,0,0,,Hi, you" leaves "Hi, you": commas after the eighth belong to the text.
    // Fewer than eight give no cue.
    for (int commas = 0; commas < 8; ++commas) {
        const std::size_t c = s.find(',', pos);
        if (c == std::string::npos) return std::nullopt;
        pos = c + 1;
    }
    std::string plain;
    plain.reserve(s.size() - pos);
    bool in_override = false;
    for (std::size_t i = pos; i < s.size(); ++i) {
        const char ch = s[i];
        // An unclosed brace hides the rest of the text, and a stray closing brace is dropped.
        if (ch == '{') in_override = true;
        else if (ch == '}') in_override = false;
        else if (!in_override) plain.push_back(ch);
    }
    // Escapes are replaced only after the override blocks are gone.
    std::string out;
    out.reserve(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // The NUL stands for the end of the text, so a final backslash is kept as it is.
        const char next = i + 1 < plain.size() ? plain[i + 1] : '\0';
        if (plain[i] == '\\' && next == 'N') out.push_back('\n');
        else if (plain[i] == '\\' && next == 'h') out.append("\xC2\xA0");
        else if (plain[i] == '\\' && next == 'n') out.push_back(' ');
        else {
            out.push_back(plain[i]);
            continue;
        }
        ++i;
    }
    const std::string_view trimmed = trim_space(out);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::optional<SubtitleCodec> subtitle_codec_for(std::string_view codec_id) {
    if (codec_id == "S_TEXT/UTF8") return SubtitleCodec::utf8;
    if (codec_id == "S_TEXT/ASS" || codec_id == "S_TEXT/SSA") return SubtitleCodec::ass;
    return std::nullopt;
}

std::optional<std::string> decode_subtitle(SubtitleCodec codec, Bytes payload) {
    return codec == SubtitleCodec::utf8 ? decode_utf8(payload) : decode_ass(payload);
}

}  // namespace matroska
