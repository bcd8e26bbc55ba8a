#pragma once
// WebKit's web-process sandbox (bubblewrap, with xdg-dbus-proxy filtering the session bus): on
// wherever this machine can run it, because the sniffer window loads arbitrary remote pages.
//
// WebKit starts a sandboxed web process through /usr/bin/bwrap; where bubblewrap cannot make its
// namespaces (no unprivileged user namespaces) such a process never comes up and the window stays
// blank. So the program first asks bubblewrap itself to run a no-op in the namespaces WebKit uses,
// and switches the sandbox on only when that works (and the session bus, which WebKit hands the
// sandbox through xdg-dbus-proxy, can be reached); otherwise it logs why the sandbox is off.
//
// The probe is started early (a child process) and its verdict taken just before the first web
// view is created, so start-up does not wait for it in between. Main thread only.

#include <chrono>
#include <optional>
#include <string>

#include "core/child.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell::web_sandbox {

struct Verdict {
    bool on = false;
    std::string why;  // when off: the reason, for the log
};

class Probe {
public:
    // Starts bubblewrap (`bwrap`, default WebKit's own path) on a no-op, unless the sandbox cannot
    // be had anyway (WebKit's helpers missing, or disabled through WebKit's environment switch).
    static Probe start(std::string bwrap = "/usr/bin/bwrap", std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy");
    // The verdict, waiting at most `limit` for bubblewrap (then killed: off).
    Verdict finish(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

private:
    std::optional<core::Child> child_;
    std::optional<Verdict> settled_;
    std::string bwrap_;
};

// Switches the sandbox on for `context` when the verdict allows, and logs the outcome. Call before
// the context's first web view.
void apply(WebKitWebContext* context, const Verdict& verdict);

}  // namespace shell::web_sandbox
