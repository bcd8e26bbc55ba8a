// updater_check and updater_install against a local HTTPS feed with packages signed by minisign.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include <future>
#include <mutex>

#include "core/events.hpp"
#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "updater/minisign.hpp"
#include "updater/minisign_tool.hpp"
#include "updater/updater.hpp"

using namespace test_minisign;
namespace json = boost::json;

namespace {

// Runs a coroutine on the runtime's executor and blocks the calling thread until its value arrives
// through the promise. Call it from the test's thread: on a thread the executor depends on, it
// would wait for itself.
template <class T>
T run(boost::asio::awaitable<T> task) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    // The task and the promise are passed as parameters because those move into the coroutine's
    // frame. Captures would live in the lambda object, which is gone after this statement while
    // the coroutine may still be running.
    boost::asio::co_spawn(
        core::Runtime::get().executor(),
        [](boost::asio::awaitable<T> t, std::shared_ptr<std::promise<T>> d) -> boost::asio::awaitable<void> {
            d->set_value(co_await std::move(t));
        }(std::move(task), done),
        boost::asio::detached);
    return result.get();
}

// The feed server, a child of this test, stopped by its process id.
class FeedServer {
public:
    // Starts the Python server with its standard output on a pipe and returns once the server has
    // written its port as the first line. A constructed object is therefore ready to give out
    // addresses.
    FeedServer(const fs::path& root, const fs::path& cert, const fs::path& key) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::string script = (fs::path(PLIM_TESTS_DIR) / "updater" / "feed_server.py").string();
            ::execl("/usr/bin/python3", "python3", script.c_str(), root.c_str(), cert.c_str(), key.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own write end by now. Otherwise the read below would never see
        // the end of the pipe when the child exits without writing anything.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // If Python cannot be started, the child exits and the line stays empty. atoi then gives
        // 0, which the next check turns into an exception.
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) throw std::runtime_error("the feed server did not start");
    }
    // SIGKILL cannot be caught, so the wait that follows returns soon. It also collects the exit
    // status, so no zombie process is left behind.
    ~FeedServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The path must begin with a slash. The host is written as an address because the suite's
    // certificate is issued for IP 127.0.0.1.
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Records the updater's progress payloads as JSON text for as long as the object lives. The sink
// captures this object, so the destructor has to put an empty sink in its place before the list
// goes away.
class Events {
public:
    Events() {
        core::events::set_sink([this](std::string name, json::value payload) {
            std::lock_guard lk(mu_);
            if (name == "qz:updater-progress") seen_.push_back(json::serialize(payload));
        });
    }
    ~Events() { core::events::set_sink({}); }
    // Returns a copy taken under the lock, because events arrive from the thread that runs the
    // install and not from the test's own.
    std::vector<std::string> seen() {
        std::lock_guard lk(mu_);
        return seen_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> seen_;
};

// Produces the same bytes for the same size and seed, so a test can compare whole files. With the
// seed '9', which is 57, the first byte is 57, the second is 88, and the eighth wraps round to 21.
std::string make_package(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed) % 253);
    return s;
}

// Fixture for a full check and install. The keys, the server and the HTTP client are costly to set
// up and are shared by the suite, while the folder, the configuration and the update state are new
// for each SetUp.
class Updates : public ::testing::Test {
public:
    // The order matters: the certificate and the www folder must exist before the server starts,
    // and the client needs the certificate as its trust anchor. TearDownTestSuite deletes in the
    // reverse order, so the folder goes last.
    static void SetUpTestSuite() {
        suite = new TempDir;
        auto& d = suite->path;
        // The certificate is self-signed and names the address in subjectAltName, where clients
        // look for it when they check the host. The nodes option leaves the key without a
        // passphrase, so the server can load it unattended.
        std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
                          "-addext subjectAltName=IP:127.0.0.1 -keyout '" + (d / "key.pem").string() + "' -out '" +
                          (d / "cert.pem").string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        key = new Key(d / "signing");
        other = new Key(d / "other");
        fs::create_directories(d / "www");
        server = new FeedServer(d / "www", d / "cert.pem", d / "key.pem");
        core::http::ClientOptions o;
        o.ca_file = (d / "cert.pem").string();
        client = new core::http::Client(core::Runtime::get().executor(), o);
    }
    static void TearDownTestSuite() {
        delete client;
        delete server;
        delete other;
        delete key;
        delete suite;
    }

