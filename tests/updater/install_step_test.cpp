// plim-tv-install-update, the privileged step, run as a program: it installs only a copy it
// verified itself, whatever it was handed.
#include "updater/install_step.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "updater/minisign_tool.hpp"

using namespace test_minisign;

namespace {

// A status of -1 means the step was never run or did not exit by itself, so it cannot be mistaken
// for one of its own exit codes.
struct Outcome {
    int status = -1;
    std::string err;
};

// Key generation runs an outside program, so both key pairs are made once and shared. The folder,
// the package and the script that plays dpkg are new for each test, so a file found in `tmp` comes
// from the running test.
class InstallStep : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        suite = new TempDir;
        key = new Key(suite->path / "signing");
        other = new Key(suite->path / "other");
    }
    static void TearDownTestSuite() {
        delete other;
        delete key;
        delete suite;
    }
    void SetUp() override {
        tmp = std::make_unique<TempDir>();
        dpkg = tmp->path / "dpkg";
        // The script leaves two traces: its arguments, one per line in dpkg-args, and a copy of
        // its second argument in installed. With `-i <package>` the second argument is the package
        // path, so the bytes are captured while the step's own copy still exists.
        put(dpkg, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (tmp->path / "dpkg-args").string() + "'\ncp \"$2\" '" +
                      (tmp->path / "installed").string() + "'\n");
        ::chmod(dpkg.c_str(), 0755);
        package = tmp->path / "plim-tv_1.9.0_amd64.deb";
        put(package, std::string(300'000, 'p'));
    }

    // Runs the step with `input` on standard input; `env` comes before it on the command line.
    Outcome run(const std::string& args, const fs::path& input, const std::string& env) const {
        // The arguments go to the shell unquoted, so an empty `args` passes no argument at all,
        // which the usage case relies on. Values that hold spaces, tabs or line breaks must arrive
        // already in single quotes.
        auto err = tmp->path / "stderr";
        std::string cmd = env + " '" + std::string(PLIM_UPDATE_HELPER) + "' " + args + " < '" + input.string() + "' 2> '" +
                          err.string() + "'";
        int raw = std::system(cmd.c_str());
        Outcome o;
        // std::system returns a wait status, not an exit code. A step killed by a signal has no
        // exit code and is reported as -1.
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.err = slurp(err);
        return o;
    }
    // The key given here is the one the step should accept. Passing a different key to signature()
    // makes the wrong-signer case.
    std::string env_with(const Key& k) const {
        return "PLIM_TV_TEST_UPDATER_KEY='" + k.pub_base64() + "' PLIM_TV_TEST_DPKG='" + dpkg.string() + "'";
    }
    // This signs `package` whatever file is later fed to the step, so a case can pair a good
    // signature with other bytes. Base64 turns the several lines of the signature file into one
    // word for the command line.
    std::string signature(const Key& k, const std::string& comment) const {
        return "'" + base64(k.sign(package, comment)) + "'";
    }

    static inline TempDir* suite;
    static inline Key *key, *other;
    std::unique_ptr<TempDir> tmp;
    fs::path dpkg, package;
};

}  // namespace

TEST_F(InstallStep, InstallsItsOwnVerifiedCopyAndRemovesIt) {
    auto r = run(signature(*key, "file:x\tversion:1.9.0"), package, env_with(*key));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(tmp->path / "installed"), slurp(package));
    auto args = slurp(tmp->path / "dpkg-args");
    ASSERT_TRUE(args.starts_with("-i\n/var/tmp/plim-tv-update-")) << args;
    // The recorded text is "-i", a line break, the path and a final line break. Skipping 3
    // characters and taking size - 4 leaves the path alone: for "-i\n/a\n", 6 characters long,
    // that is substr(3, 2), or "/a".
    auto copy = args.substr(3, args.size() - 4);
    EXPECT_TRUE(copy.ends_with("/package.deb")) << copy;
    EXPECT_FALSE(fs::exists(fs::path(copy).parent_path())) << "the private folder is removed";
}

