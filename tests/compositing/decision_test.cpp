/*
 * Tests the choice between fast and safe rendering stage by stage: parsing the stored setting,
 * detecting the machine from files, combining both with variables and a command-line flag, and
 * finally the whole start-up. Detection takes a root path, so a temporary tree stands in for the
 * real /proc and /sys. The decision itself is checked on plain input values, while start-up
 * changes the environment and a state that is set once, so it runs in a forked child. There the
 * stored file is the only thing that passes from one launch to the next.
 */
#include "compositing/decision.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using compositing::Detection;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template must be a modifiable string.
        // The directory it makes is open to its owner only.
        std::string t = (fs::temp_directory_path() / "compositing-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Creates the parent directories too, so a table row can name a deep path. Binary mode and the
// string view keep NUL and invalid bytes as given.
void put(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A missing file reads as an empty string, so the comparison fails with a message instead of an
// exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(SettingFile, ReadsOnlyTheFourExactValues) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {R"({"setting":"fast"})", "fast"},
        {" \n{ \"setting\" : \"fast-trial\" , \"other\": [1, {\"setting\": 3}] }\n", "fast-trial"},
        {R"({"other":1,"setting":"safe"})", "safe"},
        {R"(["safe"])", "safe"},
        {R"(["safe","fast"])", "auto"},
        {R"([])", "auto"},
        {R"([1])", "auto"},
        {R"({"setting":"FAST"})", "auto"},
        {R"({"setting":"Fast"})", "auto"},
        {R"({"setting":" fast"})", "auto"},
        {R"({"setting":"turbo"})", "auto"},
        {R"({"setting":"fast","setting":"safe"})", "auto"},
        {R"({"setting":"fast","setting":"fast"})", "auto"},
        {R"({"setting":1})", "auto"},
        {R"({"setting":null})", "auto"},
        {R"({"setting":{"x":"fast"}})", "auto"},
        {R"({"setting":["fast"]})", "auto"},
        {R"({"x":{"setting":"fast"}})", "auto"},
        {R"({})", "auto"},
        {R"({"setting":"fast"}x)", "auto"},
        {R"({"setting":"fast"}{})", "auto"},
        {R"({"setting":"fast",})", "auto"},
        {R"("fast")", "auto"},
        {"", "auto"},
        {"{\"setting\":\"fast\",\"n\":\"\xff\"}", "auto"},
        {R"({"setting":"fa\u0073t"})", "fast"},
    };
    for (const auto& c : cases) EXPECT_EQ(compositing::parse_setting_file(c.text), c.expected) << c.text;
}

TEST(SettingFile, WritesCompactlyInPlaceAndReadsBack) {
    TempDir tmp;
    // Neither directory exists yet, so the write has to create both.
    auto dir = tmp.path / "a" / "b";
    ASSERT_TRUE(compositing::write_setting(dir, "fast-trial"));
    EXPECT_EQ(slurp(dir / "compositing.json"), R"({"setting":"fast-trial"})");
    EXPECT_EQ(compositing::read_setting(dir), "fast-trial");
    // A longer old file is truncated, not left with a tail.
    put(dir / "compositing.json", R"({"setting":"fast-trial","padding":"xxxxxxxxxxxxxxxx"})");
    ASSERT_TRUE(compositing::write_setting(dir, "safe"));
    EXPECT_EQ(slurp(dir / "compositing.json"), R"({"setting":"safe"})");
    // A missing file is no error and reads as "auto", the same answer as for a damaged one.
    EXPECT_EQ(compositing::read_setting(tmp.path / "missing"), "auto");
}

TEST(SettingFile, WriteFailureIsReported) {
    TempDir tmp;
    // A regular file stands where a directory is needed, so the failure does not depend on
    // permissions.
    put(tmp.path / "file", "x");
    auto st = compositing::write_setting(tmp.path / "file" / "sub", "fast");
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().empty());
}