    // Table tests call this again for each row, so it has to replace everything a row may have
    // changed: the configuration, the folder, the installed file and the pending state.
    void SetUp() override {
        config = {};
        tmp = std::make_unique<TempDir>();
        target = tmp->path / "Plim_TV.AppImage";
        put(target, "the running image");
        ::chmod(target.c_str(), 0755);
        config.feed_url = server->url("/feed.json");
        config.public_key = key->pub_base64();
        config.current_version = "1.8.0";
        config.installation = {updater::PackageKind::appimage, target, {}};
        config.platform = {"linux", "x86_64", "appimage"};
        // The folder does not exist yet. The install has to create it, and a test checks the
        // permissions it gets.
        config.download_root = tmp->path / "cache" / "updates";
        config.client = client;
        state = updater::make_state();
    }
    // The www folder outlives a single test, so the request log is removed here to keep one test's
    // requests out of the next. Removing a log that does not exist is not an error.
    void TearDown() override { fs::remove(www() / "requests.log"); }

    static fs::path www() { return suite->path / "www"; }

    // Publishes a package and a feed offering it; returns the package bytes.
    std::string publish(const std::string& version, const Key& signer, const std::string& signed_version,
                        std::size_t size = 600'000, const std::string& served_as = "pkg.AppImage") {
        // The third character of the version seeds the bytes, '9' for 1.9.0, so the version needs
        // at least three characters.
        std::string bytes = make_package(size, version[2]);
        put(www() / "pkg.AppImage", bytes);
        // The signature is made over the file on disk, so the package has to be written first. The
        // version in the trusted comment is a separate argument, which lets a test sign one
        // version and offer another.
        std::string sig = signer.sign(www() / "pkg.AppImage", "timestamp:1\tfile:pkg.AppImage\tversion:" + signed_version);
        // served_as changes only the address in the feed, while the file keeps its name. With
        // "status/404" the feed points at that path on the server although the package itself was
        // written.
        json::object feed{{"version", version},
                          {"platforms", {{"linux-x86_64", {{"url", server->url("/" + served_as)}, {"signature", base64(sig)}}}}}};
        put(www() / "feed.json", json::serialize(feed));
        return bytes;
    }

    // Both calls work on the same state: a check that finds an update fills the pending slot, and
    // install takes its package address and signature from there.
    core::CmdResult check() { return run(updater::check(*state, config)); }
    core::CmdResult install() { return run(updater::install(*state, config)); }

    // The root may be missing when an install stopped before creating it. When it exists it may
    // stay, but nothing may be left inside.
    bool download_folders_gone() const {
        if (!fs::exists(*config.download_root)) return true;
        return fs::is_empty(*config.download_root);
    }

    // Plain pointers, because the objects are created and deleted by the suite's own set-up and
    // tear-down and not at program start and exit.
    static inline TempDir* suite;
    static inline Key *key, *other;
    static inline FeedServer* server;
    static inline core::http::Client* client;
    std::unique_ptr<TempDir> tmp;
    fs::path target;
    updater::Config config;
    std::shared_ptr<updater::PendingUpdateState> state;
};

}  // namespace

