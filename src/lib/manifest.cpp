#include "lib/manifest.hpp"

#include "core/paths.hpp"
#include "shell/assets.hpp"

namespace lib {

AppContext build_app_context() {
    AppContext ctx;
    ctx.product_name = std::string(core::paths::product_name);
    ctx.identifier = std::string(core::paths::app_identifier);
    ctx.version = std::string(core::paths::version);

    auto& w = ctx.main_window;
    w.label = "main";
    w.title = ctx.product_name;
    w.url = "plim://localhost/";
    w.width = 1300;
    w.height = 850;
    w.min_width = 900;
    w.min_height = 600;
    w.centered = true;
    w.visible = false;  // the setup hook shows it
    w.decorations = true;  // removed by the setup hook; the page draws its own title bar
    w.background = "rgb(11,15,20)";
    // The app's own origin only: a page of any other host of the scheme gets no bridge.
    w.bridge_pages = {"plim://localhost/*"};

    // Touch the asset table so a damaged build fails here, on the context thread.
    if (shell::assets::table().empty()) throw std::runtime_error("the embedded web interface is empty");
    return ctx;
}

}  // namespace lib
