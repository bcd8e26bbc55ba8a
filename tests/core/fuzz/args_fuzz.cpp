// Fuzz target of the command-argument reader: a page's bridge message, then every argument kind
// read for every key it carries (and for keys it lacks). Properties: nothing throws or crashes; a
// read that fails says so in the shell's argument error, naming the key and the command; a read
// that succeeds gives a value of its kind.
#include <boost/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "shell/bridge.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

template <class R>
void failure_names(const R& r, const core::Args& a, std::string_view key) {
    if (r) return;
    check(r.error().rfind("invalid argument '", 0) == 0);
    check(r.error().find(std::string(key)) != std::string::npos);
    check(r.error().find(std::string(a.command())) != std::string::npos);
}

void read_all(const core::Args& a, std::string_view key) {
    failure_names(a.text(key), a, key);
    failure_names(a.opt_text(key), a, key);
    failure_names(a.boolean(key), a, key);
    failure_names(a.opt_boolean(key), a, key);
    failure_names(a.u32(key), a, key);
    failure_names(a.u64(key), a, key);
    failure_names(a.number(key), a, key);
    failure_names(a.opt_i64(key), a, key);
    failure_names(a.text_list(key), a, key);
    failure_names(a.record(key), a, key);
    auto kind = a.kind(key);
    failure_names(kind, a, key);
    if (kind) check(*kind == "live" || *kind == "vod" || *kind == "series");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto msg = shell::parse_bridge_message(text, "k");
    if (!msg) {
        check(msg.error().rfind("invoke: ", 0) == 0);
        return 0;
    }
    check(!msg->name.empty());
    const core::Args a(msg->name, msg->args);
    std::vector<std::string> keys;
    for (const auto& kv : msg->args) keys.emplace_back(kv.key());
    keys.emplace_back("absent");
    for (const auto& key : keys) read_all(a, key);
    return 0;
}