TEST_F(Updates, NewerVersionIsCheckedDownloadedVerifiedAndInstalled) {
    Events events;
    auto bytes = publish("1.9.0", *key, "1.9.0");
    auto r = check();
    ASSERT_TRUE(r) << r.error();
    // Notes and date are missing from this feed, yet the answer still carries both keys, with null
    // as their value.
    EXPECT_EQ(json::serialize(*r), R"({"version":"1.9.0","notes":null,"pubDate":null})");

    r = install();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(slurp(target), bytes);
    struct stat st {};
    ::stat(target.c_str(), &st);
    // The new file has to keep the execute permission of the one it replaces, or the application
    // could not be started again.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The Progress events fall where 256 KiB have gathered; how many there are depends on how the
    // body was cut into pieces on the way (one or two for 600,000 bytes).
    auto seen = events.seen();
    // The least possible is Started, one Progress and Finished.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), R"({"event":"Started","data":{"contentLength":600000}})");
    EXPECT_EQ(seen.back(), R"({"event":"Finished"})");
    std::uint64_t reported = 0;
    // Skips the first and the last event. Writing i + 1 on the left avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        auto v = json::parse(seen[i]);
        ASSERT_EQ(v.at("event"), "Progress") << seen[i];
        auto n = v.at("data").at("chunkLength").to_number<std::uint64_t>();
        EXPECT_GE(n, 262'144u);
        reported += n;
    }
    // 600,000 bytes hold two full amounts of 262,144 with 75,712 left over, so a third Progress
    // event can't occur.
    EXPECT_LE(seen.size(), 4u) << "at most two Progress events for 600,000 bytes";
    EXPECT_LE(reported, 600'000u);
    // The remainder is never announced, because Finished follows without a last Progress. The
    // reported sum must therefore be above 337,856: with any less, another 256 KiB would have
    // gathered and been sent.
    EXPECT_GT(reported + 262'144, 600'000u) << "what is not reported is less than 256 KiB";
    EXPECT_TRUE(download_folders_gone());
    struct stat root {};
    ASSERT_EQ(::stat(config.download_root->c_str(), &root), 0);
    // Only the owner may enter the download folder, so other users can't reach a package while it
    // waits to be installed.
    EXPECT_EQ(root.st_mode & 0777, 0700u);

    // The successful install emptied the pending slot, so a second one has nothing to work on.
    r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "OTHER:no pending update; call updater_check first");

    // The feed has to be requested as JSON and the package as plain bytes, both under an agent
    // name that carries the running version.
    auto log = slurp(www() / "requests.log");
    EXPECT_NE(log.find("/feed.json application/json plim-tv-updater/1.8.0"), std::string::npos) << log;
    EXPECT_NE(log.find("/pkg.AppImage application/octet-stream plim-tv-updater/1.8.0"), std::string::npos) << log;
}

