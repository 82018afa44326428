#include "bluetooth.h"
#include "commands.h"
#include "port_discovery.h"
#include "serial_session.h"

namespace app {

namespace {

// The session is registered at start-up; a missing one is reported like an
// unusable lock rather than crashing the command.
std::shared_ptr<Locked<SerialSession>> session_of(AppHandle const& app) { return app.state<SerialSession>(); }

}

CommandResult cmd_list_serial_ports(json const&, AppHandle const&)
{
    auto ports = list_serial_ports();
    if (!ports)
        return failure(ports.error());
    json list = json::array();
    for (auto const& port : *ports)
        list.push_back(to_json(port));
    // Bluetooth ports follow the serial ones. If the serial listing fails, the command has already
    // ended and they are not asked for.
    for (auto const& port : bluetooth_ports(system_bluetooth()))
        list.push_back(to_json(port));
    return list;
}

CommandResult cmd_bluetooth_status(json const&, AppHandle const&) { return to_json(system_bluetooth().status()); }

CommandResult cmd_bluetooth_power_on(json const&, AppHandle const&)
{
    return null_or_failure(system_bluetooth().power_on_adapter());
}

CommandResult cmd_open_bluetooth_settings(json const&, AppHandle const&)
{
    return null_or_failure(system_bluetooth().open_settings());
}

void watch_ports(AppHandle const& app)
{
    // The console lists the ports again on this event.
    system_bluetooth().set_change_listener([app] {
        // No exception may escape into the code that calls the listener. An event that cannot be
        // sent is dropped.
        try {
            app.emit("serial-ports-changed", json(nullptr));
        } catch (...) {
        }
    });
}

CommandResult cmd_connect_serial(json const& args, AppHandle const& app)
{
    auto session = session_of(app);
    if (!session)
        return failure(SERIAL_STATE_UNAVAILABLE);
    return null_or_failure(connect_serial(
        app, *session, args.at("portName").get<std::string>(), args.at("baudRate").get<std::uint32_t>()));
}

CommandResult cmd_disconnect_serial(json const&, AppHandle const& app)
{
    auto session = session_of(app);
    if (!session)
        return failure(SERIAL_STATE_UNAVAILABLE);
    auto closed = close_connection(app, *session);
    // Disconnecting ends the recording too (a link lost and reopened goes on
    // in the same one). Its writer closes the files on its own time: the
    // window does not wait on the disk.
    if (auto recording = session->with([](SerialSession& s) { return s.recording; }).value_or(nullptr))
        recording->request_stop();
    return null_or_failure(closed);
}

CommandResult cmd_send_line(json const& args, AppHandle const& app)
{
    auto session = session_of(app);
    if (!session)
        return failure(SERIAL_STATE_UNAVAILABLE);
    return null_or_failure(send_line(*session, args.at("line").get_ref<std::string const&>()));
}

CommandResult cmd_serial_status(json const&, AppHandle const& app)
{
    auto session = session_of(app);
    if (!session)
        return failure(SERIAL_STATE_UNAVAILABLE);
    // Two layers again: first whether the status could be read, then whether there is a port name.
    // No name is a valid answer and goes out as null.
    auto name = serial_status(*session);
    if (!name)
        return failure(name.error());
    if (!*name)
        return json(nullptr);
    return json(**name);
}

}
