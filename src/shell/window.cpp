/*
 * Puts one WebKit view in a GTK top-level window and links its pages with native code in both
 * directions. Script messages come in, are parsed with the window's key and go to the application
 * with a responder that answers on the main thread; events go out as JavaScript run in the
 * bridge's script world. The constructor depends on its order: scripts and message handler are set
 * up before the view exists, and signals are connected before the first load. Listener counts
 * belong to the current document and are cleared when a load starts.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/json.hpp>

#include "core/log.hpp"
#include "core/token.hpp"
#include "shell/access.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_js.hpp"

namespace shell {

namespace json = boost::json;

namespace {

constexpr std::string_view log_target = "plim_tv::shell";

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again: in "a%KEY%b" with "xy" the match is at 1 and the next search starts at 3. `from`
// must not be empty, because an empty string matches at every position and the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// A null `world` puts the script among the page's own scripts; a named world has separate globals
// but the same DOM. `pages` becomes WebKit's allow list, and the script runs in the top frame
// only, before the document's own scripts.
void add_script(WebKitUserContentManager* ucm, const std::string& source, const char* world,
                const std::vector<std::string>& pages) {
    std::vector<const char*> allow;
    for (const auto& p : pages) allow.push_back(p.c_str());
    // WebKit reads the list up to a null pointer. The entries point into the strings of `pages`,
    // so they are valid only while that vector is unchanged.
    allow.push_back(nullptr);
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow.data(),
                                                 nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    // The manager holds its own reference to the script, so the one from the constructor is given
    // back here.
    webkit_user_script_unref(script);
}

// Answers one script message on the main thread; holds the reply and its JS context until then.
// Both are WebKit objects of the main thread: they are created, used and released only there (a
// last unref on a worker would dispose the JS context and its machine off the main thread).
struct PendingReply {
    // The signal only lends the reply and the context for the length of the callback, so a late
    // answer needs references of its own.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    // Each instance gives back one reference to each object; a copy would give them back twice.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

// Success and failure differ by key, not by value: a null result becomes {"ok":null}, which still
// reads as a success.
std::string encode_answer(const core::CmdResult& r) {
    json::object o;
    if (r) o["ok"] = *r;
    else o["err"] = r.error();
    return json::serialize(o);
}

Responder make_responder(WebKitScriptMessageReply* reply, JSCValue* value) {
    // The last owner may be the worker that answered: the release always goes to the main thread.
    std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(value)),
                                          [](PendingReply* p) { Application::on_main([p] { delete p; }); });
    // The result is turned into text on the calling thread, so only a string crosses over to the
    // main thread. The posted closure holds `pending` too, which keeps the reply alive even if the
    // responder is destroyed right after the call.
    return Responder([pending](core::CmdResult r) {
        auto text = std::make_shared<std::string>(encode_answer(r));
        Application::on_main([pending, text] {
            // Never hand WebKit a null value: the answer is always a JSON string.
            JSCValue* v = jsc_value_new_string(pending->context, text->c_str());
            webkit_script_message_reply_return_value(pending->reply, v);
            g_object_unref(v);
        });
    });
}

// Decides which addresses a view may load at all; with anything else, such as "mailto:", the
// decide-policy handler drops the navigation. It applies to every window, while the narrower rule
// for the main window is enforced in load-changed.
bool is_navigable_scheme(std::string_view uri) {
    return access::url_scheme_is(uri, "plim") || access::url_scheme_is(uri, "http") ||
           access::url_scheme_is(uri, "https") || uri.starts_with("about:") || uri.starts_with("blob:") ||
           uri.starts_with("data:");
}

// Only http and https go to the desktop, because another scheme could start whatever program is
// registered for it. A null address is ignored, and a failed launch is logged without telling the
// caller.
void open_externally(const char* uri) {
    if (!uri || !(access::url_scheme_is(uri, "http") || access::url_scheme_is(uri, "https"))) return;
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
        core::log::warn(log_target, "[window] cannot open {} in the browser: {}", uri, err ? err->message : "?");
        g_clear_error(&err);
    }
}

}  // namespace

Window::Window(const WindowSpec& spec, WebKitWebContext* context) : label_(spec.label), key_(core::generate_token()) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Without bridge pages the window gets no scripts and no message handler, so its
    // `init_scripts` are not added either.
    if (!spec.bridge_pages.empty()) {
        // The key is written only into the relay, which runs in the bridge's own world; the shim
        // and the init scripts share the page's globals and are added without it. Scripts run in
        // the order they are added, so the shim comes before the init scripts.
        add_script(ucm, replace_all(bridge_js::relay, "%KEY%", key_), bridge_js::world, spec.bridge_pages);
        add_script(ucm, bridge_js::page_shim, nullptr, spec.bridge_pages);
        for (const auto& s : spec.init_scripts) add_script(ucm, s, nullptr, spec.bridge_pages);
        // Connected before the handler is registered, so that no message can arrive unheard. The
        // part after "::" has to equal `bridge_js::handler`, otherwise this callback is not
        // called.
        g_signal_connect(ucm, "script-message-with-reply-received::qzBridge",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) -> gboolean {
                             auto* w = static_cast<Window*>(self);
                             // Made before any check, so that the refusals below can also answer
                             // the page's waiting call.
                             Responder respond = make_responder(reply, value);
                             if (!jsc_value_is_string(value)) {
                                 respond(core::fail(std::string("invoke: malformed request")));
                                 // TRUE tells WebKit that the message is taken care of; the answer
                                 // itself may follow later through the reference held by the
                                 // responder.
                                 return TRUE;
                             }
                             // The returned string belongs to the caller, so it is copied and then
                             // released with g_free. A failed conversion gives null, which is
                             // treated as empty text.
                             char* raw = jsc_value_to_string(value);
                             std::string text = raw ? raw : "";
                             g_free(raw);
                             auto msg = parse_bridge_message(text, w->key());
                             if (!msg) {
                                 respond(core::fail(msg.error()));
                                 return TRUE;
                             }
                             Request req;
                             req.name = std::move(msg->name);
                             req.args = std::move(msg->args);
                             // The label comes from the window that received the message, not from
                             // the message, so a page cannot pass as another window.
                             req.window = w->label();
                             // From here on the request owns the answer, and `respond` must not be
                             // used again in this callback.
                             req.respond = std::move(respond);
                             Application::get().handle_request(*w, std::move(req));
                             return TRUE;
                         }),
                         this);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, bridge_js::handler,
                                                                                bridge_js::world);
    }

    // Autoplay is allowed here, and the gesture requirement is switched off in the settings below;
    // together they let media start without a click.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_mediasource(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_encrypted_media(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A page kept in the back-forward cache keeps its IndexedDB transactions alive, and the next
    // document's writes to the same store wait on them for as long as it stays cached.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Only the presence of the variable counts: setting it to "0" also turns the console output
    // on.
    if (g_getenv("PLIM_TV_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    // Apart from the settings, these properties can be given only at construction, so they cannot
    // move to setters after this call.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                         "settings", settings, "website-policies", policies,
                                         "is-controlled-by-automation", spec.controlled_by_automation ? TRUE : FALSE,
                                         "is-ephemeral", spec.ephemeral ? TRUE : FALSE, nullptr));
    // The view now holds its own references to these objects, so the constructor's are released.
    g_object_unref(settings);
    g_object_unref(policies);
    g_object_unref(ucm);

    GdkRGBA bg;
    // A colour that does not parse is skipped, and the view keeps its default background.
    if (gdk_rgba_parse(&bg, spec.background.c_str())) webkit_web_view_set_background_color(view_, &bg);
    if (spec.muted) webkit_web_view_set_is_muted(view_, TRUE);

    // A new document starts with no listeners; app windows never leave the app's own pages.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent ev, gpointer self) {
                         auto* w = static_cast<Window*>(self);
                         // Runs for every window. Listeners are cleared before the application
                         // hears of the new document, so anything it registers in
                         // `document_started` is not wiped.
                         if (ev == WEBKIT_LOAD_STARTED) {
                             w->reset_listeners();
                             Application::get().document_started(*w);
                         }
                         if (w->label() != "main") return;
                         if (ev == WEBKIT_LOAD_FINISHED) {
                             // Only the app's own pages, whose addresses carry nothing private before
                             // a query or fragment.
                             const char* uri = webkit_web_view_get_uri(view);
                             if (!uri || access::classify(uri) != access::PageKind::app) return;
                             std::string_view page = uri;
                             core::log::info(log_target, "[window] main window loaded {}", page.substr(0, page.find_first_of("?#")));
                             return;
                         }
                         if (ev != WEBKIT_LOAD_STARTED && ev != WEBKIT_LOAD_REDIRECTED && ev != WEBKIT_LOAD_COMMITTED)
                             return;
                         const char* uri = webkit_web_view_get_uri(view);
                         // The address is looked at on start, redirect and commit, because a
                         // redirect can change it after the first look has passed.
                         if (!uri || access::classify(uri) == access::PageKind::app) return;
                         core::log::warn(log_target, "[window] refused navigation of the main window to {}", uri);
                         webkit_web_view_stop_loading(view);
                         open_externally(uri);
                         // This load comes through the same handler again, so the address must
                         // classify as an app page; otherwise it would be refused and loaded over
                         // and over.
                         webkit_web_view_load_uri(view, "plim://localhost/");
                     }),
                     this);
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                         // A response decision is not a navigation decision, so the cast below
                         // would be wrong for it. FALSE leaves the choice to WebKit.
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                         auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                         WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             // Popups open in the system browser, never in the shell.
                             if (webkit_navigation_action_is_user_gesture(action)) open_externally(uri);
                             // Refused with or without a user gesture; without one the address is
                             // not opened anywhere.
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         if (!uri || !is_navigable_scheme(uri)) {
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     nullptr);
    // A crashed web process leaves a blank window: log it and load the page again.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                         auto* w = static_cast<Window*>(self);
                         // Termination through the API was asked for by this program, and a reload
                         // would undo it.
                         if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                         core::log::error(log_target, "[window] the web process of '{}' ended ({}); reloading",
                                          w->label(), reason == WEBKIT_WEB_PROCESS_CRASHED ? "crash" : "memory");
                         webkit_web_view_reload(view);
                     }),
                     this);
    // A driver ending its session closes the view it was given: the program ends with it.
    if (spec.controlled_by_automation && spec.label == "main") {
        g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { Application::get().exit(0); }),
                         nullptr);
    }
    // Returning null creates no view for a page that asks for a new window.
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_window_set_default_size(window_, spec.width, spec.height);
    gtk_window_set_resizable(window_, spec.resizable);
    // One positive minimum is enough to set both hints: 400 by 0 limits the width and leaves the
    // height hint at 0.
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window_, spec.decorations);
    gtk_window_set_skip_taskbar_hint(window_, spec.skip_taskbar);
    // The container takes over the new view's floating reference, so the view lives and is
    // destroyed with the window.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // Creates the native window without showing it, so one exists even when `spec.visible` is
    // false.
    gtk_widget_realize(GTK_WIDGET(window_));

    // The result is inverted for GTK: FALSE lets it go on and destroy the window, TRUE keeps the
    // window open.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         return Application::get().close_requested(*static_cast<Window*>(self)) ? FALSE : TRUE;
                     }),
                     this);
    // FALSE passes the event on, so GTK still does its own resizing work.
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* ev, gpointer self) -> gboolean {
                         static_cast<Window*>(self)->geometry_changed(ev->width, ev->height);
                         return FALSE;
                     }),
                     this);
    // The only place that writes `state_`; the maximized, fullscreen and minimized queries read
    // this copy.
    g_signal_connect(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer self) -> gboolean {
                         static_cast<Window*>(self)->state_ = ev->new_window_state;
                         return FALSE;
                     }),
                     this);

    if (!spec.url.empty()) load(spec.url);
    if (spec.visible) show();
}

Window::~Window() {
    // Destroying the top-level window also destroys the view inside it.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// WebKit gives null before a first address is set; callers get an empty string instead.
std::string Window::uri() const {
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : "";
}

void Window::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }
void Window::show() { gtk_widget_show(GTK_WIDGET(window_)); }
void Window::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
void Window::focus() { gtk_window_present(window_); }
bool Window::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

// The result says that GTK holds the wanted flag, not that the window manager follows it.
bool Window::set_decorations(bool on) {
    gtk_window_set_decorated(window_, on);
    return gtk_window_get_decorated(window_) == (on ? TRUE : FALSE);
}

// GTK turns this into a delete-event sent later from the main loop, so the window is still there
// when the call returns and `close_requested` has the final say.
void Window::close() { gtk_window_close(window_); }

// These three report the last window-state-event. Right after a call such as `minimize()` they
// still give the old state, until the window system reports the change.
bool Window::maximized() const { return state_ & GDK_WINDOW_STATE_MAXIMIZED; }
bool Window::fullscreen() const { return state_ & GDK_WINDOW_STATE_FULLSCREEN; }
bool Window::minimized() const { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
void Window::minimize() { gtk_window_iconify(window_); }
// Because the choice rests on the reported state, two quick calls before the event arrives both
// ask for the same thing.
void Window::toggle_maximize() {
    if (maximized()) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
}

namespace {
// Gives the pointer's place in root window coordinates, as GTK's drag calls expect. The drag
// starts from a call rather than from a mouse event, so there is no event to read a button from
// and the primary button, 1, is given. On false the outputs are untouched.
bool pointer_position(GtkWindow* window, int& x, int& y, guint& button) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (!seat) return false;
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    if (!pointer) return false;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    button = 1;
    return true;
}
}  // namespace

// True means the drag was requested, not that the window moved. GDK_CURRENT_TIME stands in for the
// time of a mouse event.
bool Window::start_dragging() {
    int x = 0, y = 0;
    guint button = 1;
    if (!pointer_position(window_, x, y, button)) return false;
    gtk_window_begin_move_drag(window_, static_cast<gint>(button), x, y, GDK_CURRENT_TIME);
    return true;
}

// Names must match exactly, including case: "SouthEast" picks the lower right corner, while
// "southeast" matches nothing and returns false without starting a drag.
bool Window::start_resize_dragging(std::string_view direction) {
    static const std::pair<std::string_view, GdkWindowEdge> edges[] = {
        {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    for (const auto& [name, edge] : edges) {
        if (name != direction) continue;
        int x = 0, y = 0;
        guint button = 1;
        if (!pointer_position(window_, x, y, button)) return false;
        gtk_window_begin_resize_drag(window_, edge, static_cast<gint>(button), x, y, GDK_CURRENT_TIME);
        return true;
    }
    return false;
}

// Configure events also come when a window is only moved, so an unchanged size is dropped. From
// 800 by 600, a change to 1024 by 768 sends {"width":1024,"height":768}. The size is stored before
// the listener check, so a page that starts listening later hears of the next change, not of the
// present size.
void Window::geometry_changed(int width, int height) {
    if (width == last_width_ && height == last_height_) return;
    last_width_ = width;
    last_height_ = height;
    if (!listens("window:resized")) return;
    json::object payload{{"width", width}, {"height", height}};
    deliver("window:resized", json::serialize(payload));
}

// Two calls for one name return ids 1 and 2 in a new window and leave a count of 2. Ids keep
// rising across documents, so a new page does not get an old page's id.
int Window::listen(const std::string& event) {
    ++listeners_[event];
    return next_listener_id_++;
}

// Takes a name, not an id. An unknown name is ignored, which covers a call that arrives after a
// new document has cleared the counts. The entry is erased at zero because `listens` tests for its
// presence, not its value.
void Window::unlisten(const std::string& event) {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    if (--it->second <= 0) listeners_.erase(it);
}

bool Window::listens(const std::string& event) const { return listeners_.count(event) > 0; }

// `payload_json` is inserted as it stands, so it must already be valid JSON; the event name is
// escaped here.
void Window::deliver(const std::string& event, const std::string& payload_json) {
    std::string detail = "{\"name\":" + json::serialize(json::string(event)) + ",\"payload\":" + payload_json + "}";
    // The object is serialized a second time to become a JavaScript string literal: event "a" with
    // payload 1 ends as __qzDeliver("{\"name\":\"a\",\"payload\":1}"). The guard in front makes
    // the script do nothing in a document where that function is not defined.
    std::string script = "globalThis.__qzDeliver && __qzDeliver(" + json::serialize(json::string(detail)) + ")";
    // Runs in the bridge's world, whose globals the page's own scripts do not see. No callback is
    // given, so a failing script goes unreported.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), bridge_js::world,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell
