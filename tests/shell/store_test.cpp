/*
 * Checks the JSON key-value stores that pages address by file name: which names are accepted, what
 * stays in memory and what reaches the disk, and how oversized, damaged and unreadable files are
 * treated. Fixture tests work in a directory of their own. Changes go to an in-memory store first
 * and are written only by a save, so tests look at both the instance and the file. A second
 * instance over the same directory plays the part of a new process.
 */
#include "shell/plugins/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using shell::plugins::KeyValueStores;

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep parallel runs and neighbouring tests out
        // of each other's files.
        base = fs::temp_directory_path() / ("plim-store-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base);
    }
    void TearDown() override { fs::remove_all(base); }
    // The callback captures the fixture and reads `base` when it is called, so an instance must
    // not outlive its test. Two instances share nothing but the files on disk.
    KeyValueStores make() {
        return KeyValueStores([this] { return std::optional<fs::path>(base); });
    }
    fs::path base;
};

// `resolve` is called without an instance and with a `/data` that need not exist, so the verdict
// rests on the name alone. An accepted name is one flat component ending in `.json` with something
// before the ending; separators, backslashes and control characters, including NUL and 0x7f, are
// refused.
TEST(StorePath, OnlyFlatJsonNamesInTheDataDirectory) {
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {".xtream.creds.json", true},
        {"s.json", true},
        {"a..b.json", true},  // dots inside a name are just a name
        // The vault's key, the logs, the web engine's data: never a page's store.
        {"vault/device.key", false},
        {"vault/vod-1.json", false},
        {"logs/app.log", false},
        {"webview/x.json", false},
        {"warmup/j/live-0.dat", false},
        {"sub/dir/prefs.json", false},
        {"../outside.json", false},
        {"sub/../../outside.json", false},
        {"/etc/passwd", false},
        {"~/x.json", false},
        {"a\\b.json", false},
        {"device.key", false},
        {"notes.txt", false},
        {".json", false},
        {"", false},
        {"dir/", false},
        {std::string("a\0b.json", 8), false},
        {"a\nb.json", false},
        {"a\x7f.json", false},
    };
    for (const auto& c : cases) {
        auto r = KeyValueStores::resolve("/data", c.path);
        EXPECT_EQ(bool(r), c.ok) << c.path << (r ? " → " + r->string() : " : " + r.error());
        // An accepted name has to land directly in the data directory, neither below nor outside
        // it.
        if (r) EXPECT_EQ(r->parent_path(), fs::path("/data")) << c.path;
        else EXPECT_NE(r.error().find("not allowed"), std::string::npos) << r.error();
    }
    // A huge name is refused with a short message.
    auto long_name = KeyValueStores::resolve("/data", std::string(10 << 20, 'a') + "/x.json");
    ASSERT_FALSE(long_name);
    // The name is over ten million characters long, so an error that echoed it whole would far
    // exceed this limit.
    EXPECT_LT(long_name.error().size(), 300u);
}

TEST_F(StoreTest, ValuesAreSharedAtOnceAndReachTheDiskOnlyOnSave) {
    auto stores = make();
    ASSERT_TRUE(stores.load(".xtream.creds.json"));
    json::value doc = json::parse(R"({"entries":[{"_id":"a","title":"Plim TV"}],"selectedId":"a"})");
    ASSERT_TRUE(stores.set(".xtream.creds.json", "qz_playlists", doc));
    // Another page reading the same path sees the value before any save.
    auto got = stores.get(".xtream.creds.json", "qz_playlists");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->at("exists"), true);
    EXPECT_EQ(got->at("value"), doc);
    // Neither the load of a missing file nor the set may create it.
    EXPECT_FALSE(fs::exists(base / ".xtream.creds.json"));

    ASSERT_TRUE(stores.save(".xtream.creds.json"));
    auto file = base / ".xtream.creds.json";
    EXPECT_EQ(json::parse(slurp(file)), json::parse(R"({"qz_playlists":)" + json::serialize(doc) + "}"));
    // No temporary file may be left beside the store after a successful save.
    EXPECT_FALSE(fs::exists(base / ".xtream.creds.json.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits only: read and write for the owner, nothing for group and
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A new process reads the saved file.
    auto next = make();
    // No load comes first here; `get` reads the file itself on first use.
    auto again = next.get(".xtream.creds.json", "qz_playlists");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->at("value"), doc);
}

TEST_F(StoreTest, KeyOperationsAndAbsentKeys) {
    auto stores = make();
    const char* p = "s.json";
    // An absent key is a successful answer with `exists` false, not an error.
    EXPECT_EQ(stores.get(p, "missing")->at("exists"), false);
    ASSERT_TRUE(stores.set(p, "a", 1));
    ASSERT_TRUE(stores.set(p, "nothing", nullptr));
    EXPECT_EQ(stores.get(p, "nothing")->at("exists"), true);  // a stored null is not an absent key
    EXPECT_EQ(*stores.has(p, "a"), true);
    EXPECT_EQ(*stores.keys(p), json::parse(R"(["a","nothing"])"));
    EXPECT_EQ(*stores.entries(p), json::parse(R"([["a",1],["nothing",null]])"));
    EXPECT_EQ(*stores.length(p), 2u);
    // The result tells whether the key was there: true the first time, false once it is gone.
    EXPECT_EQ(*stores.remove(p, "a"), true);
    EXPECT_EQ(*stores.remove(p, "a"), false);
    ASSERT_TRUE(stores.clear(p));
    EXPECT_EQ(*stores.length(p), 0u);
    // A path already in use answers with a string, one not touched yet with null.
    EXPECT_TRUE(stores.loaded(p)->is_string());
    EXPECT_TRUE(stores.loaded("other.json")->is_null());
}

