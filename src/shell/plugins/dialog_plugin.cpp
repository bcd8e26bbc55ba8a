/*
 * Turns a page's "open" command into a native GTK file chooser and the user's choice into the
 * command's answer. The arguments are checked first, so a bad request fails before anything is
 * shown. The chooser is then built in a function handed to await_on_main, and the coroutine waits
 * until the "response" signal calls the MainDone callback. A heap-allocated Pending carries that
 * callback and the chooser from the start function, which returns at once, to the signal handler,
 * which frees both.
 */
#include <gtk/gtk.h>

#include <boost/json.hpp>

#include "core/args.hpp"
#include "shell/app.hpp"
#include "shell/plugins/desktop_plugins.hpp"
#include "shell/plugins/main_thread.hpp"

namespace shell::plugins {

namespace {
namespace json = boost::json;

struct OpenOptions {
    std::string title;
    std::string default_path;
    bool directory = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

// Stops at the first bad argument and returns its error, so the caller gets either complete
// options or none. Absent texts become empty and absent flags false.
core::Result<OpenOptions> read_options(const core::Args& a) {
    OpenOptions opt;
    auto title = a.opt_text("title");
    if (!title) return core::fail(title.error());
    opt.title = title->value_or("");
    auto def = a.opt_text("defaultPath");
    if (!def) return core::fail(def.error());
    opt.default_path = def->value_or("");
    auto dir = a.opt_boolean("directory");
    if (!dir) return core::fail(dir.error());
    opt.directory = dir->value_or(false);
    auto multiple = a.opt_boolean("multiple");
    if (!multiple) return core::fail(multiple.error());
    // An explicit false is accepted. True is refused instead of being ignored, because the answer
    // has room for one path only.
    if (multiple->value_or(false)) return core::fail(a.error("multiple", "only one file can be chosen"));
    if (const auto* f = a.object().if_contains("filters"); f && !f->is_null()) {
        if (!f->is_array()) return core::fail(a.error("filters", "expected an array"));
        for (const auto& item : f->get_array()) {
            // The is_object test guards get_object; an item of another kind yields null pointers
            // and so shares the error for missing keys.
            const auto* name = item.is_object() ? item.get_object().if_contains("name") : nullptr;
            const auto* exts = item.is_object() ? item.get_object().if_contains("extensions") : nullptr;
            if (!name || !name->is_string() || !exts || !exts->is_array())
                return core::fail(a.error("filters", "expected {name, extensions} records"));
            std::vector<std::string> list;
            for (const auto& e : exts->get_array()) {
                // Extensions come without the dot, since "*." is put in front later: "png" becomes
                // "*.png". A slash cannot occur in a file name, so such a pattern would never
                // match.
                if (!e.is_string() || e.get_string().empty() || e.get_string().find('/') != json::string::npos)
                    return core::fail(a.error("filters", "an extension must be a non-empty name"));
                list.emplace_back(e.get_string());
            }
            opt.filters.emplace_back(std::string(name->get_string()), std::move(list));
        }
    }
    return opt;
}

// What the response handler needs after the start function has returned. It holds the reference
// that gtk_file_chooser_native_new gave us, and the handler releases it and deletes the record.
struct Pending {
    GtkFileChooserNative* chooser;
    MainDone done;
};

// "dialog": the desktop's file chooser for one file (or folder). Answers the chosen absolute path,
// or null when the user cancels.
class DialogPlugin : public Plugin {
public:
    DialogPlugin() : Plugin("dialog") {
        on_async("open", [](const core::Args& a, const std::string& label) -> boost::asio::awaitable<core::CmdResult> {
            auto opt = read_options(a);
            if (!opt) co_return core::fail(opt.error());
            // A named function object: g++ 12 destroys a capturing temporary inside co_await twice.
            std::function<void(MainDone)> start = [opt = std::move(*opt), label](MainDone done) {
                // The window may have gone by now; the chooser is then shown without a parent.
                Window* parent = Application::get().window(label);
                GtkFileChooserAction action =
                    opt.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
                const char* title = opt.title.empty() ? (opt.directory ? "Choose a folder" : "Choose a file")
                                                      : opt.title.c_str();
                GtkFileChooserNative* chooser =
                    gtk_file_chooser_native_new(title, parent ? parent->gtk() : nullptr, action, nullptr, nullptr);
                gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
                GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
                // The answer is a file system path, so places that have none are kept out.
                gtk_file_chooser_set_local_only(fc, TRUE);
                if (!opt.default_path.empty()) {
                    // A folder is opened as it is. For anything else GTK goes to the parent folder
                    // and selects the file there.
                    if (g_file_test(opt.default_path.c_str(), G_FILE_TEST_IS_DIR))
                        gtk_file_chooser_set_current_folder(fc, opt.default_path.c_str());
                    else
                        gtk_file_chooser_set_filename(fc, opt.default_path.c_str());
                }
                for (const auto& [name, exts] : opt.filters) {
                    GtkFileFilter* filter = gtk_file_filter_new();
                    gtk_file_filter_set_name(filter, name.c_str());
                    for (const auto& e : exts) {
                        // A lone "*" means every file; "*.*" would miss names without a dot, such
                        // as "Makefile".
                        if (e == "*") gtk_file_filter_add_pattern(filter, "*");
                        else gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
                    }
                    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
                }
                auto* pending = new Pending{chooser, std::move(done)};
                g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                                     auto* pend = static_cast<Pending*>(p);
                                     // Null stays the answer on cancel, on closing the dialog, and
                                     // when GTK has no path for the choice.
                                     json::value result = nullptr;
                                     if (response == GTK_RESPONSE_ACCEPT) {
                                         gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                                         if (file) result = json::string(file);
                                         // GTK hands over a copy that we must free; g_free accepts
                                         // null.
                                         g_free(file);
                                     }
                                     // The callback lives inside the record, so it has to run
                                     // before the delete.
                                     pend->done(std::move(result));
                                     g_object_unref(pend->chooser);
                                     delete pend;
                                 }),
                                 pending);
                // Returns without waiting for the user, which is why the state is on the heap and
                // not in this function's locals.
                gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
            };
            co_return co_await await_on_main(std::move(start));
        });
    }
};
}  // namespace

std::unique_ptr<Plugin> make_dialog() { return std::make_unique<DialogPlugin>(); }

}  // namespace shell::plugins
