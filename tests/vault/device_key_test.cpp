// The device key against a real Secret Service: run inside a private session bus with a fresh,
// unlocked gnome-keyring (see with_keyring.sh).
#include "vault/device_key.hpp"

#include <sys/stat.h>

#include "keyring_helper.hpp"
#include "support.hpp"
#include "vault/vault_dir.hpp"

namespace vault {
namespace {

namespace fs = std::filesystem;

// Wraps the real store to count uses, or to make it refuse or answer wrongly.
class Tampered final : public SecretStore {
public:
    // pass changes nothing and serves for counting. refuse_store fails at the write,
    // read_back_other at the check after it, so the two cover both ways a move can go wrong.
    enum class Mode { pass, refuse_store, read_back_other };
    explicit Tampered(Mode m) : mode_(m) {}
    int opens = 0;

    // The count goes up before the real store is tried, so failed opens are counted too. A failure
    // is handed on unchanged; a success is wrapped so that later calls on the entry pass through
    // the chosen mode.
    core::Result<std::unique_ptr<SecretEntry>> open(const std::string& s, const std::string& u) override {
        ++opens;
        auto real = secret_service_store()->open(s, u);
        if (!real) return real;
        return std::unique_ptr<SecretEntry>(std::make_unique<Entry>(std::move(*real), mode_));
    }

private:
    // The entry owns the real one and has its own copy of the mode, so it does not depend on the
    // Tampered that made it.
    struct Entry final : SecretEntry {
        Entry(std::unique_ptr<SecretEntry> r, Mode m) : real(std::move(r)), mode(m) {}
        core::Status store(std::span<const std::uint8_t> secret) override {
            // The real entry is not touched here, so the keyring does not receive the key.
            if (mode == Mode::refuse_store) return core::fail("Cannot create an item in a locked collection");
            return real->store(secret);
        }
        SecretRead read() override {
            auto r = real->read();
            // Only an answer that carries bytes is altered; other outcomes pass through. Flipping
            // the lowest bit of the first byte, say 41 to 40, keeps the length right, so only
            // comparing the contents can reveal it.
            if (mode == Mode::read_back_other)
                if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&r)) (*bytes)[0] ^= 1;
            return r;
        }
        std::unique_ptr<SecretEntry> real;
        Mode mode;
    };
    Mode mode_;
};

class DeviceKeyStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with_keyring.sh";
        auto d = vault_dir();
        ASSERT_TRUE(d);
        dir = *d;
    }

    // Opens the entry under the same service and user name that the key code uses, so a test can
    // look at or change the key behind its back.
    std::unique_ptr<SecretEntry> entry() {
        auto e = secret_service_store()->open(store_service_name(), store_user_name(dir));
        EXPECT_TRUE(e) << e.error();
        return std::move(*e);
    }
    // Missing, damaged and unreachable all become nullopt, which compares unequal to any key.
    std::optional<Key> stored() {
        auto r = device_key_from_store(*entry());
        if (auto* k = std::get_if<Key>(&r)) return *k;
        return std::nullopt;
    }
    // ASSERT_TRUE leaves only this helper, not the calling test. The state table also calls it
    // when no entry exists, so clearing nothing must count as success.
    void clear_entry() { ASSERT_TRUE(test::clear_secret(store_service_name(), store_user_name(dir))); }
    // Returns all names in the vault directory, so comparing with an exact set also catches
    // leftover temporary files. Being a copy, it can be looped over while the files are removed.
    std::set<std::string> files() {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
    core::Result<Key> fresh_process_key(std::shared_ptr<SecretStore> store = secret_service_store()) {
        DeviceKeys keys(std::move(store));
        return keys.get(vault_dir);
    }

    test::DataHome home;
    fs::path dir;
};

TEST_F(DeviceKeyStore, FirstUseMovesANewKeyIntoTheStore) {
    auto key = fresh_process_key();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(stored(), *key);
    // The key file is gone once the store has the key; the marker that stays tells later runs
    // where to look.
    EXPECT_EQ(files(), (std::set<std::string>{"device.key.in-store"}));
    // A later process reads the same key from the store alone.
    auto again = fresh_process_key();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *key);
}