// Each row spoils one thing about an update that check still accepts, since check does not verify
// the package. Install then has to stop with the row's own reason and leave the installed file,
// the download folder and the pending update as they were.
TEST_F(Updates, NothingIsInstalledUnlessEverythingChecksOut) {
    struct Case {
        const char* name;
        std::function<void(Updates&)> prepare;
        std::string error;
    } cases[] = {
        {"tampered package",
         [](Updates& t) {
             t.publish("1.9.0", *key, "1.9.0");
             auto bytes = slurp(www() / "pkg.AppImage");
             // Flips a single bit and keeps the length, so only the signature can reveal the
             // change.
             bytes[123'456] ^= 0x40;
             put(www() / "pkg.AppImage", bytes);
         },
         "OTHER:the package signature does not verify"},
        {"signed by another key", [](Updates& t) { t.publish("1.9.0", *other, "1.9.0"); },
         "OTHER:the package was signed with another key"},
        {"another key under our key id",
         [](Updates& t) {
             t.publish("1.9.0", *other, "1.9.0");
             // Put our key id into the other key's signature line.
             auto feed = json::parse(slurp(www() / "feed.json"));
             auto& entry = feed.at("platforms").at("linux-x86_64").as_object();
             // The feed wraps the whole signature file in base64, and the signature line inside is
             // base64 again, so two layers are undone here and put back below.
             auto sig = *updater::minisign::decode_base64(std::string(entry.at("signature").as_string()));
             // nl1 is the start of the second line, just after the first line break, and nl2 is
             // the break that ends it. The comment lines around it stay untouched.
             auto nl1 = sig.find('\n') + 1, nl2 = sig.find('\n', nl1);
             auto raw = *updater::minisign::decode_base64(sig.substr(nl1, nl2 - nl1));
             // A minisign public key is 42 bytes: two for the algorithm, eight for the key id and
             // 32 for the key. That makes 56 characters of base64.
             auto ours = *updater::minisign::decode_base64(key->pub_text().substr(key->pub_text().find('\n') + 1, 56));
             // The id sits at bytes 2 to 9 in the signature as well as in the public key. With our
             // id the signature passes the test for the right key, and only the cryptographic
             // check can refuse it. The trusted comment was signed by the other key too, and that
             // is the failure reported.
             raw.replace(2, 8, ours.substr(2, 8));
             sig.replace(nl1, nl2 - nl1, base64(raw));
             entry["signature"] = base64(sig);
             put(www() / "feed.json", json::serialize(feed));
         },
         "OTHER:the signature's trusted comment does not verify"},
        {"older package passed off as newer", [](Updates& t) { t.publish("1.9.0", *key, "1.7.0"); },
         "OTHER:the package is signed as version 1.7.0, not the offered 1.9.0"},
        {"unsigned version", 
         [](Updates& t) {
             t.publish("1.9.0", *key, "1.9.0");
             // Signs the same package again with the right key, so the missing version field is
             // the only thing wrong.
             std::string sig = key->sign(www() / "pkg.AppImage", "timestamp:1\tfile:pkg.AppImage");
             auto feed = json::parse(slurp(www() / "feed.json"));
             feed.at("platforms").at("linux-x86_64").as_object()["signature"] = base64(sig);
             put(www() / "feed.json", json::serialize(feed));
         },
         "OTHER:the package signature names no version in its trusted comment"},
        {"missing package", [](Updates& t) { t.publish("1.9.0", *key, "1.9.0", 1000, "status/404"); },
         "OTHER:the update download answered status 404"},
        {"package over the cap",
         [](Updates& t) {
             t.publish("1.9.0", *key, "1.9.0");
             // The package has 600,000 bytes and the server announces that length, so the message
             // can compare it with the cap and name the limit.
             t.config.max_package = 500'000;
         },
         "OTHER:the update package is larger than 500000 bytes"},
        {"package over the cap without a length",
         [](Updates& t) {
             // Without an announced length the excess shows only while the bytes arrive, which is
             // why this row expects a different message from the one above.
             t.publish("1.9.0", *key, "1.9.0", 600'000, "nolength/pkg.AppImage");
             t.config.max_package = 500'000;
         },
         "OTHER:the update download is too large"},
        {"stalled download",
         [](Updates& t) {
             t.publish("1.9.0", *key, "1.9.0", 600'000, "stall/pkg.AppImage");
             // The short limit keeps the test quick, as the install has to wait this long before
             // it gives up.
             t.config.stall = std::chrono::milliseconds(300);
         },
         "OTHER:the update download timed out"},
        {"installation that cannot update itself",
         [](Updates& t) {
             t.publish("1.9.0", *key, "1.9.0");
             // An empty installation doesn't hinder the check, so an update can still be announced
             // where it can't be installed.
             t.config.installation = {};
         },
         "OTHER:this installation cannot update itself"},
    };
    for (auto& c : cases) {
        // Has to come before prepare, which changes the configuration and the feed that this call
        // resets or relies on.
        SetUp();
        c.prepare(*this);
        auto r = check();
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        ASSERT_FALSE(r->is_null()) << c.name;
        r = install();
        ASSERT_FALSE(r) << c.name;
        // Compares only the beginning, so a message may go on with details.
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
        EXPECT_EQ(slurp(target), "the running image") << c.name;
        EXPECT_TRUE(download_folders_gone()) << c.name;
        // The pending slot belongs to the state's mutex, so it is read under the lock.
        std::lock_guard lk(state->mu);
        EXPECT_TRUE(state->pending) << c.name << ": a failed install keeps the pending update";
    }
}

// Follows the pending slot through three checks in a row: an offer fills it, a failure keeps it,
// and an answer without an update clears it. The order matters, since each step starts from what
// the last one left.
TEST_F(Updates, CheckOutcomesReplaceOrKeepThePendingUpdate) {
    publish("1.9.0", *key, "1.9.0");
    // Replaces the feed that publish wrote with one that has notes and a date. The check takes the
    // signature text as it is, because verifying it is left to install.
    put(www() / "feed.json", R"({"version":"1.9.0","notes":"Faster guide","pub_date":"2026-12-01T10:00:00Z",
        "platforms":{"linux-x86_64":{"url":")" + server->url("/pkg.AppImage") + R"(","signature":"c2ln"}}})");
    auto r = check();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::serialize(*r), R"({"version":"1.9.0","notes":"Faster guide","pubDate":"2026-12-01T10:00:00Z"})");

    // A failing check leaves the slot as it was.
    config.feed_url = server->url("/status/500");
    r = check();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "OTHER:the update feed answered status 500");
    EXPECT_TRUE(state->pending);

    // No update (204) empties it.
    config.feed_url = server->url("/status/204");
    r = check();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(state->pending);
}