TEST(VmMarker, LowerCasesAndFindsEachMarker) {
    // Markers are looked for anywhere in the lower-cased text, but literally: a doubled space in
    // "Virtual  Machine" or spaced letters prevent a match. The Kelvin sign row needs Unicode
    // lower-casing, as an ASCII-only version would leave its three bytes alone.
    struct Case {
        std::string text;
        bool hit;
    } cases[] = {
        {"QEMU", true},        {"Standard PC (Q35 + ICH9, 2009) KVM", true}, {"VMware, Inc.", true},
        {"VirtualBox", true},  {"innotek GmbH", true},                       {"Bochs", true},
        {"Parallels Software International Inc.", true},                     {"Virtual Machine", true},
        {"Microsoft Corporation Virtual  Machine", false},                   {"Dell Inc.", false},
        {"LENOVO", false},     {"", false},
        {"\xE2\x84\xAAVM", true},  // the Kelvin sign lower-cases to an ASCII k
        {"Q E M U", false},
    };
    for (const auto& c : cases) EXPECT_EQ(compositing::contains_vm_marker(c.text), c.hit) << c.text;
}

TEST(Probes, DetectionFollowsTheFilesAndTheirPrecedence) {
    // The probes rank Raspberry Pi first, then NVIDIA, then virtual machine. The model text is
    // matched with its case and may contain invalid bytes, whereas a vendor text that is not UTF-8
    // is ignored. The driver file counts by being there, even when empty. The model string is
    // built with length 31, 30 characters and the NUL, because a plain literal would stop before
    // the NUL.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        Detection expected;
    } cases[] = {
        {"nothing", {}, Detection::none},
        {"pi model with NUL", {{"proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31)}},
         Detection::raspberry_pi},
        {"pi model lower case", {{"proc/device-tree/model", "raspberry pi 4 model b"}}, Detection::none},
        {"pi model with invalid bytes", {{"proc/device-tree/model", "\xff Raspberry Pi 5"}}, Detection::raspberry_pi},
        {"nvidia driver file", {{"proc/driver/nvidia/version", ""}}, Detection::nvidia},
        {"qemu vendor", {{"sys/class/dmi/id/sys_vendor", "QEMU\n"}}, Detection::vm},
        {"virtualbox product", {{"sys/class/dmi/id/product_name", "  VirtualBox  \n"}}, Detection::vm},
        {"vendor not utf-8", {{"sys/class/dmi/id/sys_vendor", "QEMU \xff"}}, Detection::none},
        {"plain vendor", {{"sys/class/dmi/id/sys_vendor", "Dell Inc."}, {"sys/class/dmi/id/product_name", "XPS"}},
         Detection::none},
        {"nvidia beats vm", {{"proc/driver/nvidia/version", "x"}, {"sys/class/dmi/id/sys_vendor", "QEMU"}},
         Detection::nvidia},
        {"pi beats nvidia", {{"proc/device-tree/model", "Raspberry Pi"}, {"proc/driver/nvidia/version", "x"}},
         Detection::raspberry_pi},
    };
    for (const auto& c : cases) {
        // Each row gets its own tree, so files of an earlier row cannot decide a later one.
        TempDir root;
        for (const auto& [p, content] : c.files) put(root.path / p, content);
        EXPECT_EQ(compositing::detect(root.path), c.expected) << c.name;
    }
}

TEST(Probes, UnreadableModelCountsAsAbsent) {
    TempDir root;
    fs::create_directories(root.path / "proc/device-tree/model");  // a directory does not read
    // The failed read must not end the detection: the vendor file behind it still decides.
    put(root.path / "sys/class/dmi/id/sys_vendor", "KVM");
    EXPECT_EQ(compositing::detect(root.path), Detection::vm);
}

namespace {
// `var` names the environment variable the decision wants set and `write_back` the setting it
// wants stored. Both are empty when nothing is to be changed.
struct DecideCase {
    const char* name;
    compositing::Inputs in;
    std::string active;
    bool env_override, trial;
    std::optional<std::string_view> var, write_back;
};
}  // namespace

// Variables rank above the flag, the flag above the stored setting, and detection decides only for
// "auto" or an absent setting. The flag's "safe" is written back even when a variable wins. Safe
// mode asks for shared memory on a Raspberry Pi or an undetected machine and disables the renderer
// on NVIDIA and in a virtual machine. For example, "fast-trial" on a Raspberry Pi runs fast, sets
// no variable and writes back "auto", so the next launch is safe.
TEST(Decision, FollowsOverridesFlagSettingAndDetection) {
    using compositing::Inputs;
    const std::string_view disable = "WEBKIT_DISABLE_DMABUF_RENDERER", shm = "WEBKIT_DMABUF_RENDERER_FORCE_SHM";
    // Starts from default inputs, so each row states only what differs: no variables, no flag, no
    // stored setting and nothing detected.
    auto in = [](auto f) { Inputs i; f(i); return i; };
    // An override is trimmed, no-break space included, and compared without case: "0", "false" and
    // the empty string mean fast, while "1", "true" and "yes" mean safe. When both variables are
    // set, the renderer one decides alone. Under an override no variable is set and a stored trial
    // is not used up.
    DecideCase cases[] = {
        {"override FALSE padded", in([](Inputs& i) { i.disable_dmabuf = " FALSE "; i.stored = "safe"; }), "fast", true, false,
         {}, {}},
        {"override 1", in([](Inputs& i) { i.disable_dmabuf = "1"; }), "safe", true, false, {}, {}},
        {"override true", in([](Inputs& i) { i.disable_dmabuf = "true"; }), "safe", true, false, {}, {}},
        {"override yes", in([](Inputs& i) { i.disable_dmabuf = "yes"; }), "safe", true, false, {}, {}},
        {"override empty", in([](Inputs& i) { i.disable_dmabuf = ""; }), "fast", true, false, {}, {}},
        {"override nbsp-padded 0", in([](Inputs& i) { i.disable_dmabuf = "\xC2\xA0" "0\t"; }), "fast", true, false, {}, {}},
        {"first variable decides", in([](Inputs& i) { i.disable_dmabuf = "0"; i.force_shm = "1"; }), "fast", true, false, {}, {}},
        {"shm alone 0", in([](Inputs& i) { i.force_shm = "0"; }), "fast", true, false, {}, {}},
        {"shm alone 1 on nvidia", in([](Inputs& i) { i.force_shm = "1"; i.detection = Detection::nvidia; }), "safe", true,
         false, {}, {}},
        {"override keeps a trial for later", in([](Inputs& i) { i.force_shm = "1"; i.stored = "fast-trial"; }), "safe", true,
         false, {}, {}},
        {"flag over stored fast", in([](Inputs& i) { i.safe_flag = true; i.stored = "fast"; }), "safe", false, false, shm,
         "safe"},
        {"flag with vm", in([](Inputs& i) { i.safe_flag = true; i.detection = Detection::vm; }), "safe", false, false, disable,
         "safe"},
        {"flag under override 0", in([](Inputs& i) { i.safe_flag = true; i.disable_dmabuf = "0"; i.stored = "fast"; }), "fast",
         true, false, {}, "safe"},
        {"stored safe on pi", in([](Inputs& i) { i.stored = "safe"; i.detection = Detection::raspberry_pi; }), "safe", false,
         false, shm, {}},
        {"stored fast on nvidia", in([](Inputs& i) { i.stored = "fast"; i.detection = Detection::nvidia; }), "fast", false,
         false, {}, {}},
        {"trial on pi", in([](Inputs& i) { i.stored = "fast-trial"; i.detection = Detection::raspberry_pi; }), "fast", false,
         true, {}, "auto"},
        {"auto on pi", in([](Inputs& i) { i.stored = "auto"; i.detection = Detection::raspberry_pi; }), "safe", false, false,
         shm, {}},
        {"auto on nvidia", in([](Inputs& i) { i.stored = "auto"; i.detection = Detection::nvidia; }), "safe", false, false,
         disable, {}},
        {"absent on vm", in([](Inputs& i) { i.detection = Detection::vm; }), "safe", false, false, disable, {}},
        {"auto on nothing", in([](Inputs& i) { i.stored = "auto"; }), "fast", false, false, {}, {}},
    };
    for (const auto& c : cases) {
        auto d = compositing::decide(c.in);
        EXPECT_EQ(d.state.active, c.active) << c.name;
        EXPECT_EQ(d.state.env_override, c.env_override) << c.name;
        EXPECT_EQ(d.state.trial_active, c.trial) << c.name;
        // Detection is reported even where it had no say in the result.
        EXPECT_EQ(d.state.detection, c.in.detection) << c.name;
        EXPECT_EQ(d.set_var, c.var) << c.name;
        EXPECT_EQ(d.write_back, c.write_back) << c.name;
    }
}

TEST(Decision, FlagMatchesOnlyTheExactArgument) {
    const char* with[] = {"plim-tv", "--safe-rendering"};
    const char* without[] = {"plim-tv", "--safe-rendering=1", "--Safe-Rendering", "-safe-rendering"};
    // The program name in first place is searched like the other arguments.
    const char* self[] = {"--safe-rendering"};
    EXPECT_TRUE(compositing::has_safe_flag(with));
    EXPECT_FALSE(compositing::has_safe_flag(without));
    EXPECT_TRUE(compositing::has_safe_flag(self));
}

namespace {

// The two optionals hold what the child found in its environment after the decision, and are empty
// for a variable that is not set.
struct StartupRun {
    compositing::StartupState state;
    std::optional<std::string> disable, shm;
};

// Runs the start-up decision in a child process, so its environment and its once-set state stay
// there; reports the outcome through a pipe.
StartupRun run_startup(std::vector<const char*> argv, std::optional<fs::path> config, const fs::path& probes,
                       std::vector<std::pair<const char*, const char*>> env = {}, bool as_nobody = false) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes output buffers copied from the parent.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        ::unsetenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM");
        // Both variables were cleared first, so the child sees only what the test passes in,
        // whatever the outer environment holds.
        for (auto [k, v] : env) ::setenv(k, v, 1);
        // The group has to change first, since after giving up root the process may no longer
        // change it. Exit code 3 makes the parent's status check fail.
        if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        auto s = compositing::decide_at_startup(argv, config, probes);
        // Read back to prove that start-up also recorded its outcome. The last field of the report
        // says whether the recorded and the returned mode agree.
        const auto& stored = compositing::startup_state();
        // A dash stands for an unset variable, which keeps it apart from one set to an empty
        // value.
        auto var = [](const char* n) { const char* v = std::getenv(n); return v ? std::string(v) : std::string("-"); };
        // Six fields joined by bars: a trial on a Raspberry Pi reports
        // "fast|raspberry-pi|01|-|-|same", where 01 means no override and an active trial.
        std::string out = stored.active + "|" + std::string(compositing::detection_name(stored.detection).value_or("none")) +
                          "|" + (stored.env_override ? "1" : "0") + (stored.trial_active ? "1" : "0") + "|" +
                          var("WEBKIT_DISABLE_DMABUF_RENDERER") + "|" + var("WEBKIT_DMABUF_RENDERER_FORCE_SHM") + "|" +
                          (s.active == stored.active ? "same" : "differs");
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    // The read returns 0 only when no write end is open, which is why the parent has closed its
    // own copy. Reading to the end before waiting also keeps the child from blocking on a full
    // pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    StartupRun r;
    std::vector<std::string> parts;
    // Empty fields are kept. For the last field no bar is found, and the huge length that results
    // is cut by substr to the rest of the text.
    for (std::size_t start = 0;;) {
        auto bar = out.find('|', start);
        parts.push_back(out.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    // A child that died early leaves a short or empty text. The default result is returned so that
    // the fields below are not read out of range.
    if (parts.size() != 6) {
        ADD_FAILURE() << "child said: " << out;
        return r;
    }
    EXPECT_EQ(parts[5], "same");
    r.state.active = parts[0];
    // Turns the reported name back into the enum value, and any name not listed becomes none.
    r.state.detection = parts[1] == "raspberry-pi" ? Detection::raspberry_pi
                        : parts[1] == "nvidia"     ? Detection::nvidia
                        : parts[1] == "vm"         ? Detection::vm
                                                   : Detection::none;
    r.state.env_override = parts[2][0] == '1';
    r.state.trial_active = parts[2][1] == '1';
    if (parts[3] != "-") r.disable = parts[3];
    if (parts[4] != "-") r.shm = parts[4];
    return r;
}

}  // namespace

TEST(Startup, TrialOnRaspberryPiRunsFastOnceThenSafe) {
    TempDir config, probes;
    // The length 23 covers 22 characters and the closing NUL, as the real device file has one.
    put(probes.path / "proc/device-tree/model", std::string("Raspberry Pi 4 Model B\0", 23));
    ASSERT_TRUE(compositing::write_setting(config.path, "fast-trial"));

    // The trial is used up in this launch: the file goes back to "auto" while fast mode is
    // running, so a crash in fast mode would not repeat.
    auto first = run_startup({"plim-tv"}, config.path, probes.path);
    EXPECT_EQ(first.state.active, "fast");
    EXPECT_TRUE(first.state.trial_active);
    EXPECT_EQ(first.state.detection, Detection::raspberry_pi);
    EXPECT_FALSE(first.disable);
    EXPECT_FALSE(first.shm);
    EXPECT_EQ(slurp(config.path / "compositing.json"), R"({"setting":"auto"})");

    // The second child shares only the file with the first. It finds "auto" on a Raspberry Pi,
    // chooses safe and sets the shared-memory variable to 1.
    auto second = run_startup({"plim-tv"}, config.path, probes.path);
    EXPECT_EQ(second.state.active, "safe");
    EXPECT_FALSE(second.state.trial_active);
    EXPECT_EQ(second.shm, "1");
    EXPECT_FALSE(second.disable);
}

// Two results part ways here: the variable makes this run fast, while the flag still replaces the
// stored "fast" with "safe" for later launches.
TEST(Startup, FlagIsMadePermanentEvenWhenAVariableDecides) {
    TempDir config, probes;
    ASSERT_TRUE(compositing::write_setting(config.path, "fast"));
    auto r = run_startup({"plim-tv", "--safe-rendering"}, config.path, probes.path,
                         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}});
    EXPECT_EQ(r.state.active, "fast");
    EXPECT_TRUE(r.state.env_override);
    EXPECT_EQ(r.disable, "0");  // the user's own value, untouched
    EXPECT_EQ(slurp(config.path / "compositing.json"), R"({"setting":"safe"})");
}

