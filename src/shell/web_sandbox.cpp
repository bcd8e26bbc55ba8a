/*
 * Finds out whether the web process can be sandboxed and sets the context accordingly. Starting a
 * probe either settles on "off" at once or leaves a trial child running; finishing it polls that
 * child and keeps the verdict, which is then applied to the context.
 */
#include "shell/web_sandbox.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace shell::web_sandbox {

namespace {
constexpr std::string_view log_target = "plim_tv::shell";
}  // namespace

Probe Probe::start(std::string bwrap, std::string dbus_proxy) {
    Probe p;
    p.bwrap_ = bwrap;
    // Any non-empty value counts, even "0"; an empty one does not.
    if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); off && *off) {
        p.settled_ = Verdict{false, "disabled by WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"};
        return p;
    }
    for (const auto& helper : {bwrap, dbus_proxy}) {
        if (::access(helper.c_str(), X_OK) != 0) {
            p.settled_ = Verdict{false, helper + " is missing"};
            return p;
        }
    }
    // WebKit gives the sandboxed process the session bus through a filtering proxy; without a bus
    // to reach, that proxy fails and no web process comes up.
    GError* err = nullptr;
    // Only reachability matters, so the connection is released at once. The call blocks until the
    // bus answers or fails.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err)) {
        g_object_unref(bus);
    } else {
        p.settled_ = Verdict{false, std::string("no session bus for its bus filter (") + (err ? err->message : "?") + ")"};
        g_clear_error(&err);
        return p;
    }
    // The namespaces of WebKit's web process; bubblewrap makes the user namespace they need.
    core::SpawnSpec spec;
    spec.program = bwrap;
    // The whole root is bound read-only so that `true` and its libraries can be found inside. The
    // exit status then tells whether the namespaces could be made; the "-try" option tolerates a
    // missing cgroup namespace.
    spec.args = {"--ro-bind", "/", "/", "--die-with-parent", "--unshare-uts", "--unshare-ipc",
                 "--unshare-pid", "--unshare-net", "--unshare-cgroup-try", "true"};
    auto child = core::Child::spawn(spec, core::Runtime::get().executor());
    if (!child) p.settled_ = Verdict{false, bwrap + " cannot be started"};
    else p.child_.emplace(std::move(*child));
    return p;
}

Verdict Probe::finish(std::chrono::milliseconds limit) {
    // Covers a probe that start settled without a child, and a repeated call, which gets the same
    // verdict without waiting.
    if (settled_) return *settled_;
    if (!child_) return Verdict{false, "not probed"};
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto st = child_->try_wait();
        // An outer failure means the wait itself failed; an empty inner value means the child is
        // still running.
        if (!st) {
            settled_ = Verdict{false, bwrap_ + " could not be waited for"};
            break;
        }
        if (*st) {
            settled_ = (*st)->success() ? Verdict{true, {}}
                                        : Verdict{false, bwrap_ + " cannot make its namespaces here (" + (*st)->to_string() + ")"};
            break;
        }
        // Checked after the child's status, so even a limit of 0 accepts a child that has already
        // exited.
        if (std::chrono::steady_clock::now() >= end) {
            settled_ = Verdict{false, bwrap_ + " did not answer in time"};
            break;  // releasing the child kills and reaps it
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    child_.reset();
    return *settled_;
}

void apply(WebKitWebContext* context, const Verdict& verdict) {
    if (verdict.on) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        core::log::info(log_target, "[window] the web-process sandbox is on");
    } else {
        core::log::warn(log_target, "[window] the web-process sandbox is off: {}", verdict.why);
    }
}

}  // namespace shell::web_sandbox
