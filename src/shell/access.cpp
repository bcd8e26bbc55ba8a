/*
 * Decides whether a command may run, from its name, the label of the calling window and the
 * address of the page shown there. The check function sorts the name into plugin functions, main
 * commands or sniffer commands by fixed tables, then requires the window and page kind that belong
 * to that group. A name in no table is unknown, while a listed name called from the wrong place is
 * not allowed. The tables are compile-time constants, so the answer depends on the arguments
 * alone. The count functions derive their numbers from the same tables.
 */
#include "shell/access.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "core/text.hpp"

namespace shell::access {

namespace {

// Commands of the window "main", by permission set.
constexpr std::array<std::string_view, 34> main_commands = {
    // allow-desktop-commands
    "compositing_state", "compositing_set", "discord_set_activity", "discord_clear", "discord_disconnect",
    "launch_external_player", "sandbox_runtime", "install_appx_package", "is_store_build", "set_close_to_tray",
    "updater_check", "updater_install", "sniff_page", "cancel_sniff", "register_vod_proxy", "unregister_vod_proxy",
    "audio_transcode_available", "register_audio_transcode", "unregister_audio_transcode",
    "vod_audio_remux_available", "register_vod_audio_remux", "unregister_vod_audio_remux",
    // allow-safe-fetch-commands
    "probe_manifest",
    // allow-vault-commands
    "vault_start", "vault_cancel", "vault_remove", "vault_list", "vault_play", "vault_hold",
    // allow-warmup-commands
    "warmup_start", "warmup_status", "warmup_cancel", "warmup_ack", "warmup_read_staged",
};

// allow-sniff-report: the window "sniffer" showing an http(s) page, and nobody else.
constexpr std::array<std::string_view, 2> sniffer_commands = {"sniff_report", "sniff_report_drm"};

// Names in a list must be separated by exactly one blank, with none at either end, because word_in
// and word_count both rely on it. Where a list is split over several string literals, each piece
// but the last needs its closing blank, or two names fuse into one.
struct PluginGrant {
    std::string_view plugin;
    std::string_view functions;  // blank-separated
};

// Plugin functions granted to the window "main".
constexpr std::array<PluginGrant, 19> main_plugins = {{
    {"app", "bundle_type identifier name register_listener remove_listener supports_multiple_windows version "
            "shell_version"},
    {"clipboard-manager", "read_text write_text"},
    {"dialog", "open"},
    {"event", "emit emit_to listen unlisten"},
    {"fs", "open write write_file"},
    {"http", "fetch fetch_cancel fetch_cancel_body fetch_read_body fetch_send fetch_stage_body"},
    {"image", "from_bytes from_path new rgba size"},
    {"log", "log"},
    {"menu", "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
             "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
             "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"notification", "batch cancel check_permissions create_channel delete_channel get_active get_pending "
                     "is_permission_granted list_channels notify permission_state register_action_types "
                     "register_listener remove_active request_permission show"},
    {"opener", "open_path open_url"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"process", "exit restart"},
    {"resources", "close"},
    {"store", "clear delete entries get get_store has keys length load reload reset save set values"},
    {"tray", "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
             "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window", "activity_name available_monitors close current_monitor cursor_position get_all_windows "
               "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated "
               "is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
               "is_resizable is_visible minimize monitor_from_point outer_position outer_size primary_monitor "
               "scale_factor scene_identifier start_dragging start_resize_dragging theme title toggle_maximize"},
    {"window-state", "filename restore_state save_window_state"},
}};

// The secret store's functions, window "main" only; not one of the granted plugin functions above.
constexpr PluginGrant main_secrets = {"secrets", "load_all set delete clear"};

// Compares whole words, so "load" does not match "load_all". A word that contains a blank cannot
// match, since the slices compared contain none. The empty word is refused too, as long as the
// list has no doubled, leading or trailing blank.
bool word_in(std::string_view list, std::string_view word) {
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t end = list.find(' ', pos);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(pos, end - pos) == word) return true;
        // After the last word, pos becomes size + 1, which ends the loop.
        pos = end + 1;
    }
    return false;
}

// Counts blanks plus one: the secrets list has three blanks and so four words. An empty list would
// count as one.
std::size_t word_count(std::string_view list) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), ' ')) + 1;
}

// Secrets are looked up apart from main_plugins, which keeps them out of
// main_plugin_function_count. The first entry with the plugin's name decides, so a second entry
// for the same plugin would have no effect.
bool is_granted_plugin_fn(std::string_view plugin, std::string_view fn) {
    if (plugin == main_secrets.plugin) return word_in(main_secrets.functions, fn);
    for (const auto& g : main_plugins)
        if (g.plugin == plugin) return word_in(g.functions, fn);
    return false;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& a, std::string_view s) {
    return std::find(a.begin(), a.end(), s) != a.end();
}

// Lowers just the part to be compared, not a whole long URL, and copes with text shorter than n.
std::string lower_prefix(std::string_view s, std::size_t n) {
    return core::text::ascii_lower(s.substr(0, std::min(n, s.size())));
}

}  // namespace

bool url_scheme_is(std::string_view url, std::string_view scheme) {
    std::string prefix = std::string(scheme) + "://";
    if (url.size() <= prefix.size()) return false;
    return lower_prefix(url, prefix.size()) == prefix;
}

PageKind classify(std::string_view uri) {
    constexpr std::string_view app_origin = "plim://localhost/";
    if (uri.size() >= app_origin.size() && lower_prefix(uri, app_origin.size()) == app_origin) return PageKind::app;
    if (url_scheme_is(uri, "http") || url_scheme_is(uri, "https")) return PageKind::remote;
    return PageKind::other;
}

Verdict check(std::string_view name, std::string_view window, std::string_view page_uri) {
    const PageKind kind = classify(page_uri);
    if (name.starts_with("plugin:")) {
        // 7 is the length of "plugin:". The rest splits at the first bar: "plugin:fs|open" gives
        // plugin "fs" and function "open". A second bar would stay in the function name, which
        // then matches no list.
        auto rest = name.substr(7);
        auto bar = rest.find('|');
        if (bar == std::string_view::npos) return Verdict::unknown;
        auto plugin = rest.substr(0, bar);
        auto fn = rest.substr(bar + 1);
        // Comes before the window test, so a function that is not granted is unknown to every
        // window, main included.
        if (!is_granted_plugin_fn(plugin, fn)) return Verdict::unknown;
        // Both conditions are needed: the main window loses its commands while it shows a page
        // that is not the app's.
        return (window == "main" && kind == PageKind::app) ? Verdict::allowed : Verdict::not_allowed;
    }
    if (contains(main_commands, name))
        return (window == "main" && kind == PageKind::app) ? Verdict::allowed : Verdict::not_allowed;
    // The page condition is reversed here: the sniffer window may report only from an http or
    // https page, and an app page in that window is refused.
    if (contains(sniffer_commands, name))
        return (window == "sniffer" && kind == PageKind::remote) ? Verdict::allowed : Verdict::not_allowed;
    return Verdict::unknown;
}

// Excludes one label; every other window label receives events.
bool receives_events(std::string_view window_label) { return window_label != "sniffer"; }

int main_command_count() { return static_cast<int>(main_commands.size()); }

// Adds up functions, not plugins, and leaves the secrets out; those have their own count below.
int main_plugin_function_count() {
    std::size_t n = 0;
    for (const auto& g : main_plugins) n += word_count(g.functions);
    return static_cast<int>(n);
}

int main_secret_function_count() { return static_cast<int>(word_count(main_secrets.functions)); }

}  // namespace shell::access
