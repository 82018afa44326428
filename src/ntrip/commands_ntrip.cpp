#include "../lib/commands.h"

namespace app {

// The correction client is not built yet; these answer a clear failure so
// the console shows why nothing happens.
static CommandResult not_yet()
{
    return failure("Client NTRIP pas encore disponible dans cette version");
}

CommandResult cmd_ntrip_test(json const&, AppHandle const&) { return not_yet(); }
CommandResult cmd_ntrip_start(json const&, AppHandle const&) { return not_yet(); }
CommandResult cmd_ntrip_stop(json const&, AppHandle const&) { return json(nullptr); }
CommandResult cmd_ntrip_set_gga(json const&, AppHandle const&) { return json(nullptr); }

}
