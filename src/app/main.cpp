// Corvel Stelo: the desktop control application for the Stelo antenna.
//
// The program's start-up (src/app, library stelo_app and this file), the
// top of the host: it alone sees every layer, assembles the command table
// and the sessions (and how the correction stream reaches the antenna),
// builds the window and ends the sessions when the window is gone.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "command_table.h"
#include "commands.h"
#include "export_command.h"
#include "report_command_line.h"
#include "save_chooser_gtk.h"
#include "sessions.h"
#include "sharing_hub.h"
#include "shell.h"
#include "shutdown.h"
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
    // "--version" prints the name and version and ends, "--export" writes a
    // recording's track and "--report" its installation report and ends (no
    // display needed for any). The program takes no other arguments of its
    // own; only the test build knows a few, and the program a user installs
    // refuses them like any other.
    if (auto exported = app::run_export_command({ argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0) }))
        return *exported;
    if (app::asks_for_report(argc, argv))
        return app::run_report_command(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", app::PRODUCT_NAME.data(), std::string(app::product_version()).c_str());
            return 0;
        }
        if (app::accept_test_option(argv[i], options))
            continue;
        std::fprintf(stderr, "%s: %s \"%s\"\n", app::EXECUTABLE_NAME.data(),
            argv[i][0] == '-' ? "unknown option" : "unexpected argument", argv[i]);
        return 2;
    }

    auto shell = app::create_shell(options);
    if (!shell)
        fatal(shell.error());

    auto registry = std::make_shared<app::StateRegistry>();
    app::register_sessions(*registry);
    auto chooser = app::test_save_chooser();
    registry->manage<app::SaveChooserSlot>(app::SaveChooserSlot { chooser ? chooser : app::make_gtk_save_chooser() });

    app::AppHandle handle((*shell)->event_sink(), registry);
    app::watch_ports(handle);
    sharing::start_sharing(handle);
    (*shell)->set_setup_hook([](app::Shell& s) { s.set_window_title(app::MAIN_WINDOW.label, app::PRODUCT_NAME); });
    // Lives until the process ends, like the window it answers.
    auto* queues = new app::CommandQueues();
    (*shell)->set_dispatcher([handle, queues](std::string_view name, app::json const& args, app::ReplySink reply) {
        if (app::dispatch_to(app::command_table(), name, args, handle, *queues, reply))
            return true;
        std::optional<app::CommandResult> hooked;
        try {
            hooked = app::dispatch_test_hook(name, args, handle);
        } catch (std::exception const& e) {
            hooked = app::CommandResult(std::unexpected(std::string(name) + ": " + e.what()));
        }
        if (!hooked)
            return false;
        reply(std::move(*hooked));
        return true;
    });

    auto status = (*shell)->run();
    // The window is gone (closed, or the program was asked to end): stop the
    // reader and the correction stream and let go of the port, so the next
    // open of the antenna succeeds, within a bound.
    app::end_sessions(*registry);
    if (!status)
        fatal(status.error());
    // Worker threads may still be running (a caster connection waiting on
    // its time-out), so no destructors run after this point.
    std::fflush(stdout);
    std::_Exit(0);
}
