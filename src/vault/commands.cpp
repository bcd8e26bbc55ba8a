/*
 * Adapts the dispatcher's named arguments to the typed functions of the vault namespace. Each
 * command reads what it needs first, and a bad argument is answered with its error before any
 * vault work starts.
 */
#include "vault/commands.hpp"

namespace vault::command {

boost::asio::awaitable<core::CmdResult> vault_start(const core::Args& a) {
    auto raw = a.record("spec");
    if (!raw) co_return core::fail(raw.error());
    auto spec = read_start_spec(**raw);
    if (!spec) co_return core::fail(a.error("spec", spec.error()));
    co_return co_await vault::vault_start(std::move(*spec));
}

core::CmdResult vault_cancel(const core::Args& a) {
    auto id = a.text("id");
    if (!id) return core::fail(id.error());
    // The vault:: qualifier is needed: an unqualified name would find this namespace's own
    // function, which takes core::Args.
    return vault::vault_cancel(*id);
}

boost::asio::awaitable<core::CmdResult> vault_remove(const core::Args& a) {
    auto id = a.text("id");
    if (!id) co_return core::fail(id.error());
    co_return co_await vault::vault_remove(std::move(*id));
}

core::CmdResult vault_list(const core::Args&) { return vault::vault_list(); }

boost::asio::awaitable<core::CmdResult> vault_play(const core::Args& a) {
    auto id = a.text("id");
    auto extension = a.text("extension");
    // Both arguments are read before either result is used, so the moves below happen only when
    // both are valid.
    if (auto e = core::first_error(id, extension)) co_return core::fail(std::move(*e));
    co_return co_await vault::vault_play(std::move(*id), std::move(*extension));
}

core::CmdResult vault_hold(const core::Args& a) {
    auto seconds = a.u64("seconds");
    if (!seconds) return core::fail(seconds.error());
    return vault::vault_hold(*seconds);
}

}  // namespace vault::command
