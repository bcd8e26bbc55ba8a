/*
 * Checks the listing and removal of downloads against real files in a temporary vault. The fixture
 * obtains a device key without a session bus, writes containers with it and lets tests register
 * jobs beside them. A listing joins the files on disk with the job registry and also deletes side
 * files whose container is gone. A removal first stops a running job and waits for it, then
 * deletes the files. Cached keys and registered jobs outlive a test within the process, so they
 * are cleared between tests.
 */
#include <fcntl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support.hpp"
#include "vault/commands.hpp"
#include "vault/container.hpp"
#include "vault/device_key.hpp"
#include "vault/jobs.hpp"
#include "vault/vault_dir.hpp"

namespace vault {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class T>
T run(asio::awaitable<T> aw) {
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(aw)); }, asio::detached);
    io.run();
    return std::move(*out);
}

class Listing : public ::testing::Test {
protected:
    // The order matters: the bus has to be out of reach and the cached key forgotten before
    // device_key() is asked, or the key could come from the user's password store or from an
    // earlier test.
    void SetUp() override {
        test::without_session_bus();
        device_keys().forget();
        auto k = device_key();
        ASSERT_TRUE(k) << k.error();
        key = *k;
        dir = home.vault();
        saved = timings();
        timings().stop_poll = 2ms;
    }
    void TearDown() override {
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        r.jobs.clear();
        device_keys().forget();
        timings() = saved;
    }
    // A container of `plain` bytes, finished or not; `extra` bytes of garbage after the chunks.
    void container(const std::string& id, std::uint64_t plain, bool finished, const Key* other = nullptr) {
        // Only whole chunks reach the disk while plain bytes are absorbed. The tail is flushed
        // before finalise records the total, so an unfinished container lacks both its last bytes
        // and its total. Passing another key gives a container this device cannot open.
        auto f = io::File::open(dir / (id + ".plim"), O_RDWR | O_CREAT | O_TRUNC, 0644);
        auto w = Writer::create(std::move(*f), other ? *other : key);
        ASSERT_TRUE(w->absorb(test::pattern(plain)));
        if (finished) {
            ASSERT_TRUE(w->flush_tail());
            ASSERT_TRUE(w->finalise(plain));
        }
    }
    // Keyed by id so that tests do not depend on the order of the rows.
    std::map<std::string, VaultEntry> list() {
        auto rows = list_entries();
        EXPECT_TRUE(rows) << rows.error();
        std::map<std::string, VaultEntry> out;
        for (auto& r : *rows) out[r.id] = r;
        return out;
    }

    test::DataHome home;
    fs::path dir;
    Key key;
    Timings saved;
};

TEST_F(Listing, RowsOfEveryKindOfFile) {
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(vault_list()->as_array().size(), 0u);

    container("vod-1", 5'000'000, true);
    container("vod-2", 2'500'000, false);  // 2 whole chunks on disk; the rest was never sealed
    container("ep-3", 0, false);           // a header alone
    Key other = random_key();
    container("foreign", 10, true, &other);
    test::write_text(dir / "junk.plim", "0123456789");
    test::write_text(dir / "orphan.idx", "x");
    test::write_text(dir / "orphan.src", "x");
    test::write_text(dir / "vod-2.src", "etag||2500000");
    test::write_text(dir / "vod-1.plim.tmp", "x");

    // A running job: its live counters win over the header.
    Job running;
    // The registry gets a copy of the job that shares these counters, as the running download's
    // would.
    running.bytes->store(123);
    running.total->store(456);
    container("vod-4", 0, false);
    {
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        r.jobs.emplace("vod-4", running);
        r.jobs.emplace("not-on-disk", Job{});
    }

    auto rows = list();
    // The four rows are vod-1, vod-2, ep-3 and vod-4. The container under another key, the junk
    // file and the job without a file give none.
    ASSERT_EQ(rows.size(), 4u);
    auto expect = [&](const std::string& id, std::uint64_t bytes, std::uint64_t total, bool complete, bool active) {
        ASSERT_TRUE(rows.contains(id)) << id;
        const auto& r = rows[id];
        EXPECT_EQ(r.bytes, bytes) << id;
        EXPECT_EQ(r.total, total) << id;
        EXPECT_EQ(r.complete, complete) << id;
        EXPECT_EQ(r.active, active) << id;
    };
    expect("vod-1", 5'000'000, 5'000'000, true, false);
    // Chunks hold 1,048,576 bytes, so 2,500,000 bytes make two whole chunks, or 2,097,152 bytes;
    // the other 402,848 are lost. The total stays 0 because the container was not finalised.
    expect("vod-2", 2'097'152, 0, false, false);
    expect("ep-3", 0, 0, false, false);
    expect("vod-4", 123, 456, false, true);

    // Only side files without a container are swept. vod-2.src stays because vod-2.plim exists,
    // and unreadable containers stay because they may belong to another key.
    EXPECT_FALSE(fs::exists(dir / "orphan.idx"));
    EXPECT_FALSE(fs::exists(dir / "orphan.src"));
    EXPECT_TRUE(fs::exists(dir / "vod-2.src"));
    EXPECT_TRUE(fs::exists(dir / "junk.plim"));
    EXPECT_TRUE(fs::exists(dir / "foreign.plim"));
    EXPECT_TRUE(fs::exists(dir / "vod-1.plim.tmp"));
    EXPECT_TRUE(fs::exists(dir / "device.key"));
    EXPECT_TRUE(fs::exists(dir / "downloading"));  // the registry holds jobs

    auto json = vault_list();
    ASSERT_TRUE(json);
    for (const auto& row : json->as_array()) {
        const auto& o = row.as_object();
        std::vector<std::string> keys;
        for (const auto& kv : o) keys.emplace_back(kv.key());
        // Comparing lists rather than sets also fixes the order of the keys in the JSON.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "bytes", "total", "complete", "active"}));
    }
}

