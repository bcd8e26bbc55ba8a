#pragma once
// Reads command arguments from the page's JSON object by the fixed kinds of the command channel.
// Every failure is the shell's argument error, naming the key and the command.

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace core {

class Args {
public:
    Args(std::string_view command, const boost::json::object& obj) : command_(command), obj_(obj) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> opt_boolean(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    // "live", "vod" or "series".
    Result<std::string> kind(std::string_view key) const;
    // A record argument: present (possibly null); the owning module reads its fields.
    Result<const boost::json::value*> record(std::string_view key) const;

    // The argument error text for `key`.
    std::string error(std::string_view key, std::string_view reason) const;
    std::string_view command() const { return command_; }
    // The whole object, for a plugin reading a nested structure of its own.
    const boost::json::object& object() const { return obj_; }

private:
    const boost::json::value* find(std::string_view key) const;
    Result<std::uint64_t> unsigned_in_range(std::string_view key, std::uint64_t max,
                                            std::string_view what) const;

    std::string_view command_;
    const boost::json::object& obj_;
};

// The first error among argument reads, in the order given; nothing when every read succeeded.
template <class... Reads>
std::optional<std::string> first_error(const Reads&... reads) {
    std::optional<std::string> error;
    ((error || reads ? void() : void(error = reads.error())), ...);
    return error;
}

}  // namespace core
