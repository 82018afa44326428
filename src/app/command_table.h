#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "bridge.h"

namespace app {

// Every command the program answers: the serial ones first, in the order
// in which the dispatcher compares names, then those of the correction
// client, the credentials, the preferences, Bluetooth and the recordings.
std::span<CommandSpec const> command_table();

// Runs `name` from the program's table on the calling thread.
inline std::optional<CommandResult> dispatch(std::string_view name, json const& args, AppHandle const& app)
{
    return dispatch(command_table(), name, args, app);
}

}
