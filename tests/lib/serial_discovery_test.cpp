/*
 * Feeds hand-built device trees to app::discover_ports and compares the resulting JSON records
 * with literal expectations, so no hardware or udev is needed. A fake tree supplies the nodes,
 * listed() runs them through discovery, make_port_info and to_json, and record() builds the
 * expected value. The cases cover order and filtering, extra ports given as text, escaping of
 * device strings, and a failing tree.
 */
#include <gtest/gtest.h>

#include "lib/port_discovery.h"

namespace {

using app::DeviceNode;
using app::json;
using app::TtyDevice;

// A device tree as a machine with an FTDI adapter, a CDC device, a PCI
// UART, legacy UART slots, Bluetooth ports and the usual virtual ttys would
// present it, deliberately out of order.
class FakeTree final : public app::DeviceTree {
public:
    explicit FakeTree(std::vector<TtyDevice> ttys)
        : m_ttys(std::move(ttys))
    {
    }
    // Hands out a copy on each call, so one tree can be listed several times.
    app::Result<std::vector<TtyDevice>> tty_devices() override { return m_ttys; }

private:
    std::vector<TtyDevice> m_ttys;
};

class FailingTree final : public app::DeviceTree {
public:
    app::Result<std::vector<TtyDevice>> tty_devices() override
    {
        return app::failure("udev: udev_enumerate_scan_devices failed: Permission denied");
    }
};

DeviceNode tty(std::string sysname, std::map<std::string, std::string, std::less<>> attributes = {})
{
    return DeviceNode { std::move(sysname), "tty", "", "", std::move(attributes) };
}

DeviceNode usb_device(std::map<std::string, std::string, std::less<>> attributes)
{
    return DeviceNode { "1-1", "usb", "usb_device", "usb", std::move(attributes) };
}

// Parents are listed from the nearest node outward: interface, USB device, PCI host. Adapters of
// different makes share this interface, since the expected ids and texts come from the usb_device
// node.
DeviceNode const USB_INTERFACE { "1-1:1.0", "usb", "usb_interface", "ftdi_sio", {} };
DeviceNode const PCI_HOST { "0000:00:14.0", "pci", "", "xhci_hcd", {} };

// tty0, ptmx and ttyS1, whose type is 0, must not come back. ttyUSB3 has no device path and is
// still listed, with an empty name. ttyUSB4 has a vendor id that is not hexadecimal, so it is kept
// as Unknown. rfcomm0 counts as Bluetooth without any parent.
std::vector<TtyDevice> machine()
{
    return {
        { tty("ttyUSB10"), "/dev/ttyUSB10",
            { USB_INTERFACE, usb_device({ { "idVendor", "10c4" }, { "idProduct", "ea60" }, { "serial", "0001" } }),
                PCI_HOST } },
        { tty("tty0"), "/dev/tty0", {} },
        { tty("ttyUSB2"), "/dev/ttyUSB2",
            { { "ttyUSB2", "usb-serial", "", "ftdi_sio", {} }, USB_INTERFACE,
                usb_device({ { "idVendor", "0403" }, { "idProduct", "6001" }, { "serial", "A10K3Q" },
                    { "manufacturer", "FTDI" }, { "product", "FT232R USB UART" } }),
                PCI_HOST } },
        { tty("ttyACM0"), "/dev/ttyACM0",
            { USB_INTERFACE,
                usb_device(
                    { { "idVendor", "1234" }, { "idProduct", "5678" }, { "manufacturer", "Corvel \"Stelo\"\n\\" } }),
                PCI_HOST } },
        { tty("ttyS4", { { "type", "4" } }), "/dev/ttyS4", { { "0000:00:16.3", "pci", "", "serial", {} } } },
        { tty("ttyS1", { { "type", "0" } }), "/dev/ttyS1", { { "serial8250", "platform", "", "serial8250", {} } } },
        { tty("ttyS0", { { "type", "4" } }), "/dev/ttyS0", { { "00:05", "pnp", "", "serial", {} } } },
        { tty("rfcomm0"), "/dev/rfcomm0", {} },
        { tty("rfcomm1"), "/dev/rfcomm1",
            { { "hci0:256", "bluetooth", "", "", {} }, { "hci0", "bluetooth", "", "", {} } } },
        { tty("ttyUSB3"), std::nullopt,
            { USB_INTERFACE, usb_device({ { "idVendor", "0403" }, { "idProduct", "6015" } }) } },
        { tty("ttyUSB4"), "/dev/ttyUSB4",
            { USB_INTERFACE, usb_device({ { "idVendor", "zz" }, { "idProduct", "6015" } }) } },
        { tty("ptmx"), "/dev/ptmx", {} },
    };
}

std::vector<json> listed(app::DeviceTree& tree, std::optional<std::string_view> extra)
{
    auto ports = app::discover_ports(tree, extra);
    // On failure the function returns an empty list, but this check has already failed the test,
    // even one that expects nothing.
    EXPECT_TRUE(ports) << ports.error();
    std::vector<json> out;
    if (ports)
        for (auto const& port : *ports)
            out.push_back(app::to_json(app::make_port_info(port)));
    return out;
}

json record(std::string name, std::string type)
{
    return json { { "name", name }, { "label", name + " - " + type }, { "port_type", type } };
}

TEST(SerialDiscovery, TreeBecomesRecordsInNaturalOrderThenExtraPorts)
{
    FakeTree tree(machine());
    // Digits in names compare as numbers, so ttyUSB10 follows ttyUSB4; the nameless port comes
    // last of the tree's ports. Ids are hexadecimal in the tree and decimal here: 10c4 becomes
    // 4292. ttyS0 and ttyS4 both have type 4, but only the one under a PCI parent is a PciPort.
    std::vector<json> const expected {
        record("/dev/rfcomm0", "BluetoothPort"),
        record("/dev/rfcomm1", "BluetoothPort"),
        record("/dev/ttyACM0",
            R"(UsbPort(vid=4660, pid=22136, serial_number=none, manufacturer="Corvel \"Stelo\"\n\\", product=none))"),
        record("/dev/ttyS0", "Unknown"),
        record("/dev/ttyS4", "PciPort"),
        record("/dev/ttyUSB2",
            R"(UsbPort(vid=1027, pid=24577, serial_number="A10K3Q", manufacturer="FTDI", product="FT232R USB UART"))"),
        record("/dev/ttyUSB4", "Unknown"),
        record(
            "/dev/ttyUSB10", R"(UsbPort(vid=4292, pid=60000, serial_number="0001", manufacturer=none, product=none))"),
        record("", R"(UsbPort(vid=1027, pid=24597, serial_number=none, manufacturer=none, product=none))"),
        record("/tmp/stelo-sim/antenna", "Unknown"),
        record("/dev/pts/7", "Unknown"),
    };
    // The text is split at colons; empty pieces are dropped, and the two names keep their given
    // order instead of being sorted.
    EXPECT_EQ(listed(tree, "/tmp/stelo-sim/antenna::/dev/pts/7:"), expected);
    EXPECT_EQ(expected[8]["label"].get<std::string>().substr(0, 3), " - ");
}

