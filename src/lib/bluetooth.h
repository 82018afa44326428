#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port_discovery.h"
#include "result.h"
#include "serial_port.h"

namespace app {

// Paired Bluetooth antennas reached through the system's Bluetooth service
// rather than through a tty: the service hands over a connected RFCOMM
// socket for the Serial Port Profile, and the serial session reads and
// writes it as it does a device.

constexpr std::string_view BLUETOOTH_PORT_PREFIX = "bluetooth:";
constexpr char const* SERIAL_PORT_PROFILE_UUID = "00001101-0000-1000-8000-00805f9b34fb";

// One paired device that offers the Serial Port Profile.
struct BluetoothDevice {
    std::string address; // "AA:BB:CC:DD:EE:FF", upper case
    std::string alias; // the name the user sees in the desktop's settings
};

// "bluetooth:AA:BB:CC:DD:EE:FF": stable for as long as the device is paired.
std::string bluetooth_port_name(std::string_view address);

// The address a Bluetooth port name carries, upper case; nullopt for any
// other name (device paths among them) or a malformed address.
std::optional<std::string> bluetooth_address_of(std::string_view port_name);

// name, label "<alias> (<address>) - BluetoothPort", type "BluetoothPort".
SerialPortInfo bluetooth_port_info(BluetoothDevice const& device);

// What the console shows about Bluetooth besides the ports.
struct BluetoothStatus {
    bool service_running = false; // the Bluetooth service answers on the system bus
    bool adapter_present = false;
    bool adapter_powered = false;
    bool settings_available = false; // the desktop has Bluetooth settings to open
};
json to_json(BluetoothStatus const& status);

// ---- User texts ------------------------------------------------------------

inline constexpr char const* BLUETOOTH_SERVICE_DOWN = "Le service Bluetooth (BlueZ) ne fonctionne pas";
inline constexpr char const* BLUETOOTH_NO_ADAPTER = "Aucun adaptateur Bluetooth sur cet ordinateur";
inline constexpr char const* BLUETOOTH_ADAPTER_OFF = "Le Bluetooth est éteint : allumez-le pour joindre l'antenne";
inline constexpr char const* BLUETOOTH_UNKNOWN_DEVICE = "Antenne Bluetooth inconnue ou plus appairée : ";
inline constexpr char const* BLUETOOTH_NOT_ANSWERING
    = "L'antenne Bluetooth ne répond pas (hors de portée ou éteinte) : ";
inline constexpr char const* BLUETOOTH_REFUSED = "L'antenne a refusé la liaison série Bluetooth : ";
inline constexpr char const* BLUETOOTH_BUSY = "L'antenne est déjà connectée par un autre programme";
inline constexpr char const* BLUETOOTH_TIMEOUT = "Le service Bluetooth n'a pas répondu à temps";
inline constexpr char const* BLUETOOTH_FAILED = "Connexion Bluetooth impossible : ";

// The user's text for a failed connection request, from the service's
// D-Bus error name and message (its reason is kept in the text where it
// helps: "Page Timeout", "Host is down", ...).
std::string bluetooth_connect_failure(std::string_view error_name, std::string_view message);

// ---- The platform seam -------------------------------------------------------

class BluetoothService {
public:
    virtual ~BluetoothService() = default;

    // What is known right now, without waiting on the service: the view is
    // kept up to date in the background as devices are paired or removed
    // and adapters come and go.
    virtual std::vector<BluetoothDevice> paired_serial_devices() = 0;
    virtual BluetoothStatus status() = 0;

    // Called, from a thread of the service's own, each time the view
    // above changes. One listener; a later call replaces it.
    virtual void set_change_listener(std::function<void()> listener) = 0;

    // Connects the Serial Port Profile of the paired device at `address`
    // and returns the connected socket as a port. Waits, with time limits,
    // for the service: never call it from the window's thread.
    virtual Result<std::unique_ptr<SerialPort>> connect_serial_profile(std::string const& address) = 0;

    // Turns the adapter on. Waits like connect_serial_profile.
    virtual Status power_on_adapter() = 0;

    // Opens the desktop's Bluetooth settings, where pairing is done.
    virtual Status open_settings() = 0;
};

// The system's service (BlueZ on the system bus on Linux); started on first use.
BluetoothService& system_bluetooth();

// Serial ports of the Bluetooth devices `service` knows, by address.
std::vector<SerialPortInfo> bluetooth_ports(BluetoothService& service);

}