TEST_F(DeviceKeyStore, AKeyFileFromBeforeTheStoreIsMovedAsItIs) {
    // Stands for a key already in use: it must be adopted, since a new one could not open what was
    // sealed under it.
    Key old = random_key();
    test::write_text(dir / "device.key", std::string(old.begin(), old.end()));
    auto key = fresh_process_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, old);
    EXPECT_EQ(stored(), old);
    EXPECT_EQ(files(), (std::set<std::string>{"device.key.in-store"}));
}

TEST_F(DeviceKeyStore, TheSecondCallAnswersFromTheCache) {
    // The test keeps its own reference so that it can read the counter after handing the store
    // over.
    auto counting = std::make_shared<Tampered>(Tampered::Mode::pass);
    DeviceKeys keys(counting);
    auto first = keys.get(vault_dir);
    ASSERT_TRUE(first);
    // With the entry and the marker both gone, a second call that looked at the store or the disk
    // could not come back with the same key.
    clear_entry();
    fs::remove(dir / "device.key.in-store");
    auto second = keys.get(vault_dir);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(counting->opens, 1);
    // Answering from the cache does not put the marker back either.
    EXPECT_EQ(files(), std::set<std::string>{});
}

TEST_F(DeviceKeyStore, StateTableOnceTheKeyIsInTheStore) {
    struct Case {
        const char* what;
        // Runs after a key has been moved to the store and receives that key, so a case can plant
        // the same key or a different one.
        std::function<void(const Key&)> arrange;
        const char* error;                 // nullptr: the stored key is answered
        std::set<std::string> files_after;
    };
    std::vector<Case> cases = {
        {"entry present", [](const Key&) {}, nullptr, {"device.key.in-store"}},
        {"entry deleted", [&](const Key&) { clear_entry(); }, "the download key is gone from the password store",
         {"device.key.in-store"}},
        {"16-byte secret", [&](const Key&) { ASSERT_TRUE(entry()->store(test::pattern(16))); },
         "the password store is unavailable: the stored key is damaged", {"device.key.in-store"}},
        {"leftover file with the same key",
         [&](const Key& k) { test::write_text(dir / "device.key", std::string(k.begin(), k.end())); }, nullptr,
         {"device.key.in-store"}},
        {"leftover file with another key",
         [&](const Key&) { test::write_text(dir / "device.key", std::string(32, 'x')); }, nullptr,
         {"device.key.in-store", "device.key.old"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from nothing, so the next call makes and moves a new key, and a
        // device.key.old from one case cannot show up in another.
        for (auto& f : files()) fs::remove(dir / f);
        clear_entry();
        auto key = fresh_process_key();
        ASSERT_TRUE(key);
        c.arrange(*key);
        // Taken after the case is arranged, so the error branch compares with the disturbed state
        // and not with the clean one.
        auto before = files();
        auto got = fresh_process_key();
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
            EXPECT_EQ(files(), before);  // nothing made, nothing changed
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *key);
        }
        // The stored key wins over a leftover file. A file with the same key is dropped, but one
        // with another key is kept as device.key.old, since something may still be sealed under
        // it.
        EXPECT_EQ(files(), c.files_after);
    }
    // Files are cleared at the start of a round, so those of the last case are still here. The
    // case with another key must therefore stay last.
    EXPECT_EQ(test::read_text(dir / "device.key.old"), std::string(32, 'x'));
}

TEST_F(DeviceKeyStore, AStoreThatDoesNotKeepTheKeyLeavesItInTheFile) {
    // Only files are cleared between the modes. The first round leaves its key in the keyring, so
    // the move at the end of the second meets an older key there, and the key from the file must
    // still win.
    for (auto mode : {Tampered::Mode::read_back_other, Tampered::Mode::refuse_store}) {
        for (auto& f : files()) fs::remove(dir / f);
        test::LogCapture log;
        auto key = fresh_process_key(std::make_shared<Tampered>(mode));
        ASSERT_TRUE(key) << key.error();
        // There must be no marker: it would make the next start rely on a store that does not hold
        // the key.
        EXPECT_EQ(files(), std::set<std::string>{"device.key"});
        auto file = test::read_text(dir / "device.key");
        EXPECT_EQ(file, std::string(key->begin(), key->end()));
        EXPECT_TRUE(log.contains("WARN] [vault] ")) << log.text();
        // The next start tries the move again, with the same key.
        auto next = fresh_process_key();
        ASSERT_TRUE(next);
        EXPECT_EQ(*next, *key);
        EXPECT_EQ(files(), std::set<std::string>{"device.key.in-store"});
    }
}

}  // namespace
}  // namespace vault
