#pragma once
// Why a step of a download failed: the text the page and the log show, whether another attempt
// may mend it, and the status when the failure is the server's answer.

#include <optional>
#include <string>

namespace vault {

// Not an aggregate: it may sit in a co_await.
struct Failure {
    enum class Kind { fatal, transient };

    explicit Failure(std::string text, Kind kind = Kind::fatal, std::optional<long> status = std::nullopt)
        : text(std::move(text)), kind(kind), status(status) {}

    // One that no further attempt can mend.
    static Failure fatal(std::string text) { return Failure(std::move(text)); }
    // One worth another attempt (a network fault, a busy server).
    static Failure transient(std::string text) { return Failure(std::move(text), Kind::transient); }
    // The server answered `status` instead of what was asked: "the server answered {status}".
    static Failure answered(long status, Kind kind) {
        return Failure("the server answered " + std::to_string(status), kind, status);
    }

    bool is_transient() const { return kind == Kind::transient; }

    std::string text;
    Kind kind;
    std::optional<long> status;  // set by answered()
};

}  // namespace vault
