/*
 * Hooks that do nothing: no option accepted, no save chooser given, no command answered.
 */
#include "test_hooks.h"

namespace app {

bool accept_test_option(std::string_view, ShellOptions&) { return false; }

std::shared_ptr<SaveChooser> test_save_chooser() { return nullptr; }

std::optional<CommandResult> dispatch_test_hook(std::string_view, json const&, AppHandle const&)
{
    return std::nullopt;
}

}
