#include "command_table.h"

#include "commands.h"
#include "commands_export.h"
#include "commands_ntrip.h"
#include "commands_report.h"
#include "commands_sharing.h"

namespace app {

namespace {

constexpr ArgSpec CONNECT_ARGS[] = { { "portName", ArgType::String }, { "baudRate", ArgType::UInt32 } };
constexpr ArgSpec LINE_ARGS[] = { { "line", ArgType::String } };
constexpr ArgSpec URL_ARGS[] = { { "url", ArgType::String } };
constexpr ArgSpec SETTINGS_ARGS[] = { { "settings", ArgType::Object } };
constexpr ArgSpec GGA_ARGS[] = { { "line", ArgType::OptionalString } };
constexpr ArgSpec SECRET_ARGS[] = { { "secret", ArgType::String } };
constexpr ArgSpec PREFERENCES_ARGS[] = { { "values", ArgType::Object } };
constexpr ArgSpec ENABLED_ARGS[] = { { "enabled", ArgType::Boolean } };
constexpr ArgSpec RECORDING_ARGS[] = { { "id", ArgType::String } };
constexpr ArgSpec EXPORT_ARGS[]
    = { { "id", ArgType::String }, { "format", ArgType::String }, { "title", ArgType::OptionalString } };
constexpr ArgSpec SPEED_ARGS[] = { { "speed", ArgType::UInt32 } };
constexpr ArgSpec PAUSED_ARGS[] = { { "paused", ArgType::Boolean } };
constexpr ArgSpec POSITION_ARGS[] = { { "positionMs", ArgType::UInt32 } };

constexpr ArgSpec DETAILS_ARGS[] = { { "details", ArgType::Object } };
constexpr ArgSpec STEP_ARGS[] = { { "step", ArgType::String }, { "phase", ArgType::String } };
constexpr ArgSpec LANGUAGE_ARGS[] = { { "language", ArgType::String } };
constexpr ArgSpec REPORT_OPEN_ARGS[]
    = { { "id", ArgType::String }, { "kind", ArgType::String }, { "chooser", ArgType::Boolean } };

constexpr std::span<ArgSpec const> none {};

constexpr CommandSpec COMMANDS[] = {
    { "list_serial_ports", none, cmd_list_serial_ports },
    // Connecting a Bluetooth antenna waits on the Bluetooth service and on
    // the radio for seconds: the window goes on meanwhile.
    { "connect_serial", CONNECT_ARGS, cmd_connect_serial, RunsOn::Background },
    { "disconnect_serial", none, cmd_disconnect_serial },
    { "send_line", LINE_ARGS, cmd_send_line },
    { "serial_status", none, cmd_serial_status },
    { "open_url", URL_ARGS, cmd_open_url },
    // A connection test waits on the name's look-up and the caster (up to
    // ten seconds): never on the window's thread.
    { "ntrip_test", SETTINGS_ARGS, cmd_ntrip_test, RunsOn::OwnThread },
    { "ntrip_start", SETTINGS_ARGS, cmd_ntrip_start },
    { "ntrip_stop", none, cmd_ntrip_stop },
    { "ntrip_set_gga", GGA_ARGS, cmd_ntrip_set_gga },
    // The caster password in the user's protected storage, after the ten.
    // The secret store may take its time (an unlock prompt, a daemon that
    // never answers): the window must go on meanwhile.
    { "credential_get", none, cmd_credential_get, RunsOn::Background },
    { "credential_set", SECRET_ARGS, cmd_credential_set, RunsOn::Background },
    { "credential_delete", none, cmd_credential_delete, RunsOn::Background },
    // The user's preferences, read once as the page starts and replaced at
    // each change. On the disk's queue: a write forced to a slow disk must
    // hold neither the window nor wait behind a keyring prompt, and the
    // changes reach the file in their order.
    { "preferences_get", none, cmd_preferences_get, RunsOn::Files },
    { "preferences_set", PREFERENCES_ARGS, cmd_preferences_set, RunsOn::Files },
    // A caster's table of sources may take up to ten seconds to arrive.
    { "ntrip_sourcetable", SETTINGS_ARGS, cmd_ntrip_sourcetable, RunsOn::OwnThread },
    // Paired Bluetooth antennas: what the console shows besides the ports,
    // and the two actions it offers (both wait on other programs).
    { "bluetooth_status", none, cmd_bluetooth_status },
    { "bluetooth_power_on", none, cmd_bluetooth_power_on, RunsOn::Background },
    { "open_bluetooth_settings", none, cmd_open_bluetooth_settings, RunsOn::Background },
    // Recordings: making and closing files and walking folders wait on the
    // disk. The state and the switch for every connection do not.
    { "recording_start", none, cmd_recording_start, RunsOn::Files },
    { "recording_stop", none, cmd_recording_stop, RunsOn::Files },
    { "recording_status", none, cmd_recording_status },
    { "recording_auto", ENABLED_ARGS, cmd_recording_auto },
    { "recording_list", none, cmd_recording_list, RunsOn::Files },
    { "recording_delete", RECORDING_ARGS, cmd_recording_delete, RunsOn::Files },
    { "recording_show", RECORDING_ARGS, cmd_recording_show, RunsOn::Files },
    // Opens the save dialog on the window's thread (and touches no disk
    // there); the track is written on a thread of its own, its progress in
    // events.
    { "recording_export", EXPORT_ARGS, cmd_recording_export },
    // A commissioning session is a recording with its steps marked; its
    // end closes the files and computes the report, which reads them all.
    { "commissioning_begin", DETAILS_ARGS, report::cmd_commissioning_begin },
    { "commissioning_step", STEP_ARGS, report::cmd_commissioning_step },
    { "commissioning_finish", LANGUAGE_ARGS, report::cmd_commissioning_finish, RunsOn::Background },
    { "report_open", REPORT_OPEN_ARGS, report::cmd_report_open, RunsOn::Background },
    { "replay_status", none, cmd_replay_status },
    { "replay_speed", SPEED_ARGS, cmd_replay_speed },
    { "replay_pause", PAUSED_ARGS, cmd_replay_pause },
    { "replay_seek", POSITION_ARGS, cmd_replay_seek },
    // Sharing with other programs: a change is written to disk and waits
    // for the outputs to open their sockets.
    { "sharing_status", none, sharing::cmd_sharing_status },
    { "sharing_set", SETTINGS_ARGS, sharing::cmd_sharing_set, RunsOn::Background },
};

}

std::span<CommandSpec const> command_table() { return COMMANDS; }

}
