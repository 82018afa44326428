#include "bridge.h"
#include "commands.h"

namespace app {

namespace {

constexpr ArgSpec CONNECT_ARGS[] = { { "portName", ArgType::String }, { "baudRate", ArgType::UInt32 } };
constexpr ArgSpec LINE_ARGS[] = { { "line", ArgType::String } };
constexpr ArgSpec URL_ARGS[] = { { "url", ArgType::String } };
constexpr ArgSpec SETTINGS_ARGS[] = { { "settings", ArgType::Object } };
constexpr ArgSpec GGA_ARGS[] = { { "line", ArgType::OptionalString } };
constexpr ArgSpec SECRET_ARGS[] = { { "secret", ArgType::String } };

constexpr std::span<ArgSpec const> none {};

constexpr CommandSpec COMMANDS[] = {
    { "list_serial_ports", none, cmd_list_serial_ports },
    { "connect_serial", CONNECT_ARGS, cmd_connect_serial },
    { "disconnect_serial", none, cmd_disconnect_serial },
    { "send_line", LINE_ARGS, cmd_send_line },
    { "serial_status", none, cmd_serial_status },
    { "open_url", URL_ARGS, cmd_open_url },
    { "ntrip_test", SETTINGS_ARGS, cmd_ntrip_test },
    { "ntrip_start", SETTINGS_ARGS, cmd_ntrip_start },
    { "ntrip_stop", none, cmd_ntrip_stop },
    { "ntrip_set_gga", GGA_ARGS, cmd_ntrip_set_gga },
    // The caster password in the user's protected storage, after the ten.
    // The secret store may take its time (an unlock prompt, a daemon that
    // never answers): the window must go on meanwhile.
    { "credential_get", none, cmd_credential_get, RunsOn::Background },
    { "credential_set", SECRET_ARGS, cmd_credential_set, RunsOn::Background },
    { "credential_delete", none, cmd_credential_delete, RunsOn::Background },
    // A caster's table of sources may take up to ten seconds to arrive.
    { "ntrip_sourcetable", SETTINGS_ARGS, cmd_ntrip_sourcetable, RunsOn::OwnThread },
};

}

std::span<CommandSpec const> command_table()
{
    return COMMANDS;
}

}
