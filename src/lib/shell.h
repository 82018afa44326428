#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app_handle.h"
#include "app_identity.h"
#include "bridge.h"
#include "result.h"

namespace app {

struct ShellOptions {
    WindowConfig window = MAIN_WINDOW;
    // Lets a WebDriver session take control of the web view (tests only).
    bool automation = false;
    // Tests and benchmarks only: above 0, events reach the page at most
    // this often (ms) and the page redraws at that interval, as the program
    // did before it drew on the display's own frames; the benchmarks
    // measure both in the same run.
    int display_interval_ms = 0;
    // Events reach the page through the console's page extension in the
    // web process where it is installed, otherwise through script
    // evaluations. Off (tests only), the extension is not loaded, as where
    // it is missing. The earlier design above always evaluates scripts.
    bool page_extension = true;
};

// The desktop web-view shell: one window whose whole client area is a web
// view showing the embedded console, the command transport and the event
// delivery. Built on the platform's toolkit (GTK and WebKitGTK on Linux).
class Shell {
public:
    virtual ~Shell() = default;

    // Safe to hand to any thread; lives as long as the process.
    virtual std::shared_ptr<EventSink> event_sink() = 0;
    // Installed before `run`; called on the main thread, one call at a time.
    virtual void set_dispatcher(Dispatcher dispatcher) = 0;
    // Runs once after the window and its web view exist.
    virtual void set_setup_hook(std::function<void(Shell&)> hook) = 0;
    // Sets the title of the window with this label; false when none exists.
    virtual bool set_window_title(std::string_view label, std::string_view title) = 0;
    // Creates the window and runs the event loop until the window closes.
    virtual Status run() = 0;
};

// Fails with the toolkit's reason when no shell can be built (no display).
Result<std::unique_ptr<Shell>> create_shell(ShellOptions const& options);

// Where the console's persistent storage lives (XDG data and cache folders).
std::string storage_data_dir();
std::string storage_cache_dir();

}