TEST(Startup, OverrideLeavesTheFileAlone) {
    TempDir config, probes;
    // The extra spaces are the evidence: a rewrite would store the compact form, so equal text
    // means the file was not written.
    put(config.path / "compositing.json", "{ \"setting\": \"fast\" }");
    auto r = run_startup({"plim-tv"}, config.path, probes.path, {{"WEBKIT_DISABLE_DMABUF_RENDERER", " FALSE "}});
    EXPECT_EQ(r.state.active, "fast");
    EXPECT_TRUE(r.state.env_override);
    EXPECT_FALSE(r.shm);
    EXPECT_EQ(slurp(config.path / "compositing.json"), "{ \"setting\": \"fast\" }");
}

TEST(Startup, NoConfigurationDirectoryWritesNothing) {
    TempDir probes;
    put(probes.path / "sys/class/dmi/id/sys_vendor", "QEMU");
    // Without a directory the flag still works for this run, it is just not stored. The detected
    // virtual machine then selects the variable that disables the renderer.
    auto r = run_startup({"plim-tv", "--safe-rendering"}, std::nullopt, probes.path);
    EXPECT_EQ(r.state.active, "safe");
    EXPECT_EQ(r.state.detection, Detection::vm);
    EXPECT_EQ(r.disable, "1");
    EXPECT_FALSE(r.shm);
}

