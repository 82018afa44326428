#pragma once

#include "app_handle.h"
#include "result.h"

// Sharing's commands (sharing_protocol.h gives their arguments and replies).
namespace sharing {

app::CommandResult cmd_sharing_status(app::json const& args, app::AppHandle const& app);
app::CommandResult cmd_sharing_set(app::json const& args, app::AppHandle const& app);

}