TEST_F(Listing, FailsAsAWholeOnlyWithoutTheKey) {
    container("vod-1", 10, true);
    // With this marker present the key is expected in the password store, which cannot be reached
    // here, and the listing fails although device.key still exists. Without forget() the cached
    // key would hide that.
    test::write_text(dir / "device.key.in-store", "");
    device_keys().forget();
    auto rows = vault_list();
    ASSERT_FALSE(rows);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(rows.error().rfind("the password store is unavailable: ", 0), 0u) << rows.error();
}

TEST_F(Listing, RemoveDeletesEveryFileOfTheDownload) {
    struct Case {
        const char* id;
        const char* error;  // nullptr: answers null
    } cases[] = {{"vod-1", nullptr}, {"absent", nullptr}, {"../x", "invalid download id"}, {"", "invalid download id"}};
    container("vod-1", 10, true);
    test::write_text(dir / "vod-1.idx", "i");
    test::write_text(dir / "vod-1.src", "s");
    // This is the file ../x would reach from the vault directory. It must survive, which shows
    // that the id is refused before a path built from it is used.
    test::write_text(dir.parent_path() / "x.plim", "outside");
    // Removing an absent download succeeds, so a repeated removal is harmless.
    for (const auto& c : cases) {
        auto r = run(vault_remove(c.id));
        if (c.error) {
            ASSERT_FALSE(r) << c.id;
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << c.id << ": " << r.error();
            EXPECT_TRUE(r->is_null());
        }
    }
    for (const char* f : {"vod-1.plim", "vod-1.idx", "vod-1.src"}) EXPECT_FALSE(fs::exists(dir / f)) << f;
    EXPECT_TRUE(fs::exists(dir.parent_path() / "x.plim"));
}

TEST_F(Listing, RemoveOfARunningJobStopsItAndWaitsForIt) {
    container("vod-9", 10, false);
    Job job;
    {
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        r.jobs.emplace("vod-9", job);
    }
    // The job's task notices the flag a little later and leaves the registry.
    std::thread task([&] {
        while (!job.stop->load()) std::this_thread::sleep_for(1ms);
        // The pause leaves the job registered for a while after the flag is set, so a removal that
        // does not wait is caught. It stays well within the limit of 40 polls, here 80 ms.
        std::this_thread::sleep_for(10ms);
        auto& r = jobs::registry();
        std::lock_guard lock(r.mu);
        r.jobs.erase("vod-9");
    });
    // The registry lock is released by now; holding it would keep the task from leaving the
    // registry.
    auto r = run(vault_remove("vod-9"));
    // Read before the join, because after it the job has left in any case and the check would
    // prove nothing.
    bool still_registered;
    {
        auto& reg = jobs::registry();
        std::lock_guard lock(reg.mu);
        still_registered = reg.jobs.contains("vod-9");
    }
    task.join();
    EXPECT_FALSE(still_registered) << "the removal must wait for the job to leave";
    ASSERT_TRUE(r);
    EXPECT_TRUE(job.stop->load());
    EXPECT_FALSE(fs::exists(dir / "vod-9.plim"));
}

// Listing must not create a key as a side effect when there is no container to open, yet it still
// sweeps orphaned side files.
TEST_F(Listing, AVaultWithoutContainersNeedsNoKey) {
    fs::remove(dir / "device.key");
    device_keys().forget();
    test::write_text(dir / "orphan.idx", "x");
    auto rows = vault_list();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->as_array().empty());
    EXPECT_FALSE(fs::exists(dir / "device.key"));
    EXPECT_FALSE(fs::exists(dir / "orphan.idx"));
}

}  // namespace
}  // namespace vault
