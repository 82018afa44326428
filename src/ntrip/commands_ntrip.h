#pragma once

#include "app_handle.h"
#include "result.h"

// The correction client's commands: decode the caster settings, run the
// test, the stream and the table of sources.
namespace app {

CommandResult cmd_ntrip_test(json const& args, AppHandle const& app);
CommandResult cmd_ntrip_start(json const& args, AppHandle const& app);
CommandResult cmd_ntrip_stop(json const& args, AppHandle const& app);
CommandResult cmd_ntrip_set_gga(json const& args, AppHandle const& app);
CommandResult cmd_ntrip_sourcetable(json const& args, AppHandle const& app);

}
