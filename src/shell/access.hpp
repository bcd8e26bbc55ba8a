#pragma once
// The access list: which window, showing which kind of page, may call which command or plugin
// function ("plugin:<plugin>|<fn>"). Fixed at build time.

#include <string_view>

namespace shell::access {

enum class PageKind {
    app,     // the application's own pages (plim://localhost/…)
    remote,  // an http(s) page
    other,   // anything else (data:, file:, about:, …)
};

enum class Verdict { allowed, not_allowed, unknown };

PageKind classify(std::string_view page_uri);

// allowed: the caller may call it; not_allowed: the name exists but not for this caller;
// unknown: no command or plugin function of that name exists.
Verdict check(std::string_view name, std::string_view window_label, std::string_view page_uri);

// Whether a window may receive native events (the sniffer window receives none).
bool receives_events(std::string_view window_label);

// Counts used by tests and the manifest check.
int main_command_count();
int main_plugin_function_count();
int main_secret_function_count();  // the secret store's, counted apart

// "http://**:*/*"-style patterns of the plugin scopes: scheme must match, then any host, any port.
bool url_scheme_is(std::string_view url, std::string_view scheme);

}  // namespace shell::access
