// The device key where no credential store can be reached: the file "device.key".
#include "vault/device_key.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "support.hpp"
#include "vault/vault_dir.hpp"

namespace vault {
namespace {

namespace fs = std::filesystem;

// Each test starts with its own data directory and no session bus, so the password store cannot be
// reached and the key has to live in the vault directory. The tests plant files there, ask for the
// key as a newly started program would, and then check what is left on disk.
class DeviceKeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        test::without_session_bus();
        auto d = vault_dir();
        ASSERT_TRUE(d);
        dir = *d;
    }
    // A new DeviceKeys has no cached key, so two calls in one test behave like two runs of the
    // program and must agree through the disk.
    core::Result<Key> fresh_process_key() {
        DeviceKeys keys(secret_service_store());
        return keys.get(vault_dir);
    }
    // lstat describes a link itself, not its target. The mask drops the file type and keeps the
    // nine permission bits.
    unsigned mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0);
        return st.st_mode & 0777;
    }

    test::DataHome home;
    fs::path dir;
};

TEST_F(DeviceKeyFile, WithoutAStoreTheKeyLivesInAPrivateFileAndThatIsLogged) {
    test::LogCapture log;
    auto key = fresh_process_key();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(test::read_text(dir / "device.key"), std::string(key->begin(), key->end()));
    EXPECT_EQ(mode(dir / "device.key"), 0600u);
    EXPECT_FALSE(fs::exists(dir / "device.key.tmp"));
    EXPECT_TRUE(log.contains("[WARN] [vault] no password store (")) << log.text();
    EXPECT_TRUE(log.contains("); the device key stays in a file"));
    auto again = fresh_process_key();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *key);
}

TEST_F(DeviceKeyFile, AfterTheMoveAnUnreachableStoreIsRefusedNotReplaced) {
    // The marker says the key has moved to the store. Making a new key now would leave containers
    // sealed under the old one unreadable, so the call has to fail.
    test::write_text(dir / "device.key.in-store", "");
    auto key = fresh_process_key();
    ASSERT_FALSE(key);
    // rfind with position 0 is a prefix test; the rest of the message is the store's own error.
    EXPECT_EQ(key.error().rfind("the password store is unavailable: ", 0), 0u) << key.error();
    EXPECT_FALSE(fs::exists(dir / "device.key"));
}

TEST_F(DeviceKeyFile, AKeyFileOfTheWrongLengthIsSetAside) {
    // An empty file, then one byte either side of the valid 32. From the second round on,
    // device.key.damaged already exists and must be replaced: with 31 it has to hold the 31 bytes,
    // not the earlier content.
    for (std::size_t len : {0, 31, 33}) {
        test::write_text(dir / "device.key", std::string(len, 'k'));
        test::LogCapture log;
        auto key = fresh_process_key();
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(test::read_text(dir / "device.key.damaged"), std::string(len, 'k'));
        EXPECT_EQ(test::read_text(dir / "device.key"), std::string(key->begin(), key->end()));
        EXPECT_EQ(mode(dir / "device.key"), 0600u);
        EXPECT_TRUE(log.contains("[vault] the device key is damaged; keeping it as device.key.damaged"));
    }
}

TEST_F(DeviceKeyFile, LinksAreNeverFollowed) {
    test::TempDir outside;
    const auto target = outside.path() / "elsewhere";
    // 32 bytes is a valid key length, so the refusal further down comes from the link and not from
    // the size.
    test::write_text(target, std::string(32, 'e'));
    // A planted temporary name: the key is still created, and the link's target is untouched.
    ASSERT_EQ(::symlink(target.c_str(), (dir / "device.key.tmp").c_str()), 0);
    auto key = fresh_process_key();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(test::read_text(target), std::string(32, 'e'));
    EXPECT_FALSE(fs::is_symlink(dir / "device.key"));
    // A key file that is a link is not read through.
    fs::remove(dir / "device.key");
    ASSERT_EQ(::symlink(target.c_str(), (dir / "device.key").c_str()), 0);
    auto linked = fresh_process_key();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().rfind("cannot read the device key: ", 0), 0u) << linked.error();
    EXPECT_EQ(test::read_text(target), std::string(32, 'e'));
}

TEST_F(DeviceKeyFile, UserNameIsThePathWithInvalidUtf8Replaced) {
    EXPECT_EQ(store_service_name(), "tv.plim.desktop.vault");
    EXPECT_EQ(store_user_name("/home/é/vault"), "/home/é/vault");
    // The byte ff cannot occur in UTF-8 and becomes U+FFFD, bytes ef bf bd. The literal is split
    // because b is a hex digit and would otherwise join the escape.
    EXPECT_EQ(store_user_name(std::string("/a\xff" "b")), "/a\xef\xbf\xbd" "b");
    // c3 opens a two-byte sequence that the string cuts short; it gives one replacement character.
    EXPECT_EQ(store_user_name(std::string("/a\xc3")), "/a\xef\xbf\xbd");
}

}  // namespace
}  // namespace vault
