/*
 * Answers two commands: one reports the rendering mode chosen at startup along with the stored
 * setting, the other checks and stores a new setting. The functions in the command namespace only
 * unpack arguments and call the ones above. Storing a setting does not change the running process,
 * because the reported mode comes from the startup state while the setting is read afresh on each
 * call.
 */
#include "compositing/commands.hpp"

#include <boost/json/object.hpp>

#include "compositing/decision.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace compositing {

namespace json = boost::json;

core::CmdResult compositing_state() {
    const auto& s = startup_state();
    auto dir = core::paths::config_dir();
    auto detection = detection_name(s.detection);
    json::object reply;
    reply["active"] = s.active;
    reply["detection"] = detection ? json::value(*detection) : json::value(nullptr);
    reply["envOverride"] = s.env_override;
    reply["platformSupported"] = true;
    // Without a configuration directory this reports "auto", the same value decide() assumes when
    // nothing is stored.
    reply["setting"] = dir ? read_setting(*dir) : std::string("auto");
    reply["trialActive"] = s.trial_active;
    return json::value(std::move(reply));
}

core::CmdResult compositing_set(const std::string& setting) {
    if (!is_valid_setting(setting))
        return core::fail(core::cmd_error(core::code::other, "invalid compositing setting '" + core::text::excerpt(setting) + "'"));
    auto dir = core::paths::config_dir();
    if (!dir)
        return core::fail(core::cmd_error(core::code::other,
                                          "cannot resolve the configuration directory: neither XDG_CONFIG_HOME nor HOME is set"));
    if (auto st = write_setting(*dir, setting); !st) return core::fail(core::cmd_error(core::code::other, st.error()));
    return json::value(nullptr);
}

}  // namespace compositing

namespace compositing::command {

core::CmdResult compositing_state(const core::Args&) { return compositing::compositing_state(); }

core::CmdResult compositing_set(const core::Args& a) {
    auto setting = a.text("setting");
    if (!setting) return core::fail(setting.error());
    return compositing::compositing_set(*setting);
}

}  // namespace compositing::command
