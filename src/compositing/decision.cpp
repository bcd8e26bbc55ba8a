/*
 * Chooses the "safe" or "fast" renderer at startup and applies the choice through an environment
 * variable. decide_at_startup gathers the command line, two variables, the detected hardware and
 * the stored setting, and passes them to decide, which has no side effects. It then writes the
 * setting back, sets the variable and publishes the state for startup_state. Because setenv must
 * not run alongside threads that read the environment, this belongs before other threads start.
 */
#include "compositing/decision.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "compositing/text.hpp"
#include "core/panic.hpp"
#include "core/test_settings.hpp"

namespace compositing {

namespace fs = std::filesystem;

namespace {

// Null until the state is published; afterwards it points to an object that is no longer changed,
// so readers need no lock.
std::atomic<const StartupState*> g_state{nullptr};

// An empty file gives an empty string, not nullopt: inserting no characters marks `buf` as failed,
// while only `in` is checked.
std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buf.str();
}

// A DMI text: valid UTF-8, trimmed; anything else counts as absent.
bool dmi_hits(const fs::path& p) {
    auto s = read_file(p);
    if (!s || !text::valid_utf8(*s)) return false;
    return contains_vm_marker(text::trim(*s));
}

// Text that is not UTF-8 counts as unset. A variable set to nothing is returned as an empty string
// and still counts as an override, with mode "fast".
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !text::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The mode a user's variable asks for: empty, "0" or "false" (any case) mean the default renderer.
std::string mode_from_variable(std::string_view value) {
    auto v = text::trim(value);
    return v.empty() || v == "0" || eq_ignore_ascii_case(v, "false") ? "fast" : "safe";
}

// `none` can reach this too, when the flag or the stored setting asks for safe mode on hardware
// that was not detected; it shares the variable used for the Raspberry Pi.
std::string_view variable_for(Detection d) {
    return d == Detection::nvidia || d == Detection::vm ? disable_dmabuf_var : force_shm_var;
}

}  // namespace

std::optional<std::string_view> detection_name(Detection d) {
    switch (d) {
        case Detection::raspberry_pi: return "raspberry-pi";
        case Detection::nvidia: return "nvidia";
        case Detection::vm: return "vm";
        case Detection::none: break;
    }
    return std::nullopt;
}

// Only the first call takes effect. The release store comes after `stored` is filled and pairs
// with the acquire load in startup_state, so a reader sees either the defaults or the complete
// state.
void set_startup_state(StartupState state) {
    static StartupState stored;
    static std::atomic<bool> claimed{false};
    if (claimed.exchange(true)) return;
    stored = std::move(state);
    g_state.store(&stored, std::memory_order_release);
}

const StartupState& startup_state() {
    static const StartupState defaults;
    const StartupState* s = g_state.load(std::memory_order_acquire);
    return s ? *s : defaults;
}

bool contains_vm_marker(std::string_view s) {
    static constexpr std::string_view markers[] = {"qemu",   "kvm",     "vmware",    "virtualbox",
                                                   "innotek", "bochs", "parallels", "virtual machine"};
    // The markers are lower case and are matched anywhere in the text, so "QEMU Standard PC" hits
    // on "qemu".
    std::string lower = text::lower_for_markers(s);
    for (auto m : markers)
        if (lower.find(m) != std::string::npos) return true;
    return false;
}

Detection detect(const fs::path& root) {
    // The leading slash is stripped because joining an absolute path would discard `root`: with
    // root "/tmp/x" the probe must read "/tmp/x/proc/...", not "/proc/...".
    auto under = [&](std::string_view p) { return root / fs::path(p).relative_path(); };
    if (auto model = read_file(under("/proc/device-tree/model"));
        model && model->find("Raspberry Pi") != std::string::npos)
        return Detection::raspberry_pi;
    struct stat st {};
    if (::stat(under("/proc/driver/nvidia/version").c_str(), &st) == 0) return Detection::nvidia;
    if (dmi_hits(under("/sys/class/dmi/id/sys_vendor"))) return Detection::vm;
    if (dmi_hits(under("/sys/class/dmi/id/product_name"))) return Detection::vm;
    return Detection::none;
}

// The mode comes from the first that applies: a user's variable, the flag, the stored setting, the
// detection. Write-back is decided separately: with the flag and a variable of "0", this launch
// runs "fast" but "safe" is stored for the next.
Decision decide(const Inputs& in) {
    Decision d;
    d.state.detection = in.detection;
    // Presence decides, not the value: if the first variable is "0" and the second "1", the second
    // is ignored and the mode is "fast".
    const auto& var = in.disable_dmabuf ? in.disable_dmabuf : in.force_shm;
    if (var) {
        d.state.active = mode_from_variable(*var);
        d.state.env_override = true;
    } else if (in.safe_flag) {
        d.state.active = "safe";
    } else {
        // An unknown value acts like "auto", which follows the detection: "safe" on a virtual
        // machine, "fast" when nothing was detected. A stored "fast" wins over any detection.
        std::string stored = in.stored.value_or("auto");
        if (stored == "safe") d.state.active = "safe";
        else if (stored == "fast") d.state.active = "fast";
        else if (stored == "fast-trial") {
            d.state.active = "fast";
            d.state.trial_active = true;
        } else d.state.active = in.detection != Detection::none ? "safe" : "fast";
    }
    // The flag is made permanent. A trial is consumed only by the launch that ran it: under a
    // user's variable it did not run, so it stays for the next launch.
    if (in.safe_flag) d.write_back = "safe";
    else if (d.state.trial_active) d.write_back = "auto";
    // Under an override the user's own variable is already in the environment, so nothing is
    // added.
    if (!d.state.env_override && d.state.active == "safe") d.set_var = variable_for(in.detection);
    return d;
}

fs::path default_probe_root() {
    if (auto root = core::test_settings::value("PROBE_ROOT")) return *root;
    return "/";
}

bool has_safe_flag(std::span<const char* const> argv) {
    for (const char* a : argv)
        if (a && std::strcmp(a, "--safe-rendering") == 0) return true;
    return false;
}

StartupState decide_at_startup(std::span<const char* const> argv, const std::optional<fs::path>& config_dir,
                               const fs::path& probe_root) {
    Inputs in;
    in.safe_flag = has_safe_flag(argv);
    in.disable_dmabuf = env(disable_dmabuf_var.data());
    in.force_shm = env(force_shm_var.data());
    in.detection = detect(probe_root);
    if (config_dir) in.stored = read_setting(*config_dir);

    Decision d = decide(in);
    // A trial is reset here, before the launch goes on, so if its rendering fails the next launch
    // is back on "auto". A failed write does not stop the startup.
    if (config_dir && d.write_back) (void)write_setting(*config_dir, *d.write_back);
    // The last argument overwrites an existing value, which matters when the variable holds
    // invalid UTF-8 that env() took as unset. Failure is fatal, since the reported safe mode would
    // not be in force.
    if (d.set_var && ::setenv(std::string(*d.set_var).c_str(), "1", 1) != 0)
        core::panic(std::string("failed to set ") + std::string(*d.set_var) + ": " + std::strerror(errno));
    set_startup_state(d.state);
    return d.state;
}

}  // namespace compositing
