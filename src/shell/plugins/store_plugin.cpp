/*
 * Binds the page's store commands to one KeyValueStores object that the plugin owns. A command's
 * handler takes its text arguments from the request, stops at the first one that is missing or
 * wrong, and passes the rest to a member function whose result goes back unchanged. Commands of
 * the same shape share a registering helper, so adding one takes a single line.
 */
#include <boost/json.hpp>

#include "core/args.hpp"
#include "core/paths.hpp"
#include "shell/plugins/desktop_plugins.hpp"
#include "shell/plugins/store.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;

// "store": JSON files under the application-data directory (".xtream.creds.json" and the like).
class StorePlugin : public Plugin {
public:
    // The directory is passed as a function, so it is asked for when a store is used and not fixed
    // at construction.
    StorePlugin() : Plugin("store"), stores_([] { return core::paths::data_dir(); }) {
        using Op = core::CmdResult (KeyValueStores::*)(std::string_view);
        // The helper is gone once the constructor returns, but the handler holds its own copies of
        // `this` and `op`. The plugin must outlive its handlers, since they reach stores_ through
        // `this`.
        auto by_path = [this](std::string fn, Op op) {
            on_sync(fn, [this, op, name = "plugin:store|" + fn](const core::Args& a) -> core::CmdResult {
                auto path = a.text("path");
                if (!path) return core::fail(path.error());
                return (stores_.*op)(*path);
            });
        };
        by_path("load", &KeyValueStores::load);
        by_path("get_store", &KeyValueStores::loaded);
        by_path("reload", &KeyValueStores::reload);
        by_path("keys", &KeyValueStores::keys);
        by_path("values", &KeyValueStores::values);
        by_path("entries", &KeyValueStores::entries);
        by_path("length", &KeyValueStores::length);
        by_path("clear", &KeyValueStores::clear);
        // The same operation as "clear": a reset empties the store, as no default values are kept.
        by_path("reset", &KeyValueStores::clear);
        by_path("save", &KeyValueStores::save);

        using KeyOp = core::CmdResult (KeyValueStores::*)(std::string_view, std::string_view);
        auto by_key = [this](std::string fn, KeyOp op) {
            on_sync(fn, [this, op, name = "plugin:store|" + fn](const core::Args& a) -> core::CmdResult {
                // The path is checked first, so a request lacking both arguments reports the path.
                auto path = a.text("path");
                if (!path) return core::fail(path.error());
                auto key = a.text("key");
                if (!key) return core::fail(key.error());
                return (stores_.*op)(*path, *key);
            });
        };
        by_key("get", &KeyValueStores::get);
        by_key("has", &KeyValueStores::has);
        by_key("delete", &KeyValueStores::remove);

        // Registered by hand because its third argument, the value, fits neither helper's
        // signature.
        on_sync("set", [this](const core::Args& a) -> core::CmdResult {
            auto path = a.text("path");
            if (!path) return core::fail(path.error());
            auto key = a.text("key");
            if (!key) return core::fail(key.error());
            auto value = a.record("value");
            if (!value) return core::fail(value.error());
            return stores_.set(*path, *key, **value);
        });
    }

private:
    KeyValueStores stores_;
};
}  // namespace

std::unique_ptr<Plugin> make_store() { return std::make_unique<StorePlugin>(); }

}  // namespace shell::plugins