TEST_F(StoreTest, ReloadDropsUnsavedChanges) {
    auto stores = make();
    ASSERT_TRUE(stores.set("s.json", "kept", true));
    ASSERT_TRUE(stores.save("s.json"));
    // This change exists in memory only, so reading the file again has to lose it while `kept`,
    // saved before, survives.
    ASSERT_TRUE(stores.set("s.json", "lost", true));
    ASSERT_TRUE(stores.reload("s.json"));
    EXPECT_EQ(*stores.keys("s.json"), json::parse(R"(["kept"])"));
}

TEST_F(StoreTest, SaveCreatesAMissingDataDirectory) {
    auto stores = make();
    // The directory disappears after the instance was made, so the save itself has to create it
    // again.
    fs::remove_all(base);
    ASSERT_TRUE(stores.set("s.json", "k", "v"));
    ASSERT_TRUE(stores.save("s.json"));
    EXPECT_EQ(json::parse(slurp(base / "s.json")), json::parse(R"({"k":"v"})"));
}

TEST_F(StoreTest, AStoreLargerThanTheCapIsNeitherReadNorWritten) {
    // A file over the cap is refused and left where it is (not moved aside as damaged).
    const std::string big = "{\"k\":\"" + std::string(KeyValueStores::max_bytes, 'x') + "\"}";
    // The value alone is `max_bytes` long and the JSON around it adds 8 bytes, so the file is just
    // over the cap. The temporary stream closes at the end of the statement, which puts the
    // content on disk before the load.
    std::ofstream(base / "big.json") << big;
    auto stores = make();
    auto r = stores.load("big.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("TOO_LARGE:", 0), 0u) << r.error().substr(0, 200);
    EXPECT_EQ(fs::file_size(base / "big.json"), big.size());
    EXPECT_FALSE(fs::exists(base / "big.json.damaged"));

    // A store grown past the cap in memory is not saved; the file keeps its last good content.
    ASSERT_TRUE(stores.set("s.json", "small", 1));
    ASSERT_TRUE(stores.save("s.json"));
    // The set itself succeeds: the cap is checked when saving, not when a value changes.
    ASSERT_TRUE(stores.set("s.json", "huge", json::string(KeyValueStores::max_bytes, 'y')));
    auto saved = stores.save("s.json");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("TOO_LARGE:", 0), 0u);
    EXPECT_EQ(json::parse(slurp(base / "s.json")), json::parse(R"({"small":1})"));
}

TEST_F(StoreTest, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
    // The first text is cut off; the other two are valid JSON but not objects, and a store has to
    // be an object.
    for (std::string content : {"{\"a\": 1,", "[1,2,3]", "\"text\""}) {
        // Removes the copy left by the previous round, so the check below can only see this
        // round's content.
        fs::remove(base / "s.json.damaged");
        std::ofstream(base / "s.json") << content;
        // A new instance each round has nothing in memory and must read the new content from disk.
        auto stores = make();
        ASSERT_TRUE(stores.load("s.json")) << content;
        EXPECT_EQ(*stores.length("s.json"), 0u);
        EXPECT_EQ(slurp(base / "s.json.damaged"), content);
        ASSERT_TRUE(stores.set("s.json", "fresh", 1));
        ASSERT_TRUE(stores.save("s.json"));
        EXPECT_EQ(json::parse(slurp(base / "s.json")), json::parse(R"({"fresh":1})"));
    }
}

TEST_F(StoreTest, AnUnreadableFileFailsWithoutBeingReplaced) {
    // Root bypasses permission bits, so the file would be readable and the case could not arise.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    std::ofstream(base / "s.json") << R"({"precious":1})";
    fs::permissions(base / "s.json", fs::perms::none);
    auto stores = make();
    auto r = stores.load("s.json");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("cannot read"), std::string::npos) << r.error();
    // Changing a store whose file could not be read has to fail too; otherwise a later save could
    // replace content that nobody had seen.
    EXPECT_FALSE(stores.set("s.json", "x", 1));
    // Access is restored so that the test itself can read the file and see it unchanged.
    fs::permissions(base / "s.json", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(slurp(base / "s.json"), R"({"precious":1})");
}

TEST(StoreBase, NoDataDirectoryIsAClearError) {
    // The empty optional stands for a system where no data directory can be found.
    KeyValueStores stores([] { return std::optional<fs::path>(); });
    auto r = stores.load("s.json");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("data directory"), std::string::npos);
}

}  // namespace
