/*
 * Runs the secret store against a real gnome-keyring on a private bus, first through SecretStore
 * directly and then through the functions a page calls on the plugin. A global environment starts
 * the bus and keyring before the first test and stops them after the last. The tests therefore
 * share one keyring, and each clears what it stored so that the next one does not find it.
 */
#include "shell/plugins/secret_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <boost/json.hpp>

#include <fstream>
#include <future>
#include <sstream>

#include "plugin_call.hpp"
#include "session_bus.hpp"
#include "shell/plugins/desktop_plugins.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using shell::plugins::SecretStore;

// The process id keeps parallel runs apart. The path is the same on each call, so set-up, teardown
// and the plain-file scan agree on it.
fs::path home_dir() { return fs::temp_directory_path() / ("plim-secrets-" + std::to_string(::getpid())); }

// One private bus with the real gnome-keyring for the whole program: the process keeps its first
// session-bus connection for good.
class KeyringEnv : public ::testing::Environment {
public:
    // Building the bus also sets the environment variables and the bus address, so it has to come
    // before the keyring starts and before a test touches libsecret. A fatal failure here makes
    // GoogleTest skip the tests.
    void SetUp() override {
        fs::remove_all(home_dir());
        bus = std::make_unique<testbus::SessionBus>(home_dir());
        ASSERT_TRUE(bus->start_keyring()) << "gnome-keyring did not come up on the private bus";
    }
    // Dropping the bus kills and reaps the keyring and the daemon, which is what lets the check
    // for leftover children hold. The directory goes last, once no daemon can write into it.
    void TearDown() override {
        bus.reset();
        EXPECT_TRUE(testbus::no_children());
        fs::remove_all(home_dir());
    }
    std::unique_ptr<testbus::SessionBus> bus;
};
// The initializer registers the environment before `main` runs; the variable has no other use.
// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] auto* env = ::testing::AddGlobalTestEnvironment(new KeyringEnv);

// How many items the keyring holds for one key of our service.
int items_for(const std::string& service, const std::string& key) {
    // Created without destroy functions, so the table only borrows its strings; `service` and
    // `key` have to stay alive until the search is over.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer)service.c_str());
    g_hash_table_insert(attrs, (gpointer) "key", (gpointer)key.c_str());
    GError* err = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    // Without SECRET_SEARCH_ALL the service returns just the first match, and a duplicate item
    // would still count as 1.
    GList* items = secret_service_search_sync(s, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
    int n = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_object_unref(s);
    g_hash_table_unref(attrs);
    g_clear_error(&err);
    return n;
}

// Takes one service through its whole life: values come back byte for byte, including a line
// break, non-ASCII text and an empty string, which is stored as an item and not taken as a
// deletion.
TEST(SecretStore, SetLoadReplaceDeleteClear) {
    SecretStore store("tv.plim.desktop.account.test");
    ASSERT_TRUE(store.clear());
    const std::string session = R"({"token":"eyJ…","refresh":"r-1","exp":1893456000})";
    const std::string code = "ABCD-1234\nwith a line break and ünïcode";
    ASSERT_TRUE(store.set("qz_panel_session", session));
    ASSERT_TRUE(store.set("entry:a:password", code));
    ASSERT_TRUE(store.set("empty", ""));

    auto all = store.load_all();
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(*all, (std::map<std::string, std::string>{
                        {"qz_panel_session", session}, {"entry:a:password", code}, {"empty", ""}}));

    // Setting a key again replaces its item rather than adding one.
    ASSERT_TRUE(store.set("qz_panel_session", "second"));
    EXPECT_EQ(items_for("tv.plim.desktop.account.test", "qz_panel_session"), 1);
    EXPECT_EQ(store.load_all()->at("qz_panel_session"), "second");

    ASSERT_TRUE(store.remove("entry:a:password"));
    // Removing a key that was not stored counts as success.
    ASSERT_TRUE(store.remove("never-there"));
    EXPECT_EQ(store.load_all()->count("entry:a:password"), 0u);

    ASSERT_TRUE(store.clear());
    EXPECT_TRUE(store.load_all()->empty());
}

TEST(SecretStore, ClearLeavesOtherServicesAlone) {
    SecretStore ours("tv.plim.desktop.account.test");
    SecretStore theirs("tv.plim.desktop.vault.test");
    ASSERT_TRUE(theirs.set("device", "k"));
    ASSERT_TRUE(ours.set("a", "1"));
    ASSERT_TRUE(ours.clear());
    EXPECT_EQ(theirs.load_all()->at("device"), "k");
    ASSERT_TRUE(theirs.clear());
}

// The scanned directory holds XDG_DATA_HOME, so the keyring's own files there are searched too.
// The scan runs while the secret is still stored; after a clear it would prove little.
TEST(SecretStore, NoSecretLandsInAPlainFile) {
    SecretStore store("tv.plim.desktop.account.test");
    const std::string marker = "plain-text-marker-5f0c2e";
    ASSERT_TRUE(store.set("probe", marker));
    for (const auto& e : fs::recursive_directory_iterator(home_dir())) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str().find(marker), std::string::npos) << e.path();
    }
    ASSERT_TRUE(store.clear());
}

