// The file chooser answers the page: run on a real display (Xvfb in the test runs).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "plugin_call.hpp"
#include "shell/plugins/desktop_plugins.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Gives each test a scratch directory with one file to pick, and the means to play the user. The
// test's own thread turns the default GTK main loop, so the plugin call has to block on a
// different one.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a display the skip leaves SetUp here and dir stays empty; TearDown still runs,
        // and remove_all on an empty path removes nothing.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        dir = fs::temp_directory_path() / ("plim-dialog-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "ffmpeg") << "#!/bin/sh\n";
    }
    void TearDown() override { fs::remove_all(dir); }

    GtkFileChooserDialog* wait_for_chooser() {
        for (int i = 0; i < 500; ++i) {
            // Runs whatever is ready on the main context without blocking, so work posted there
            // can create and show the dialog before the windows are searched.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            GList* tops = gtk_window_list_toplevels();
            GtkFileChooserDialog* found = nullptr;
            for (GList* l = tops; l; l = l->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                    found = GTK_FILE_CHOOSER_DIALOG(l->data);
            // Frees the list only. The windows belong to GTK, so the returned pointer is borrowed.
            g_list_free(tops);
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // 500 rounds with a 10 ms sleep give the dialog about five seconds to appear.
        return nullptr;
    }

    // Runs the call on another thread while this one runs the main loop and plays the user.
    core::CmdResult open(json::object args, const std::function<void(GtkFileChooserDialog*)>& user) {
        auto plugin = shell::plugins::make_dialog();
        // Capturing by reference is sound because the future from std::async waits for its thread
        // when destroyed, so plugin and args outlive the call.
        auto answer = std::async(std::launch::async,
                                 [&] { return testplugin::call_async(*plugin, "open", std::move(args)); });
        // With no user given, the call is expected to answer without a chooser.
        if (user) {
            GtkFileChooserDialog* chooser = wait_for_chooser();
            if (!chooser) {
                ADD_FAILURE() << "no file chooser appeared";
                return core::fail(std::string("no chooser"));
            }
            user(chooser);
        }
        // Waiting and turning the loop alternate, since a plain get() would stop GTK events from
        // being handled while the answer may still depend on them.
        while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            g_main_context_iteration(nullptr, FALSE);
        return answer.get();
    }

    fs::path dir;
};

TEST_F(DialogTest, AnswersTheChosenFileOrNullWhenCancelled) {
    std::string chosen_title;
    std::vector<std::string> filters;
    auto picked = open({{"title", "Choose FFmpeg"}, {"filters", json::parse(R"([{"name":"Programs","extensions":["*"]}])")}},
                       [&](GtkFileChooserDialog* d) {
                           chosen_title = gtk_window_get_title(GTK_WINDOW(d));
                           GSList* fl = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(d));
                           for (GSList* l = fl; l; l = l->next)
                               filters.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
                           // The list is the caller's to free, the filters in it stay with the
                           // chooser.
                           g_slist_free(fl);
                           gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(d), (dir / "ffmpeg").c_str());
                           for (int i = 0; i < 200; ++i) {  // the selection lands once the folder is read
                               g_main_context_iteration(nullptr, FALSE);
                               gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                               bool ready = f != nullptr;
                               g_free(f);
                               if (ready) break;
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                           }
                           // Sent even if the file never became selected in those 200 turns; the
                           // comparison of the answer then fails rather than the test hanging.
                           gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
                       });
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, json::value((dir / "ffmpeg").string()));
    EXPECT_EQ(chosen_title, "Choose FFmpeg");
    EXPECT_EQ(filters, std::vector<std::string>{"Programs"});

    // Empty arguments are enough to open the dialog, and cancelling counts as success with a JSON
    // null, not as an error.
    auto cancelled = open({}, [](GtkFileChooserDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(cancelled->is_null());
}

TEST_F(DialogTest, RefusesWhatItCannotDoBeforeShowingAnything) {
    for (const char* args : {R"({"multiple": true})", R"({"filters": [{"name": "x"}]})",
                             R"({"filters": [{"name": "x", "extensions": ["../sh"]}]})", R"({"title": 5})"}) {
        // No user is passed, so the refusal has to come from the arguments alone.
        auto r = open(json::parse(args).as_object(), nullptr);
        ASSERT_FALSE(r) << args;
        EXPECT_NE(r.error().find("plugin:dialog|open"), std::string::npos) << r.error();
    }
}

}  // namespace
