#pragma once
// The desktop tray icon through the application-indicator library, opened at run time
// (libayatana-appindicator3, else libappindicator3). The library publishes a
// StatusNotifierItem with a D-Bus menu for the desktop's tray host. Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

typedef struct _GtkMenu GtkMenu;

namespace tray {

class Indicator {
public:
    struct Spec {
        std::string id;
        std::filesystem::path icon_dir;  // holds <icon_name>.png
        std::string icon_name;
        std::string title;
        GtkMenu* menu = nullptr;
        // Called when the tray host takes or drops the icon.
        std::function<void(bool connected)> on_connection;
    };

    // Fails when the library cannot be opened or the icon cannot be made.
    static core::Result<std::unique_ptr<Indicator>> create(Spec spec);
    ~Indicator();

private:
    Indicator() = default;
    void* object_ = nullptr;  // the AppIndicator
    std::function<void(bool)> on_connection_;
};

// Whether a StatusNotifierWatcher (the tray host's registry) owns its name on the session bus.
core::Result<bool> tray_host_present();

}  // namespace tray
