#pragma once
// JSON key-value stores kept as files under one base directory (the application-data directory).
// A store is a flat file name ending ".json" there; nothing in the directory's folders (the vault,
// the logs, the web engine's data) can be named. A store file is at most `max_bytes`, read or saved.
//
// One in-memory store per file, shared by every document of every window: a value set by one page
// is seen by the next get of any page, saved or not. A file is read on first use; save replaces
// it atomically. A file that is not a JSON object is moved aside to "<name>.damaged" and the store
// starts empty. Thread-safe (one mutex); file work happens under it, the files are small.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace shell::plugins {

class KeyValueStores {
public:
    using BaseDir = std::function<std::optional<std::filesystem::path>()>;
    explicit KeyValueStores(BaseDir base) : base_(std::move(base)) {}

    static constexpr std::size_t max_bytes = 16 * 1024 * 1024;

    // The file of a page's store path: a flat name ending ".json", without control characters.
    static core::Result<std::filesystem::path> resolve(const std::filesystem::path& base, std::string_view path);

    core::CmdResult load(std::string_view path);
    core::CmdResult reload(std::string_view path);  // drops unsaved changes
    core::CmdResult get(std::string_view path, std::string_view key);  // {exists, value}
    core::CmdResult set(std::string_view path, std::string_view key, boost::json::value value);
    core::CmdResult remove(std::string_view path, std::string_view key);  // whether it was there
    core::CmdResult has(std::string_view path, std::string_view key);
    core::CmdResult keys(std::string_view path);
    core::CmdResult values(std::string_view path);
    core::CmdResult entries(std::string_view path);  // [[key, value], ...]
    core::CmdResult length(std::string_view path);
    core::CmdResult clear(std::string_view path);
    core::CmdResult save(std::string_view path);
    // The path when the store is in memory, else null.
    core::CmdResult loaded(std::string_view path);

private:
    struct Store {
        boost::json::object data;
    };
    // Finds or reads the store (mu_ held).
    core::Result<Store*> open(std::string_view path);
    core::Result<boost::json::object> read_file(const std::filesystem::path& file);

    BaseDir base_;
    std::mutex mu_;
    std::map<std::filesystem::path, Store> stores_;  // guarded by mu_, keyed by file
};

}  // namespace shell::plugins
