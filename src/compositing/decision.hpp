#pragma once
// The rendering-mode decision, made once per launch before GTK or any thread of ours exists.
//
// Inputs, strongest first: a WebKit DMA-BUF variable the user set, the "--safe-rendering" flag,
// the stored setting in compositing.json, and for "auto" the hardware probes. "safe" is applied by
// setting WEBKIT_DISABLE_DMABUF_RENDERER (Nvidia, virtual machines) or
// WEBKIT_DMABUF_RENDERER_FORCE_SHM (Raspberry Pi, nothing detected) to "1".

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace compositing {

enum class Detection { none, raspberry_pi, nvidia, vm };

// "raspberry-pi", "nvidia", "vm"; none for Detection::none.
std::optional<std::string_view> detection_name(Detection d);

// The outcome of this launch. Set once at start-up; readers take no lock.
struct StartupState {
    std::string active = "fast";  // "fast" or "safe"
    Detection detection = Detection::none;
    bool env_override = false;
    bool trial_active = false;
};

// The first call wins; later calls are ignored.
void set_startup_state(StartupState state);
// The stored outcome, or the defaults when start-up never set it.
const StartupState& startup_state();

inline constexpr std::string_view setting_file_name = "compositing.json";
inline constexpr std::string_view disable_dmabuf_var = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr std::string_view force_shm_var = "WEBKIT_DMABUF_RENDERER_FORCE_SHM";

// One of "auto", "fast", "safe", "fast-trial" (exact, case-sensitive).
bool is_valid_setting(std::string_view value);

// Whether a DMI text names a virtual machine (lower-cased, then searched for known markers).
bool contains_vm_marker(std::string_view text);

// The stored setting from the file's text; "auto" for anything that does not read.
std::string parse_setting_file(std::string_view text);
// compositing.json in `dir`, or "auto" when it is missing or does not read.
std::string read_setting(const std::filesystem::path& dir);
// Creates `dir` with its parents and writes {"setting":"<value>"} in place.
core::Status write_setting(const std::filesystem::path& dir, std::string_view value);

// The four probe files, read under `root` ("/" on a real system; tests pass their own tree).
Detection detect(const std::filesystem::path& root);

struct Inputs {
    bool safe_flag = false;
    std::optional<std::string> disable_dmabuf;  // the variables as the user set them
    std::optional<std::string> force_shm;
    Detection detection = Detection::none;
    std::optional<std::string> stored;  // none: no configuration directory or unreadable file
};

struct Decision {
    StartupState state;
    std::optional<std::string_view> set_var;    // the variable to set to "1", if any
    std::optional<std::string_view> write_back;  // the setting to store, if any
};

// The pure decision; `write_back` is only meaningful when there is a configuration directory.
Decision decide(const Inputs& in);

// Whether "--safe-rendering" is among the arguments (the program's own name included).
bool has_safe_flag(std::span<const char* const> argv);

// "/" in a release build; test builds take PLIM_TV_TEST_PROBE_ROOT when it is set.
std::filesystem::path default_probe_root();

// Runs the whole decision at start-up: reads the environment, the probes under `probe_root` and
// the stored setting, writes back, sets the variable and stores the outcome. A variable that
// cannot be set ends the process.
StartupState decide_at_startup(std::span<const char* const> argv, const std::optional<std::filesystem::path>& config_dir,
                               const std::filesystem::path& probe_root = "/");

}  // namespace compositing
