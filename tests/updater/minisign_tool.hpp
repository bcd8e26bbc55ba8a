/*
 * Gives the updater tests real minisign keys and signatures, plus small file helpers. A Key runs
 * the minisign program to write its pair into a folder, and sign() runs it again and reads back
 * the signature file it wrote. Base64 is encoded here independently of the updater's own decoder.
 * The paths and comments are placed in single quotes in shell commands, so they must not contain a
 * single quote.
 */
#pragma once
// Keys and signatures made by the real minisign tool, in a private directory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_minisign {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so an empty result does not show that the
// file exists.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Existing contents are replaced and the mode is kept. The parent folder must exist already, and a
// failed write is not reported.
inline void put(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary) << content; }

// Pads to a multiple of four characters: "Ed" is the bytes 0x45 0x64, which split into 17, 22 and
// 16 and give "RWQ=".
inline std::string base64(std::string_view in) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Adding to `i` instead of subtracting from the unsigned size keeps inputs shorter than three
    // bytes out of the loop.
    for (; i + 2 < in.size(); i += 3) {
        // Without the casts, bytes from 0x80 up could be sign-extended and spoil the bits of their
        // neighbours.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// A key pair in its own directory.
class Key {
public:
    explicit Key(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        // -W makes a secret key without a password, so nothing waits for input, and -f overwrites
        // an earlier pair in the same folder.
        std::string cmd = "minisign -G -W -f -p '" + pub().string() + "' -s '" + sec().string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -G failed");
    }
    fs::path pub() const { return dir_ / "key.pub"; }
    fs::path sec() const { return dir_ / "key.sec"; }
    // The public key file's text and its Base64 (the form the build carries).
    std::string pub_text() const { return slurp(pub()); }
    std::string pub_base64() const { return base64(pub_text()); }

    // Signs `file` with the trusted comment; returns the signature file's text.
    std::string sign(const fs::path& file, const std::string& trusted, bool legacy = false) const {
        // Each call for the same file overwrites the same .minisig, so callers keep the returned
        // text and not the path.
        auto sig = fs::path(file.string() + ".minisig");
        std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec().string() + "' -m '" +
                          file.string() + "' -x '" + sig.string() + "' -t '" + trusted + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -S failed");
        return slurp(sig);
    }

private:
    fs::path dir_;
};

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp fills in the X characters in place, so it needs a writable string of its own.
        std::string t = (fs::temp_directory_path() / "updater-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace test_minisign
