#pragma once

#include "app_handle.h"
#include "result.h"

// The core's command bodies, one file per domain (the correction client's
// are in its own layer). Each receives arguments already decoded by the
// bridge and is the only place where JSON meets the domain's C++ types.
namespace app {

CommandResult cmd_list_serial_ports(json const& args, AppHandle const& app);
CommandResult cmd_connect_serial(json const& args, AppHandle const& app);
CommandResult cmd_disconnect_serial(json const& args, AppHandle const& app);
CommandResult cmd_send_line(json const& args, AppHandle const& app);
CommandResult cmd_serial_status(json const& args, AppHandle const& app);
CommandResult cmd_open_url(json const& args, AppHandle const& app);
CommandResult cmd_credential_get(json const& args, AppHandle const& app);
CommandResult cmd_credential_set(json const& args, AppHandle const& app);
CommandResult cmd_credential_delete(json const& args, AppHandle const& app);
CommandResult cmd_preferences_get(json const& args, AppHandle const& app);
CommandResult cmd_preferences_set(json const& args, AppHandle const& app);
CommandResult cmd_bluetooth_status(json const& args, AppHandle const& app);
CommandResult cmd_bluetooth_power_on(json const& args, AppHandle const& app);
CommandResult cmd_open_bluetooth_settings(json const& args, AppHandle const& app);

// Sends "serial-ports-changed" whenever paired Bluetooth antennas come or
// go, or the adapter changes; starts watching the Bluetooth service.
void watch_ports(AppHandle const& app);
CommandResult cmd_recording_start(json const& args, AppHandle const& app);
CommandResult cmd_recording_stop(json const& args, AppHandle const& app);
CommandResult cmd_recording_status(json const& args, AppHandle const& app);
CommandResult cmd_recording_auto(json const& args, AppHandle const& app);
CommandResult cmd_recording_list(json const& args, AppHandle const& app);
CommandResult cmd_recording_delete(json const& args, AppHandle const& app);
CommandResult cmd_recording_show(json const& args, AppHandle const& app);
CommandResult cmd_replay_status(json const& args, AppHandle const& app);
CommandResult cmd_replay_speed(json const& args, AppHandle const& app);
CommandResult cmd_replay_pause(json const& args, AppHandle const& app);
CommandResult cmd_replay_seek(json const& args, AppHandle const& app);

}