TEST_F(Updates, FeedAddressMustBeHttps) {
    // The three addresses fail for different reasons, so here only the error's prefix is compared.
    // The exact wording is checked below for plain http.
    for (std::string feed : {"http://127.0.0.1:9/feed.json", "file:///etc/passwd", "not a url"}) {
        config.feed_url = feed;
        auto r = check();
        ASSERT_FALSE(r) << feed;
        EXPECT_TRUE(r.error().starts_with("OTHER:")) << r.error();
        EXPECT_FALSE(state->pending);
    }
    config.feed_url = "http://127.0.0.1:9/feed.json";
    EXPECT_EQ(check().error(), "OTHER:the update feed address must use https");
    // Nor may an https feed hand the check on to plain http.
    config.feed_url = server->url("/redirect?to=http://127.0.0.1:9/feed.json");
    // The first address is https and passes the check on the configured feed, so the refusal has
    // to come when the redirect is followed. The message is free in its wording but must mention
    // https.
    auto r = check();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("OTHER:")) << r.error();
    EXPECT_NE(r.error().find("https"), std::string::npos) << r.error();
    EXPECT_FALSE(state->pending);
}

// The Debian path with the privileged step itself (the test build's plim-tv-install-update) behind
// a stand-in for pkexec, and a stand-in for dpkg that keeps what it was asked to install.
class DebUpdates : public Updates {
public:
    // The base set-up has to run first, because the scripts go into its temporary folder and the
    // key comes from the suite.
    void SetUp() override {
        Updates::SetUp();
        pkexec = tmp->path / "pkexec";
        dpkg = tmp->path / "dpkg";
        // The script takes the package from its second argument. It notes the permissions of the
        // folder around it and then copies the package to installed().
        put(dpkg, "#!/bin/sh\nls -ld \"$(dirname \"$2\")\" > '" + (tmp->path / "dpkg-dir").string() + "'\ncp \"$2\" '" +
                      installed().string() + "'\n");
        ::chmod(dpkg.c_str(), 0755);
        stand_in("");
        ::setenv("PLIM_TV_TEST_UPDATER_KEY", key->pub_base64().c_str(), 1);
        ::setenv("PLIM_TV_TEST_DPKG", dpkg.c_str(), 1);
        // There is no target path here, because the package tool replaces the files and not the
        // updater. The helper is the program that pkexec is asked to run.
        config.installation = {updater::PackageKind::deb, {}, PLIM_UPDATE_HELPER};
        config.platform.bundle_type = "deb";
        config.deb.pkexec = pkexec.string();
    }
    void TearDown() override {
        ::unsetenv("PLIM_TV_TEST_UPDATER_KEY");
        ::unsetenv("PLIM_TV_TEST_DPKG");
        Updates::TearDown();
    }
    // pkexec's stand-in: records its arguments, runs `before`, then runs the step as pkexec would.
    void stand_in(const std::string& before) {
        // The final exec replaces the shell, so the step inherits its standard input and its exit
        // status is what the updater sees. If `before` exits by itself, the step never runs.
        put(pkexec, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (tmp->path / "pkexec-args").string() + "'\n" + before +
                        "\nexec \"$@\"\n");
        ::chmod(pkexec.c_str(), 0755);
    }
    // Exists only after the dpkg script has run, so its absence shows that no package got that
    // far.
    fs::path installed() const { return tmp->path / "installed"; }
    // The downloaded package as the shell finds it while the step runs.
    std::string download() const { return config.download_root->string() + "/download-*/package"; }

    fs::path pkexec, dpkg;
};

TEST_F(DebUpdates, TheStepVerifiesAndInstallsExactlyTheBytesItWasHanded) {
    auto bytes = publish("1.9.0", *key, "1.9.0");
    ASSERT_TRUE(check());
    auto r = install();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(slurp(installed()), bytes);
    auto args = slurp(tmp->path / "pkexec-args");
    auto feed = json::parse(slurp(www() / "feed.json"));
    // The step gets the signature as its one argument and no path to the package, so there is no
    // file name to swap between the two verifications.
    EXPECT_EQ(args, std::string(PLIM_UPDATE_HELPER) + "\n" +
                        std::string(feed.at("platforms").at("linux-x86_64").at("signature").as_string()) + "\n");
    EXPECT_TRUE(slurp(tmp->path / "dpkg-dir").starts_with("drwx------")) << "the step's own copy is private";
    EXPECT_TRUE(download_folders_gone());
    EXPECT_FALSE(state->pending);
}