TEST(SerialDiscovery, ExtraPortsAloneAndNothingWhenAbsentOrEmpty)
{
    FakeTree empty({});
    EXPECT_EQ(listed(empty, std::nullopt), std::vector<json> {});
    EXPECT_EQ(listed(empty, ""), std::vector<json> {});
    EXPECT_EQ(listed(empty, "/dev/pts/3"), std::vector<json> { record("/dev/pts/3", "Unknown") });
}

TEST(SerialDiscovery, DeviceTextsStayOneValidLine)
{
    app::DiscoveredPort port;
    port.name = "/dev/ttyUSB0";
    port.kind = app::PortKind::Usb;
    port.usb
        = { 1, 2, std::string("a\tb\x01\x7F"), std::string("\xC2\x85 \xE2\x80\xA8 \xFF"), std::string("caf\xC3\xA9") };
    auto info = app::make_port_info(port);
    EXPECT_EQ(info.port_type,
        "UsbPort(vid=1, pid=2, serial_number=\"a\\tb\\u{1}\\u{7f}\", manufacturer=\"\\u{85} \\u{2028} \xEF\xBF\xBD\", "
        "product=\"caf\xC3\xA9\")");
    // dump() throws on invalid UTF-8, so a raw 0xFF let through would fail here.
    EXPECT_NO_THROW((void)app::to_json(info).dump());
}

TEST(SerialDiscovery, TreeFailureIsTheFailureText)
{
    FailingTree tree;
    // A tree failure fails the whole call; the extra port is not returned alone.
    auto ports = app::discover_ports(tree, "/dev/pts/1");
    ASSERT_FALSE(ports);
    EXPECT_EQ(ports.error(), "udev: udev_enumerate_scan_devices failed: Permission denied");
}

}
