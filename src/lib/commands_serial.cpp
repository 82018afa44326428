#include "commands.h"
#include "serial_session.h"

namespace app {

// The serial layer is not built yet; these answer a clear failure so the
// console shows why nothing happens.
static CommandResult not_yet()
{
    return failure("Liaison série pas encore disponible dans cette version");
}

CommandResult cmd_list_serial_ports(json const&, AppHandle const&) { return json::array(); }
CommandResult cmd_connect_serial(json const&, AppHandle const&) { return not_yet(); }
CommandResult cmd_disconnect_serial(json const&, AppHandle const&) { return not_yet(); }
CommandResult cmd_send_line(json const&, AppHandle const&) { return not_yet(); }
CommandResult cmd_serial_status(json const&, AppHandle const&) { return json(nullptr); }

}
