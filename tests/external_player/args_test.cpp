/*
 * Covers the text side of starting a player with fixed tables: command lines for mpv and VLC, the
 * loadfile request, the scan of mpv's replies and the check of a single value. Those tests need no
 * process or file. The last test works on real folders and environment variables instead,
 * loosening folder modes in stages to see where the control socket's path is placed. Its stages
 * build on each other and must stay in order.
 */
#include "external_player/player_args.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "external_player/validate_arg.hpp"

using namespace external_player;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// The caller's own idle and socket options are dropped and three fixed ones go in just before the
// media. The near misses set the matching rule: --input-ipc-server-path=/y is dropped along with
// the real option, while --idlex stays because it is neither --idle nor --idle= with a value.
TEST(PlayerArgs, MpvGetsItsSocketAndIdleBeforeTheMedia) {
    struct Case {
        Args in, out;
    } cases[] = {
        {{"--idle", "--idle=once", "--input-ipc-server=/x", "--fs", "u"},
         {"--fs", "--input-ipc-server=/s.sock", "--idle=yes", "--force-window=immediate", "u"}},
        {{}, {"--input-ipc-server=/s.sock", "--idle=yes", "--force-window=immediate"}},
        {{"u"}, {"--input-ipc-server=/s.sock", "--idle=yes", "--force-window=immediate", "u"}},
        {{"--input-ipc-server-path=/y", "--idle"}, {"--input-ipc-server=/s.sock", "--idle=yes", "--force-window=immediate"}},
        {{"--idlex", "u"}, {"--idlex", "--input-ipc-server=/s.sock", "--idle=yes", "--force-window=immediate", "u"}},
    };
    for (const auto& c : cases) EXPECT_EQ(augment_mpv_args(c.in, "/s.sock"), c.out);
}

// Each --play-and-exit is dropped, even when given twice, and the two hand-over options take their
// place before the media. With no arguments the pair stands alone.
TEST(PlayerArgs, VlcHandsOverToOneInstance) {
    struct Case {
        Args in, out;
    } cases[] = {
        {{"--play-and-exit", "u"}, {"--one-instance", "--no-playlist-enqueue", "u"}},
        {{}, {"--one-instance", "--no-playlist-enqueue"}},
        {{"--fullscreen", "--play-and-exit", "--play-and-exit", "u"}, {"--fullscreen", "--one-instance", "--no-playlist-enqueue", "u"}},
    };
    for (const auto& c : cases) EXPECT_EQ(augment_vlc_args(c.in), c.out);
}

// A match with nothing after the prefix is still a match: the first --user-agent= gives an empty
// string and hides the "second" behind it. Only a missing prefix gives nullopt, and letter case
// counts.
TEST(PlayerArgs, ExtractArgTakesTheFirstMatch) {
    Args a{"--fs", "--user-agent=", "--user-agent=second", "--referrer=https://r/"};
    EXPECT_EQ(extract_arg(a, "--user-agent="), "");
    EXPECT_EQ(extract_arg(a, "--referrer="), "https://r/");
    EXPECT_EQ(extract_arg(a, "--REFERRER="), std::nullopt);
    EXPECT_EQ(extract_arg({}, "--fs"), std::nullopt);
}

