#pragma once
// The application manifest: identity and the one window it opens. The access list lives in
// shell/access.cpp and the embedded assets in the generated table.

#include <string>

#include "shell/window.hpp"

namespace lib {

struct AppContext {
    std::string product_name;
    std::string identifier;
    std::string version;
    shell::WindowSpec main_window;
};

AppContext build_app_context();

}  // namespace lib