TEST(SecretsPlugin, AnswersThePageThroughItsFunctions) {
    auto plugin = shell::plugins::make_secrets();
    auto call = [&](const char* fn, json::object args) { return testplugin::call_async(*plugin, fn, std::move(args)); };
    ASSERT_TRUE(call("clear", {}));
    ASSERT_TRUE(call("set", {{"key", "qz_panel_playback"}, {"value", "tok"}}));
    auto all = call("load_all", {});
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->at("qz_panel_playback"), "tok");
    // A key with a NUL would name the secret of its prefix; every control character is refused,
    // and the secret of the prefix stays untouched.
    ASSERT_TRUE(call("set", {{"key", "qz_panel"}, {"value", "kept"}}));
    // The explicit length 17 (8 + 1 + 8) keeps the NUL and what follows it; built from the bare
    // literal, the string would end at `qz_panel`. The other cases are a missing key, an empty
    // key, a value that is not a string, and a line break.
    for (json::object bad : {json::object{{"value", "x"}}, json::object{{"key", ""}, {"value", "x"}},
                             json::object{{"key", "k"}, {"value", 5}},
                             json::object{{"key", std::string("qz_panel\0playback", 17)}, {"value", "x"}},
                             json::object{{"key", "qz_panel\r\nx"}, {"value", "x"}}}) {
        auto r = call("set", bad);
        ASSERT_FALSE(r) << json::serialize(bad);
        EXPECT_NE(r.error().find("plugin:secrets|set"), std::string::npos) << r.error();
    }
    EXPECT_FALSE(call("delete", {{"key", std::string("qz_panel\0x", 10)}}));
    // Had the refused set or delete been cut at the NUL, this value would now be `x` or gone.
    EXPECT_EQ(call("load_all", {})->at("qz_panel"), "kept");
    ASSERT_TRUE(call("clear", {}));
}

// A page's load may come while another page rewrites or deletes a secret: the load still answers
// the other secrets, never "no such item".
TEST(SecretsPlugin, LoadsWhileAnotherPageRewritesOrDeletesSecrets) {
    auto plugin = shell::plugins::make_secrets();
    ASSERT_TRUE(testplugin::call_async(*plugin, "clear", {}));
    ASSERT_TRUE(testplugin::call_async(*plugin, "set", {{"key", "qz_panel_session"}, {"value", "s"}}));
    constexpr int rounds = 60;
    auto write = [&](std::string key) {
        for (int i = 0; i < rounds; ++i) {
            auto r = testplugin::call_async(*plugin, "set", {{"key", key}, {"value", "t" + std::to_string(i)}});
            // Odd rounds delete the key just written, even rounds leave it to be overwritten, so
            // loads meet both kinds of change. The delete runs only after a successful set, so it
            // cannot hide that set's error. The last round, 59, is odd and leaves the key deleted.
            if (r && i % 2) r = testplugin::call_async(*plugin, "delete", {{"key", key}});
            if (!r) return r.error();
        }
        return std::string();
    };
    auto writer = std::async(std::launch::async, write, "qz_panel_playback");
    auto other_writer = std::async(std::launch::async, write, "qz_entry:a");
    for (int i = 0; i < rounds; ++i) {
        auto all = testplugin::call_async(*plugin, "load_all", {});
        // If this ends the test early, the futures' destructors still wait for both writers, and
        // the plugin, declared before them, outlives their calls.
        ASSERT_TRUE(all) << "load " << i << ": " << all.error();
        EXPECT_EQ(all->as_object().at("qz_panel_session").as_string(), "s");
    }
    // An empty string means that the writer got through its rounds without an error.
    EXPECT_EQ(writer.get(), "");
    EXPECT_EQ(other_writer.get(), "");
    ASSERT_TRUE(testplugin::call_async(*plugin, "clear", {}));
}

}  // namespace