TEST_F(DebUpdates, APackageSwappedAfterVerificationIsNeverInstalled) {
    // The shell's copy is changed while the password prompt would be up, before the step reads it.
    struct Case {
        const char* name;
        std::string swap;  // shell commands on "$f", the downloaded package
        bool installs_original;
    } cases[] = {
        // Written in place beyond what the pipe can already hold: the step reads the changed bytes.
        {"overwritten in place", "printf 'EVIL' | dd of=\"$f\" bs=1 seek=400000 conv=notrunc status=none", false},
        // A new file under the old name: the step still reads the file that was verified.
        {"replaced by another file", "head -c 600000 /dev/zero > \"$f.new\" && mv \"$f.new\" \"$f\"", true},
    };
    for (auto& c : cases) {
        SetUp();
        // Each row has a fresh folder, so the pattern finds a single download. If the lookup or
        // the swap fails, the script ends with 99 and the step does not run, so a broken swap
        // can't pass for a successful install.
        stand_in("f=$(ls " + download() + ") && " + c.swap + " || exit 99");
        auto bytes = publish("1.9.0", *key, "1.9.0");
        ASSERT_TRUE(check());
        auto r = install();
        // Moving a new file over the old name leaves the opened one as it was, because an open
        // descriptor follows the file and not its name. Writing in place changes that very file,
        // and offset 400,000 lies far beyond the 65,536 bytes a Linux pipe holds by default.
        if (c.installs_original) {
            ASSERT_TRUE(r) << c.name << ": " << r.error();
            EXPECT_EQ(slurp(installed()), bytes) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            // The first half of the message comes from the updater and the reason after the colon
            // from the step, so it was the second verification that caught the change.
            EXPECT_EQ(r.error(), "OTHER:the update installer refused the package: the package signature does not verify") << c.name;
            EXPECT_FALSE(fs::exists(installed())) << c.name << ": nothing reached the package tool";
        }
        EXPECT_TRUE(download_folders_gone()) << c.name;
        TearDown();
    }
}

// Each script ends before the line that would start the real step, so its exit status stands for
// the outcome. pkexec itself uses 126 and 127 when authorisation is dismissed or not obtained,
// while other codes are put down to the package tool.
TEST_F(DebUpdates, FailuresOfTheStepAreToldApart) {
    publish("1.9.0", *key, "1.9.0");
    struct Case {
        std::string script, error;
    } failures[] = {
        {"exec sleep 30", "OTHER:the package installation did not finish within 300 ms"},
        {"exit 126", "OTHER:administrator rights to install the update were refused"},
        {"exit 127", "OTHER:administrator rights to install the update were refused"},
        {"echo 'dpkg: error: cannot access archive' >&2; exit 4",
         "OTHER:the package tool failed (exit status: 4): dpkg: error: cannot access archive"},
    };
    // Applies to all rows, though only the sleeping script reaches it. That script uses exec, so
    // the sleep takes the shell's place and no separate child is left when the process is killed.
    config.deb.limit = std::chrono::milliseconds(300);
    for (const auto& f : failures) {
        stand_in(f.script);
        ASSERT_TRUE(check());
        auto r = install();
        ASSERT_FALSE(r) << f.script;
        EXPECT_EQ(r.error(), f.error);
        EXPECT_TRUE(download_folders_gone());
        EXPECT_TRUE(state->pending) << "a failed install keeps the pending update";
    }
    config.deb.pkexec = (tmp->path / "no-pkexec").string();
    ASSERT_TRUE(check());
    // The install in the message is run only if the expectation fails, since gtest evaluates the
    // streamed text just then.
    EXPECT_TRUE(install().error().starts_with("OTHER:cannot start ")) << install().error();

    // Without its privileged step an installation is not asked for a password at all.
    config.deb.pkexec = pkexec.string();
    config.installation.helper = tmp->path / "no-helper";
    ::unlink((www() / "requests.log").c_str());
    // No new check comes first: the failed installs have kept the pending update, and a feed
    // request would itself write the log that must be absent below.
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "OTHER:the update installer " + (tmp->path / "no-helper").string() + " is missing; reinstall Plim TV");
    EXPECT_FALSE(fs::exists(www() / "requests.log")) << "nothing was downloaded";
}
