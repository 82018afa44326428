// Corvel Stelo: the desktop control application for the Stelo antenna.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge.h"
#include "commands.h"
#include "shell.h"
#include "test_hooks.h"

namespace {

[[noreturn]] void fatal(std::string const& reason)
{
    std::fprintf(stderr, "error while running %s: %s\n", app::PRODUCT_NAME.data(), reason.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}

int main(int argc, char** argv)
{
    app::ShellOptions options;
    // The program takes no arguments of its own; "--automation" is only
    // used by the test harness to let WebDriver drive the web view.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            options.automation = true;
        else
            std::fprintf(stderr, "%s: ignoring unknown argument \"%s\"\n", app::EXECUTABLE_NAME.data(), argv[i]);
    }

    auto shell = app::create_shell(options);
    if (!shell)
        fatal(shell.error());

    auto registry = std::make_shared<app::StateRegistry>();
    app::register_sessions(*registry);

    app::AppHandle handle((*shell)->event_sink(), registry);
    app::watch_ports(handle);
    (*shell)->set_setup_hook([](app::Shell& s) { s.set_window_title(app::MAIN_WINDOW.label, app::PRODUCT_NAME); });
    // Lives until the process ends, like the window it answers.
    auto* background = new app::BackgroundQueue();
    (*shell)->set_dispatcher([handle, background](std::string_view name, app::json const& args, app::ReplySink reply) {
        if (app::dispatch_to(app::command_table(), name, args, handle, *background, reply))
            return true;
        auto hooked = app::dispatch_test_hook(name, args, handle);
        if (!hooked)
            return false;
        reply(std::move(*hooked));
        return true;
    });

    auto status = (*shell)->run();
    if (!status)
        fatal(status.error());
    // Closing the window ends the process at once: worker threads may still
    // be running, so no destructors or clean-up run after the event loop.
    std::fflush(stdout);
    std::_Exit(0);
}