TEST_F(InstallStep, RefusesWhatItCannotVerifyBeforeThePackageToolRuns) {
    auto tampered = tmp->path / "tampered.deb";
    auto empty = tmp->path / "empty";
    put(empty, "");
    // All signatures are made while this table is built, before the loop touches any file. The
    // version cases expect 1.8.0 as the installed version, so 1.8.0 itself is refused as well as
    // 1.7.2, and the other cases use 1.9.0 to get past that check.
    struct Case {
        const char* name;
        std::string args;
        fs::path input;
        std::string env;
        int status;
        std::string error;
    } cases[] = {
        {"changed after signing", signature(*key, "version:1.9.0"), tampered, env_with(*key), updater::install_step::refused,
         "the package signature does not verify"},
        {"signed with another key", signature(*other, "version:1.9.0"), package, env_with(*key),
         updater::install_step::refused, "the package was signed with another key"},
        {"the installed version again", signature(*key, "version:1.8.0"), package, env_with(*key),
         updater::install_step::refused, "the package is version 1.8.0, not newer than the installed 1.8.0"},
        {"an older version", signature(*key, "version:1.7.2"), package, env_with(*key), updater::install_step::refused,
         "the package is version 1.7.2, not newer than the installed 1.8.0"},
        {"no version", signature(*key, "file:x"), package, env_with(*key), updater::install_step::refused,
         "the package signature names no version in its trusted comment"},
        {"nothing on standard input", signature(*key, "version:1.9.0"), empty, env_with(*key),
         updater::install_step::refused, "no package was given on standard input"},
        {"not a signature", "'bm90IGEgc2lnbmF0dXJl'", package, env_with(*key), updater::install_step::refused,
         "the package signature is not a minisign signature"},
        {"a build without a key", signature(*key, "version:1.9.0"), package, "PLIM_TV_TEST_DPKG='" + dpkg.string() + "'",
         updater::install_step::refused, "this build carries no update public key"},
        {"no signature", "", package, env_with(*key), updater::install_step::usage, "usage: plim-tv-install-update"},
    };
    for (auto& c : cases) {
        // Signed first, then changed: the signature above was made over the original bytes.
        put(tampered, slurp(package));
        {
            // Opening for both reading and writing keeps the contents, where a plain output stream
            // would empty the file. One byte in the middle of the 300,000 changes from 'p' to 'P',
            // and the length stays the same.
            std::fstream f(tampered, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(150'000);
            f.put('P');
        }
        auto r = run(c.args, c.input, c.env);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        // Only the start is compared, so the message may carry more detail after the expected
        // words.
        EXPECT_TRUE(r.err.starts_with(c.error)) << c.name << ": " << r.err;
        // The script writes dpkg-args as its first act, so the missing file shows that it was not
        // started. Nothing removes the file between cases, so one wrong run also fails the cases
        // after it.
        EXPECT_FALSE(fs::exists(tmp->path / "dpkg-args")) << c.name << ": the package tool ran";
    }
}

TEST_F(InstallStep, APackageToolFailureIsItsOwnStatus) {
    // Writing over the existing file keeps its 0755 mode, so the new script needs no second chmod.
    put(dpkg, "#!/bin/sh\necho 'dpkg: dependency problems prevent configuration of plim-tv' >&2\nexit 1\n");
    auto r = run(signature(*key, "version:1.9.0"), package, env_with(*key));
    EXPECT_EQ(r.status, updater::install_step::tool_failed);
    // The whole text is compared: the tool's own message must come through unchanged, with nothing
    // added by the step.
    EXPECT_EQ(r.err, "dpkg: dependency problems prevent configuration of plim-tv\n");
}

TEST(InstallStepPlace, IsWhereThePackagePutsItBesideTheExecutable) {
    // lexically_normal folds the path as text only, so neither folder has to exist on the machine
    // running the test.
    EXPECT_EQ((fs::path("/usr/bin") / updater::install_step::from_bindir).lexically_normal(),
              "/usr/libexec/plim-tv/plim-tv-install-update");
}
