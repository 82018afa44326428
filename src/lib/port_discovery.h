#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace app {

// ---- What the operating system reports -------------------------------

enum class PortKind { Usb, Pci, Bluetooth, Unknown };

struct UsbDetails {
    std::uint16_t vendor_id { 0 };
    std::uint16_t product_id { 0 };
    std::optional<std::string> serial_number;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
};

struct DiscoveredPort {
    std::string name; // the path to open; empty when the device node could not be read
    PortKind kind { PortKind::Unknown };
    UsbDetails usb; // meaningful for PortKind::Usb only
};

// ---- What the console receives -----------------------------------------

struct SerialPortInfo {
    std::string name;
    std::string label; // name, " - ", port_type
    std::string port_type; // "UsbPort(...)", "PciPort", "BluetoothPort" or "Unknown"
};

// The port type text: "PciPort", "BluetoothPort", "Unknown", or for USB a
// one-line rendering such as
//   UsbPort(vid=1027, pid=24577, serial_number="A10K", manufacturer="FTDI", product=none)
// with the ids in decimal and the texts quoted and escaped.
std::string port_type_text(DiscoveredPort const& port);
SerialPortInfo make_port_info(DiscoveredPort const& port);
json to_json(SerialPortInfo const& info);

// ---- The device tree seam ----------------------------------------------

// One device of the tree with the sysfs attributes the classification uses
// ("idVendor", "idProduct", "serial", "manufacturer", "product" on USB
// devices, "type" on serial-core ttys); an attribute that could not be read
// is absent.
struct DeviceNode {
    std::string sysname; // "ttyUSB0", "1-1.2", "0000:00:16.3"
    std::string subsystem; // "tty", "usb", "pci", "bluetooth", "platform", "pnp", ...
    std::string devtype; // "usb_device", "usb_interface", ... or empty
    std::string driver; // bound driver, e.g. "serial8250", or empty
    std::map<std::string, std::string, std::less<>> attributes;
};

struct TtyDevice {
    DeviceNode tty;
    std::optional<std::string> devnode; // "/dev/ttyUSB0"
    // The real devices above the tty, nearest first; empty for virtual ttys
    // (consoles, pseudo-terminals) that no hardware backs.
    std::vector<DeviceNode> ancestors;
};

// Lists every device of the "tty" subsystem. The system's tree is read
// through libudev; tests hand in a fixed tree.
class DeviceTree {
public:
    virtual ~DeviceTree() = default;
    virtual Result<std::vector<TtyDevice>> tty_devices() = 0;
};

DeviceTree& system_device_tree();

// Environment variable naming further ports, as device paths separated by
// ":"; each is listed, of unknown kind, after the devices.
constexpr char const* EXTRA_PORTS_VARIABLE = "STELO_EXTRA_PORTS";

// The serial ports of `tree`: ttys backed by hardware (legacy UART slots only
// when a UART answers) and Bluetooth RFCOMM ttys, in natural order of their
// names (unnamed ones last), then the entries of `extra_ports` in the order given.
Result<std::vector<DiscoveredPort>> discover_ports(DeviceTree& tree, std::optional<std::string_view> extra_ports);

// discover_ports over the system's tree and the environment, as records.
Result<std::vector<SerialPortInfo>> list_serial_ports();

}
