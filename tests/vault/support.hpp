#pragma once
// Shared fixtures of the vault tests: a private data directory, byte patterns, log capture.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace vault::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "plim-vault-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Points the application-data directory at a fresh temporary tree for the test's lifetime.
class DataHome {
public:
    DataHome() {
        old_ = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    }
    ~DataHome() {
        if (old_)
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    fs::path vault() const { return tmp_.path() / "data" / "tv.plim.desktop" / "vault"; }
    const fs::path& root() const { return tmp_.path(); }

private:
    TempDir tmp_;
    std::optional<std::string> old_;
};

// Makes sure no test ever reaches the user's own credential store: an unreachable session bus.
inline void without_session_bus() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-vault-test", 1); }

// Deterministic, position-dependent bytes: byte i of a pattern seeded s.
inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = seed * 2654435761u + 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<std::uint8_t>(x);
    }
    return out;
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& p, std::string_view s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// Collects the log records written while it lives (they also go to standard output).
class LogCapture {
public:
    LogCapture() { core::log::init({dir_.path(), "capture", "dated", 50'000'000, true}); }
    ~LogCapture() { core::log::shutdown(); }
    std::string text() const { return read_text(dir_.path() / "capture.log"); }
    bool contains(std::string_view s) const { return text().find(s) != std::string::npos; }

private:
    TempDir dir_;
};

}  // namespace vault::test