TEST(Startup, ReadOnlyFileKeepsTheTrialForTheNextLaunch) {
    TempDir config, probes;
    ASSERT_TRUE(compositing::write_setting(config.path, "fast-trial"));
    ::chmod((config.path / "compositing.json").c_str(), 0444);
    // Root writes through permissions, so as root the decision runs as another user.
    bool as_nobody = ::geteuid() == 0;
    // mkdtemp leaves the directories closed to others, so the substitute user could not even enter
    // them. Mode 0755 lets it read but not write.
    if (as_nobody) {
        ::chmod(config.path.c_str(), 0755);
        ::chmod(probes.path.c_str(), 0755);
    }
    auto r = run_startup({"plim-tv"}, config.path, probes.path, {}, as_nobody);
    // The trial goes ahead although its write-back fails, so the file still says "fast-trial" and
    // the next launch would try again.
    EXPECT_TRUE(r.state.trial_active);
    EXPECT_EQ(compositing::read_setting(config.path), "fast-trial");
}

TEST(Startup, InvalidUnicodeVariableCountsAsUnset) {
    TempDir config, probes;
    // The single byte 0xFF is not valid UTF-8. With the variable disregarded, no stored setting
    // and nothing detected, the result is the plain default, fast and without an override.
    auto r = run_startup({"plim-tv"}, config.path, probes.path, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "\xff"}});
    EXPECT_FALSE(r.state.env_override);
    EXPECT_EQ(r.state.active, "fast");
}
