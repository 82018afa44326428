#pragma once

#include <optional>
#include <string_view>

#include "app_handle.h"
#include "result.h"

namespace app {

// Extra commands of the test build only (an event source for the bridge's
// end-to-end tests). The shipped program links a version that knows none.
std::optional<CommandResult> dispatch_test_hook(std::string_view name, json const& args, AppHandle const& app);

}
