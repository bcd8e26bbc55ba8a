#include <boost/json.hpp>

#include <fmt/format.h>

#include "core/args.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "shell/plugins/desktop_plugins.hpp"
#include "shell/plugins/secret_store.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;
using boost::asio::awaitable;

constexpr std::size_t max_key_bytes = 256;
constexpr std::size_t max_value_bytes = 1 << 20;

core::Result<std::string> read_key(const core::Args& a) {
    auto key = a.text("key");
    if (!key) return key;
    if (key->empty() || key->size() > max_key_bytes)
        return core::fail(a.error("key", fmt::format("expected 1 to {} bytes", max_key_bytes)));
    // The keyring takes attributes as C strings: a NUL would cut the key short and name another
    // secret. No control character belongs in a key.
    for (unsigned char c : *key)
        if (c < 0x20 || c == 0x7F) return core::fail(a.error("key", "expected no control characters"));
    return key;
}

// "secrets": load_all → {key: value}, set {key, value}, delete {key}, clear. Values are text.
class SecretsPlugin : public Plugin {
public:
    SecretsPlugin() : Plugin("secrets"), store_(std::string(core::paths::app_identifier) + ".account") {
        on_async("load_all", [this](const core::Args&, const std::string&) -> awaitable<core::CmdResult> {
            auto all = co_await core::run_blocking_in(queue_, [this] { return store_.load_all(); });
            if (!all) co_return core::fail(all.error());
            json::object out;
            for (auto& [k, v] : *all) out[k] = v;
            co_return json::value(std::move(out));
        });
        on_async("set", [this](const core::Args& a, const std::string&) -> awaitable<core::CmdResult> {
            auto key = read_key(a);
            if (!key) co_return core::fail(key.error());
            auto value = a.text("value");
            if (!value) co_return core::fail(value.error());
            if (value->size() > max_value_bytes)
                co_return core::fail(a.error("value", fmt::format("longer than {} bytes", max_value_bytes)));
            // Only references cross into the blocking call: the locals outlive the await.
            const std::string& k = *key;
            const std::string& v = *value;
            auto st = co_await core::run_blocking_in(queue_, [this, &k, &v] { return store_.set(k, v); });
            if (!st) co_return core::fail(st.error());
            co_return json::value(nullptr);
        });
        on_async("delete", [this](const core::Args& a, const std::string&) -> awaitable<core::CmdResult> {
            auto key = read_key(a);
            if (!key) co_return core::fail(key.error());
            const std::string& k = *key;
            auto st = co_await core::run_blocking_in(queue_, [this, &k] { return store_.remove(k); });
            if (!st) co_return core::fail(st.error());
            co_return json::value(nullptr);
        });
        on_async("clear", [this](const core::Args&, const std::string&) -> awaitable<core::CmdResult> {
            auto st = co_await core::run_blocking_in(queue_, [this] { return store_.clear(); });
            if (!st) co_return core::fail(st.error());
            co_return json::value(nullptr);
        });
    }

private:
    SecretStore store_;
    // One keyring operation at a time, in the order asked: a page's load never runs into another
    // page's write or delete, and writes of one key land in order.
    core::BlockingQueue queue_ = core::make_blocking_queue();
};
}  // namespace

std::unique_ptr<Plugin> make_secrets() { return std::make_unique<SecretsPlugin>(); }

}  // namespace shell::plugins
