#pragma once

#include <optional>
#include <string_view>

#include <memory>

#include "app_handle.h"
#include "result.h"
#include "save_chooser.h"
#include "shell.h"

namespace app {

// Takes a command-line option of the test build ("--automation": lets a
// WebDriver session drive the web view; "--display-interval=MS": the
// earlier fixed-interval delivery and redraw, for the benchmarks;
// "--no-page-extension": events through script evaluations, as where the
// page extension is not installed). The shipped program knows none, so it
// refuses these like any unknown option.
bool accept_test_option(std::string_view option, ShellOptions& options);

// The test build's save dialog when STELO_TEST_SAVE_PATH is set: it answers
// that path at once, as a user would who typed it (a WebDriver session
// cannot reach the desktop's dialog). None otherwise, and always in the
// shipped program.
std::shared_ptr<SaveChooser> test_save_chooser();

// Extra commands of the test build only (an event source for the bridge's
// end-to-end tests). The shipped program links a version that knows none.
std::optional<CommandResult> dispatch_test_hook(std::string_view name, json const& args, AppHandle const& app);

}
