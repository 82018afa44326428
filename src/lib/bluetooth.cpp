/*
 * Translates Bluetooth devices and errors into the terms of the serial layer: port names, list
 * entries, JSON status and French failure texts. Addresses are upper-cased both when a port name
 * is built and when it is taken apart, so the case a caller uses does not matter. Only
 * bluetooth_ports asks the service for anything; the rest works on the values it is given.
 */
#include "bluetooth.h"

#include <algorithm>
#include <cctype>

#include "utf8_text.h"

namespace app {

namespace {

// The cast is needed because isxdigit is undefined for a negative char, which a byte above 127 can
// be.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(
        out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

bool contains_folded(std::string_view haystack, std::string_view needle)
{
    return upper(haystack).find(upper(needle)) != std::string::npos;
}

}

std::string bluetooth_port_name(std::string_view address)
{
    return std::string(BLUETOOTH_PORT_PREFIX) + upper(address);
}

std::optional<std::string> bluetooth_address_of(std::string_view port_name)
{
    if (!port_name.starts_with(BLUETOOTH_PORT_PREFIX))
        return std::nullopt;
    std::string_view address = port_name.substr(BLUETOOTH_PORT_PREFIX.size());
    // Six pairs of hex digits and five colons: 6 * 2 + 5 = 17.
    if (address.size() != 17)
        return std::nullopt;
    for (std::size_t i = 0; i < address.size(); ++i) {
        // Picks indexes 2, 5, 8, 11 and 14 for the colons; the other twelve must be hex digits.
        bool const separator = i % 3 == 2;
        if (separator ? address[i] != ':' : !is_hex(address[i]))
            return std::nullopt;
    }
    return upper(address);
}

SerialPortInfo bluetooth_port_info(BluetoothDevice const& device)
{
    std::string const address = upper(device.address);
    // The alias is whatever the device or the user called it.
    std::string alias
        = decode_utf8_lossy({ reinterpret_cast<std::uint8_t const*>(device.alias.data()), device.alias.size() });
    // Each line break or tab becomes a space, which keeps the label on one line.
    std::replace_if(
        alias.begin(), alias.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    // An empty alias, or one that only repeats the address, would give a label like "AA:...
    // (AA:...)", so the address then stands alone.
    std::string label = alias.empty() || alias == address ? address : alias + " (" + address + ")";
    return SerialPortInfo { bluetooth_port_name(address), label + " - BluetoothPort", "BluetoothPort" };
}

json to_json(BluetoothStatus const& status)
{
    return json {
        { "service", status.service_running },
        { "adapter", status.adapter_present },
        { "powered", status.adapter_powered },
        { "settings", status.settings_available },
    };
}

// The first matching test wins, so their order is part of the result. An error name that none of
// the lists holds, with the message "Host is down", passes the service, adapter and busy tests and
// ends as BLUETOOTH_NOT_ANSWERING followed by "Host is down".
std::string bluetooth_connect_failure(std::string_view error_name, std::string_view message)
{
    std::string reason(trim_unicode_whitespace(message));
    // With a blank message the error name becomes the reason: it is then what said() searches and
    // what the texts ending in a colon append.
    if (reason.empty())
        reason = error_name;
    auto said = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains_folded(reason, w); });
    };
    auto named = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), error_name) != names.end();
    };

    if (named({ "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
            "org.freedesktop.DBus.Error.NoServer", "org.freedesktop.DBus.Error.Disconnected" }))
        return BLUETOOTH_SERVICE_DOWN;
    // Tested by name before the word "timeout" is searched below, which keeps a silent service
    // apart from a silent antenna.
    if (named({ "org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
            "org.freedesktop.DBus.Error.TimedOut" }))
        return BLUETOOTH_TIMEOUT;
    if (named({ "org.bluez.Error.NotReady" }) || said({ "not-powered", "not powered" }))
        return BLUETOOTH_ADAPTER_OFF;
    // Another program holds the link (a bound rfcomm tty, a terminal, a
    // second copy of this application): the antenna takes one at a time.
    if (named({ "org.bluez.Error.InProgress", "org.bluez.Error.AlreadyConnected" })
        || said({ "busy", "already", "in use" }))
        return BLUETOOTH_BUSY;
    if (said({ "page-timeout", "page timeout", "host is down", "timed out", "timeout", "no route", "unreachable",
            "connection-unknown" }))
        return BLUETOOTH_NOT_ANSWERING + reason;
    if (named({ "org.bluez.Error.NotSupported", "org.bluez.Error.NotAvailable", "org.bluez.Error.Rejected" })
        || said({ "refused", "profile-unavailable", "sdp", "not supported", "aborted-by-remote", "reset by peer" }))
        return BLUETOOTH_REFUSED + reason;
    if (named({ "org.freedesktop.DBus.Error.UnknownObject", "org.bluez.Error.DoesNotExist" }))
        return BLUETOOTH_UNKNOWN_DEVICE + reason;
    return BLUETOOTH_FAILED + reason;
}

std::vector<SerialPortInfo> bluetooth_ports(BluetoothService& service)
{
    auto devices = service.paired_serial_devices();
    // Sorting keeps the list in the same order however the service happens to return its devices.
    std::sort(devices.begin(), devices.end(), [](auto const& a, auto const& b) { return a.address < b.address; });
    std::vector<SerialPortInfo> ports;
    ports.reserve(devices.size());
    for (auto const& device : devices)
        ports.push_back(bluetooth_port_info(device));
    return ports;
}

}
