#include <gtk/gtk.h>

#include <boost/json.hpp>

#include "core/args.hpp"
#include "shell/plugins/desktop_plugins.hpp"
#include "shell/plugins/main_thread.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;

// "clipboard-manager": plain text on the desktop's clipboard (the CLIPBOARD selection).
class ClipboardPlugin : public Plugin {
public:
    ClipboardPlugin() : Plugin("clipboard-manager") {
        on_main("write_text", [](const core::Args& a, Window&) -> core::CmdResult {
            auto text = a.text("text");
            if (!text) return core::fail(text.error());
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            if (!cb) return core::fail(std::string("OTHER:no clipboard on this display"));
            gtk_clipboard_set_text(cb, text->data(), static_cast<gint>(text->size()));
            // Keep the text after we quit where a clipboard manager offers that.
            gtk_clipboard_set_can_store(cb, nullptr, 0);
            return json::value(nullptr);
        });
        // The owner may be another program: the text arrives later, without blocking the loop.
        on_async("read_text", [](const core::Args&, const std::string&) -> boost::asio::awaitable<core::CmdResult> {
            co_return co_await await_on_main([](MainDone done) {
                GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                if (!cb) {
                    done(core::fail(std::string("OTHER:no clipboard on this display")));
                    return;
                }
                auto* heap = new MainDone(std::move(done));
                gtk_clipboard_request_text(
                    cb,
                    +[](GtkClipboard*, const gchar* text, gpointer p) {
                        auto* d = static_cast<MainDone*>(p);
                        (*d)(json::value(text ? text : ""));
                        delete d;
                    },
                    heap);
            });
        });
    }
};
}  // namespace

std::unique_ptr<Plugin> make_clipboard() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace shell::plugins
