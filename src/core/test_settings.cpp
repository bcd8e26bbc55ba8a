#include "core/test_settings.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace core::test_settings {

std::optional<std::string> value([[maybe_unused]] std::string_view name) {
#ifdef PLIM_TEST_SETTINGS
    std::string var = "PLIM_TV_TEST_" + std::string(name);
    if (const char* v = std::getenv(var.c_str()); v && *v) return std::string(v);
#endif
    return std::nullopt;
}

std::optional<std::string> extra_ca_file() {
#ifdef PLIM_TEST_SETTINGS
    const char* v = std::getenv("PLIM_TV_TEST_CA");
    if (v && *v) return std::string(v);
#endif
    return std::nullopt;
}

bool automation_allowed() {
#ifdef PLIM_TEST_SETTINGS
    return true;
#else
    return false;
#endif
}

bool startup_trace() {
#ifdef PLIM_TEST_SETTINGS
    static const bool on = [] {
        const char* v = std::getenv("PLIM_TV_STARTUP_TRACE");
        return v && *v == '1';
    }();
    return on;
#else
    return false;
#endif
}

void trace_startup(std::string_view phase, double epoch_ms) {
    if (!startup_trace()) return;
    std::fprintf(stderr, "[startup] %.*s %.3f\n", static_cast<int>(phase.size()), phase.data(), epoch_ms);
    std::fflush(stderr);
}

void trace_startup(std::string_view phase) {
    if (!startup_trace()) return;
    using namespace std::chrono;
    trace_startup(phase, duration<double, std::milli>(system_clock::now().time_since_epoch()).count());
}

std::optional<long> vault_retry_second_ms() {
#ifdef PLIM_TEST_SETTINGS
    const char* v = std::getenv("PLIM_TV_TEST_VAULT_RETRY_SECOND_MS");
    if (v && *v) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (*end == '\0' && ms > 0 && ms <= 1000) return ms;
    }
#endif
    return std::nullopt;
}

}  // namespace core::test_settings
