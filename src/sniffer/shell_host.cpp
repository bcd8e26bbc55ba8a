// The sniffer window in the running shell. Window work happens on the GTK main thread; the
// calling task waits for it without blocking a thread.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "shell/app.hpp"
#include "sniffer/state.hpp"

namespace sniffer {

namespace asio = boost::asio;

namespace {

constexpr std::string_view window_label = "sniffer";

// Main thread.
core::Status open_on_main(const std::string& url, const std::string& script) {
    auto& app = shell::Application::get();
    if (!app.context()) return core::fail(std::string("the shell is not running"));
    // A window whose destruction was asked for earlier may still be listed; it goes first.
    if (app.window(window_label)) app.close_window(window_label);
    shell::WindowSpec spec;
    spec.label = std::string(window_label);
    spec.url = url;
    spec.width = 1;
    spec.height = 1;
    spec.visible = false;
    spec.muted = true;
    spec.ephemeral = true;
    spec.bridge_pages = {"http://*/*", "https://*/*"};
    spec.init_scripts = {script};
    if (!app.create_window(spec)) return core::fail(std::string("the sniffer window could not be created"));
    return {};
}

// Not a coroutine: the strings travel inside the operation, never in a coroutine frame's
// temporaries (g++ 12 destroys those twice around co_await).
auto open_async(asio::any_io_executor ex, std::string url, std::string script) {
    auto init = [ex](auto handler, std::string url, std::string script) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        shell::Application::on_main([ex, shared, url = std::move(url), script = std::move(script)] {
            core::Status status = open_on_main(url, script);
            asio::post(ex, [shared, status]() mutable { (*shared)(std::move(status)); });
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>, void(core::Status)>(
        std::move(init), asio::use_awaitable, std::move(url), std::move(script));
}

class ShellWindowHost final : public WindowHost {
public:
    void close_sniffer_window() override {
        shell::Application::on_main([] { shell::Application::get().close_window(window_label); });
    }

    asio::awaitable<core::Status> open_sniffer_window(std::string url, std::string script) override {
        auto ex = co_await asio::this_coro::executor;
        core::Status status = co_await open_async(ex, std::move(url), std::move(script));
        co_return status;
    }
};

}  // namespace

std::shared_ptr<WindowHost> shell_window_host() { return std::make_shared<ShellWindowHost>(); }

}  // namespace sniffer
