/*
 * Sends desktop notifications over a session bus started for this test process and reads back what
 * arrived. A recorder child takes the place of the notification server and writes one JSON line
 * per notification. The bus is shared by all tests, but each recorder belongs to the test that
 * started it, so the last test finds no server. A recorder has to be started before the first
 * notification is shown.
 */
#include "shell/plugins/notifications.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "session_bus.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using shell::plugins::Notice;
using shell::plugins::Notifications;
using namespace std::chrono_literals;

fs::path home_dir() { return fs::temp_directory_path() / ("plim-notify-" + std::to_string(::getpid())); }

class NotifyEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // Clears what an earlier process with the same id may have left.
        fs::remove_all(home_dir());
        bus = std::make_unique<testbus::SessionBus>(home_dir());
    }
    void TearDown() override {
        // The bus goes first, so that its processes have ended before the check for children and
        // before their directory is removed.
        bus.reset();
        EXPECT_TRUE(testbus::no_children());
        fs::remove_all(home_dir());
    }
    std::unique_ptr<testbus::SessionBus> bus;
};
// The test framework owns and deletes the environment; this pointer only gives the tests access to
// the bus.
auto* env = static_cast<NotifyEnv*>(::testing::AddGlobalTestEnvironment(new NotifyEnv));

// Waits up to ms milliseconds and gives nullopt when no line came, which callers also use to see
// that nothing more was sent.
std::optional<json::object> next_record(testbus::Child& recorder, int ms = 3000) {
    auto line = recorder.read_line_for(ms);
    if (!line) return std::nullopt;
    return json::parse(*line).as_object();
}

TEST(Notifications, ShowsWithTheAppsNameAndReplacesBySameId) {
    auto recorder = env->bus->start_notification_recorder();
    Notifications notes;
    EXPECT_TRUE(notes.service_available());

    ASSERT_TRUE(notes.show({.id = 7, .title = "Still running in the tray", .body = "Click the icon <3 & more",
                            .icon = "https://example.com/icon.png"}));
    auto first = next_record(*recorder);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("app"), "Plim TV");
    EXPECT_EQ(first->at("title"), "Still running in the tray");
    EXPECT_EQ(first->at("body"), "Click the icon <3 & more");  // no markup offered: sent as is
    EXPECT_EQ(first->at("icon"), "");                          // an address is no icon name
    EXPECT_EQ(first->at("replaces"), 0);
    EXPECT_EQ(first->at("hints").at("desktop-entry"), "tv.plim.desktop");

    ASSERT_TRUE(notes.show({.id = 7, .title = "again", .icon = "media-playback-start"}));
    auto second = next_record(*recorder);
    ASSERT_TRUE(second);
    // The replaced id is the one the server gave to the first notification, not the caller's 7.
    EXPECT_EQ(second->at("replaces"), first->at("id"));
    EXPECT_EQ(second->at("icon"), "media-playback-start");

    ASSERT_TRUE(notes.show({.id = 8, .title = "other"}));
    // An id not shown before replaces nothing, which is sent as 0.
    EXPECT_EQ(next_record(*recorder)->at("replaces"), 0);
}

TEST(Notifications, EscapesTheBodyForServersThatReadMarkup) {
    auto recorder = env->bus->start_notification_recorder(/*markup=*/true);
    Notifications notes;
    ASSERT_TRUE(notes.show({.id = 1, .title = "A <b>", .body = "Kick-off in 15 minutes on <Sport & Co>"}));
    auto r = next_record(*recorder);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at("body"), "Kick-off in 15 minutes on &lt;Sport &amp; Co&gt;");
    EXPECT_EQ(r->at("title"), "A <b>");  // titles are never markup
}

TEST(Notifications, ScheduledOnesFireOnceAtTheirTimeUnlessCancelledOrReplaced) {
    auto recorder = env->bus->start_notification_recorder();
    Notifications notes;
    auto now = Notifications::Clock::now();
    notes.schedule({.id = 1, .title = "cancelled"}, now + 300ms);
    notes.schedule({.id = 2, .title = "replaced"}, now + 200ms);
    // Scheduling id 2 again overrides both its title and its time, so only the 250 ms entry is
    // left.
    notes.schedule({.id = 2, .title = "replacement"}, now + 250ms);
    notes.schedule({.id = 3, .title = "overdue"}, now - 1h);
    EXPECT_GE(notes.pending().size(), 2u);  // the overdue one may already have gone
    // The result counts what was really removed: 1 was pending, 99 never existed.
    EXPECT_EQ(notes.cancel({1, 99}), 1);

    std::vector<std::string> titles;
    while (auto r = next_record(*recorder, 1000)) titles.emplace_back(r->at("title").as_string());
    // The loop above ends after a second of silence, well past the last due time, so a cancelled
    // or repeated notification would appear here as an extra title.
    EXPECT_EQ(titles, (std::vector<std::string>{"overdue", "replacement"}));
    EXPECT_TRUE(notes.pending().empty());
}

TEST(Notifications, WithoutAServiceShowFailsClearly) {
    Notifications notes;  // no recorder on the bus now
    EXPECT_FALSE(notes.service_available());
    auto st = notes.show({.id = 1, .title = "x"});
    ASSERT_FALSE(st);
    // Only the start is fixed; the rest of the error may vary.
    EXPECT_EQ(st.error().rfind("OTHER:the notification could not be shown", 0), 0u) << st.error();
}

}  // namespace