// Each option value is written as %length%value, so a comma inside it does not split the option
// list. The length counts UTF-8 bytes: "Café, a" has 7 characters but is written %8% because é
// takes two. The -1 index appears only when there are options and the index is asked for.
TEST(PlayerArgs, LoadfileQuotesOptionsByByteLength) {
    struct Case {
        std::string ua, ref;
        bool index;
        std::string line;
    } cases[] = {
        {"", "", true, R"({"command":["loadfile","http://h/v","replace"]})"},
        {"", "", false, R"({"command":["loadfile","http://h/v","replace"]})"},
        {"Mozilla/5.0 X", "", true, R"({"command":["loadfile","http://h/v","replace",-1,"user-agent=%13%Mozilla/5.0 X"]})"},
        {"Mozilla/5.0 X", "", false, R"({"command":["loadfile","http://h/v","replace","user-agent=%13%Mozilla/5.0 X"]})"},
        {"", "https://r/", true, R"({"command":["loadfile","http://h/v","replace",-1,"referrer=%10%https://r/"]})"},
        {"Café, a", "https://r/é", true,
         "{\"command\":[\"loadfile\",\"http://h/v\",\"replace\",-1,\"user-agent=%8%Café, a,referrer=%12%https://r/é\"]}"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_mpv_loadfile("http://h/v", c.ua, c.ref, c.index), c.line + "\n") << c.ua;
}

// The reply is read line by line, and a line that does not parse, is not an object or has no
// string under "error" is passed over. An empty string counts as an error, since it is not
// "success". The last line needs no newline.
TEST(PlayerArgs, ReplyScanFindsTheFirstRealError) {
    struct Case {
        std::string reply;
        std::optional<std::string> error;
    } cases[] = {
        {R"({"data":null,"request_id":0,"error":"success"})" "\n", std::nullopt},
        {"", std::nullopt},
        {R"({"event":"start-file","playlist_entry_id":2})" "\n" R"({"error":"invalid parameter"})" "\n", "invalid parameter"},
        {"garbage\n\n" R"({"error":5})" "\n" R"({"error":"success"})" "\n" R"({"error":"property unavailable"})", "property unavailable"},
        {R"({"error":""})", ""},
        {R"([{"error":"x"}])", std::nullopt},
        {R"({"error":"success"}{"error":"x"})", std::nullopt},  // two objects on one line do not parse
    };
    for (const auto& c : cases) EXPECT_EQ(first_mpv_error(c.reply), c.error) << c.reply;
}

// NUL is reported ahead of a newline whichever comes first, as the "\n\0" case shows. The explicit
// lengths 3 and 2 keep the NUL inside the strings, which a plain literal would cut off there.
TEST(PlayerArgs, ValidateArgNamesTheLabel) {
    struct Case {
        std::string value;
        std::optional<std::string> error;
    } cases[] = {
        {"", std::nullopt},
        {"/usr/bin/mpv", std::nullopt},
        {std::string("a\0b", 3), "OTHER:path contains NUL byte"},
        {"a\nb", "OTHER:path contains newline"},
        {"a\rb", "OTHER:path contains newline"},
        {std::string("\n\0", 2), "OTHER:path contains NUL byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_arg(c.value, "path"), c.error);
    EXPECT_EQ(validate_arg("x\r", "ffmpeg path"), "OTHER:ffmpeg path contains newline");
}

TEST(PlayerSockets, PrivateFolderAndUniqueNames) {
    std::string t = (fs::temp_directory_path() / "sockets-XXXXXX").string();
    // mkdtemp writes the final name into t itself and creates the folder with mode 0700, which is
    // what lets it be accepted as the runtime folder.
    fs::path run = ::mkdtemp(t.data());
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    // The initialisers run left to right, so b holds the later number; the check below relies on
    // that.
    auto a = pick_mpv_endpoint(), b = pick_mpv_endpoint();
    ASSERT_TRUE(a && b);
    std::regex shape(run.string() + "/qz-mpv-" + std::to_string(::getpid()) + "-[0-9]+-([0-9]+)\\.sock");
    std::smatch ma, mb;
    ASSERT_TRUE(std::regex_match(*a, ma, shape)) << *a;
    ASSERT_TRUE(std::regex_match(*b, mb, shape)) << *b;
    EXPECT_EQ(std::stoull(mb[1]), std::stoull(ma[1]) + 1);

    // A runtime folder others can enter is not used.
    ::chmod(run.c_str(), 0755);
    auto c = pick_mpv_endpoint();
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->starts_with(run.string())) << *c;
    auto dir = fs::path(*c).parent_path();
    struct stat st {};
    // lstat does not follow a link, so the mode and owner checked are those of the entry itself.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    EXPECT_EQ(st.st_uid, ::geteuid());

    // Neither folder private (the temporary one's name taken by a folder others can enter): no
    // socket at all, never one in the shared temporary directory.
    const char* old_tmp = std::getenv("TMPDIR");
    // Copied because a later setenv may invalidate the pointer getenv returned.
    const std::string kept_tmp = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", run.c_str(), 1);
    // With TMPDIR pointing at run, this is the name the fallback folder would take, so the next
    // call finds it already there with mode 0755.
    fs::create_directories(run / ("tv.plim.desktop-" + std::to_string(::geteuid())));
    ::chmod((run / ("tv.plim.desktop-" + std::to_string(::geteuid()))).c_str(), 0755);
    auto d = pick_mpv_endpoint();
    ASSERT_FALSE(d) << *d;
    EXPECT_EQ(d.error(), "OTHER:no private folder for the player's control socket");
    EXPECT_FALSE(socket_dir());
    if (old_tmp) ::setenv("TMPDIR", kept_tmp.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(run);
}
