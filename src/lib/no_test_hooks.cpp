/*
 * Returns nullopt for every request, so no test command is handled.
 */
#include "test_hooks.h"

namespace app {

std::optional<CommandResult> dispatch_test_hook(std::string_view, json const&, AppHandle const&)
{
    return std::nullopt;
}

}
