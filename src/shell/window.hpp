#pragma once
// A top-level window with its webview. Every member function runs on the GTK main thread.

#include <boost/json/value.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

struct WindowSpec {
    std::string label;
    std::string title;
    std::string url;              // first page
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool centered = false;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    bool skip_taskbar = false;
    bool muted = false;
    // Website data (storage, cookies, caches) kept in memory for this window only, never shared.
    bool ephemeral = false;
    bool controlled_by_automation = false;
    std::string background = "#0b0f14";
    // Pages that get the bridge ("plim://localhost/*", "http://*/*", …): WebKit's user-script allow list.
    std::vector<std::string> bridge_pages;
    // Main window: the http(s) origins ("https://host[:port]") its pages may show in a frame. Every
    // other address outside the app is refused before its request is sent.
    std::vector<std::string> frame_origins;
    // Page-world scripts at document start of those pages (plugin init scripts and the like).
    std::vector<std::string> init_scripts;
};

class Window {
public:
    Window(const WindowSpec& spec, WebKitWebContext* context);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    // Per-window key carried by every bridge request of its pages.
    const std::string& key() const { return key_; }
    GtkWindow* gtk() const { return window_; }
    WebKitWebView* view() const { return view_; }
    std::string uri() const;

    void load(const std::string& url);
    void show();
    void hide();
    void focus();
    bool visible() const;
    bool set_decorations(bool on);
    void close();  // asks to close, as the user would (the application decides)

    bool maximized() const;
    bool fullscreen() const;
    bool minimized() const;
    void minimize();
    void toggle_maximize();
    // Window moves and resizes driven by the pointer, for the page's own title bar and edges.
    bool start_dragging();
    bool start_resize_dragging(std::string_view direction);  // "North", "SouthEast", …

    // Event names the current document listens to (counted per listen/unlisten).
    int listen(const std::string& event);
    void unlisten(const std::string& event);
    bool listens(const std::string& event) const;
    void reset_listeners() { listeners_.clear(); }

    // Delivers a native event to the page's listeners.
    void deliver(const std::string& event, const std::string& payload_json);

private:
    void geometry_changed(int width, int height);

    // Main window: whether a navigation to `uri` may go out (see WindowSpec::frame_origins).
    bool may_leave_for(const char* uri) const;

    std::string label_;
    std::string key_;
    std::vector<std::string> frame_origins_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::map<std::string, int> listeners_;
    int next_listener_id_ = 1;
    unsigned state_ = 0;  // GdkWindowState bits
    int last_width_ = 0, last_height_ = 0;
};

}  // namespace shell
