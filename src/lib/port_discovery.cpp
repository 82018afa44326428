/*
 * Builds the list of serial ports the console offers. discover_ports takes the ttys of a device
 * tree, lets classify drop those without hardware behind them and name the kind of the rest, sorts
 * them, then appends the extra entries. list_serial_ports runs this on the system's tree and the
 * environment, and turns each result into display texts through make_port_info. No state is kept
 * between calls. A tree that cannot be read fails the whole listing, whereas an attribute that
 * cannot be read costs a detail or the kind of one port.
 */
#include "port_discovery.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "utf8_text.h"

namespace app {

namespace {

std::optional<std::string> attribute(DeviceNode const& node, std::string_view key)
{
    auto it = node.attributes.find(key);
    if (it == node.attributes.end())
        return std::nullopt;
    return it->second;
}

// Reads an id written in hexadecimal without a prefix: "0403" gives 1027. Absent, empty, partly
// numeric or too large texts give nullopt, so a bad id is never taken for a real one.
std::optional<std::uint16_t> parse_hex_id(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    std::string_view digits = trim_unicode_whitespace(*text);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end must be checked too: "04g3" would otherwise pass as 4. "10403" parses but does not fit
    // in 16 bits.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A quoted text that stays on one line whatever the device reports.
std::string quoted_text(std::string_view raw)
{
    // Made valid first: the tests on following bytes below rely on well-formed sequences.
    std::string text = valid_utf8(raw);
    std::string out = "\"";
    char escape[16];
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Escaping the backslash as well keeps the result unambiguous: a device text holding a
        // literal \n comes out as \\n, unlike a real line break.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u{%x}", c);
            out += escape;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 controls, U+0080 to U+009F (NEL among them): the second
            // byte of their encoding is the code point.
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
            out += escape;
            // Steps over the second byte, which the escape already stands for; the loop's own
            // increment covers the first.
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // Line and paragraph separators.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u{2028}" : "\\u{2029}";
            i += 2;
        } else {
            // Bytes of other multi-byte characters pass one at a time and unchanged, so accented
            // letters stay readable.
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string optional_text(std::optional<std::string> const& text)
{
    return text ? quoted_text(*text) : std::string("none");
}

// Orders "ttyS2" before "ttyS10": runs of digits compare by value.
bool natural_less(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Leading zeros do not count, but one digit is kept so that "0" does not become empty.
            while (na.size() > 1 && na.front() == '0')
                na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0')
                nb.remove_prefix(1);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare as text. No conversion takes place, so a run of any length cannot overflow.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // One name is used up here. The one with nothing left comes first, "ttyS" before "ttyS1"; if
    // both are used up they are equivalent, as "tty01" and "tty1" are.
    return a.size() - i < b.size() - j;
}

// The nearest ancestor that is recognised decides. A USB adapter sits below a USB controller that
// is often a PCI device, so going on upwards would report the controller instead. `usb` is filled
// in just when the result is PortKind::Usb.
PortKind kind_from_ancestors(TtyDevice const& device, UsbDetails& usb)
{
    for (auto const& node : device.ancestors) {
        if (node.subsystem == "usb" && node.devtype == "usb_device") {
            auto vendor = parse_hex_id(attribute(node, "idVendor"));
            auto product = parse_hex_id(attribute(node, "idProduct"));
            // Stops here rather than climbing on: the next match could be a hub or the PCI
            // controller, which says nothing true about this device.
            if (!vendor || !product)
                return PortKind::Unknown;
            usb.vendor_id = *vendor;
            usb.product_id = *product;
            usb.serial_number = attribute(node, "serial");
            usb.manufacturer = attribute(node, "manufacturer");
            usb.product = attribute(node, "product");
            return PortKind::Usb;
        }
        if (node.subsystem == "pci")
            return PortKind::Pci;
        if (node.subsystem == "bluetooth")
            return PortKind::Bluetooth;
    }
    return PortKind::Unknown;
}

std::optional<DiscoveredPort> classify(TtyDevice const& device)
{
    // RFCOMM ttys are created by the Bluetooth stack and often have no
    // parent in the tree, yet they are the antenna's usual link.
    bool const rfcomm = device.tty.sysname.starts_with("rfcomm");
    if (device.ancestors.empty() && !rfcomm)
        return std::nullopt;
    // The kernel keeps a tty for every legacy UART slot; serial core reports
    // type 0 (no UART) for the empty ones.
    if (auto type = attribute(device.tty, "type"); type && trim_unicode_whitespace(*type) == "0")
        return std::nullopt;

    DiscoveredPort port;
    // sysfs texts are whatever the device firmware put there; the console
    // only takes valid UTF-8.
    port.name = device.devnode ? valid_utf8(*device.devnode) : std::string();
    // An RFCOMM tty skips the walk, so an ancestor, if it has one, cannot change its kind.
    port.kind = rfcomm ? PortKind::Bluetooth : kind_from_ancestors(device, port.usb);
    return port;
}

}

std::string port_type_text(DiscoveredPort const& port)
{
    switch (port.kind) {
    case PortKind::Usb:
        return "UsbPort(vid=" + std::to_string(port.usb.vendor_id) + ", pid=" + std::to_string(port.usb.product_id)
            + ", serial_number=" + optional_text(port.usb.serial_number) + ", manufacturer="
            + optional_text(port.usb.manufacturer) + ", product=" + optional_text(port.usb.product) + ")";
    case PortKind::Pci: return "PciPort";
    case PortKind::Bluetooth: return "BluetoothPort";
    case PortKind::Unknown: break;
    }
    return "Unknown";
}

// The name may be empty; the label then starts with " - ".
SerialPortInfo make_port_info(DiscoveredPort const& port)
{
    std::string type = port_type_text(port);
    return SerialPortInfo { port.name, port.name + " - " + type, type };
}

json to_json(SerialPortInfo const& info)
{
    return json { { "name", info.name }, { "label", info.label }, { "port_type", info.port_type } };
}

Result<std::vector<DiscoveredPort>> discover_ports(DeviceTree& tree, std::optional<std::string_view> extra_ports)
{
    auto devices = tree.tty_devices();
    if (!devices)
        return failure(devices.error());

    // The sysname travels along because DiscoveredPort has no field for it and the sort needs it
    // to order ports without a name.
    std::vector<std::pair<std::string, DiscoveredPort>> found; // sysname, port
    for (auto const& device : *devices) {
        if (auto port = classify(device))
            found.emplace_back(device.tty.sysname, std::move(*port));
    }
    std::stable_sort(found.begin(), found.end(), [](auto const& a, auto const& b) {
        // A port without a readable name cannot be opened: list it last,
        // since the console picks the first entry by default.
        if (a.second.name.empty() != b.second.name.empty())
            return b.second.name.empty();
        if (a.second.name != b.second.name)
            return natural_less(a.second.name, b.second.name);
        // Reached when the names are equal, as for two unnamed ports.
        return natural_less(a.first, b.first);
    });

    std::vector<DiscoveredPort> ports;
    ports.reserve(found.size());
    for (auto& [sysname, port] : found)
        ports.push_back(std::move(port));

    std::string_view rest = extra_ports.value_or(std::string_view());
    // Empty entries are skipped: "/dev/a::/dev/b:" adds two ports. Entries are neither checked for
    // existence nor compared with the ports found above, so a path in both places is listed twice.
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!entry.empty())
            ports.push_back(DiscoveredPort { valid_utf8(entry), PortKind::Unknown, {} });
    }
    return ports;
}

Result<std::vector<SerialPortInfo>> list_serial_ports()
{
    // getenv gives null for an unset variable, and a string_view must not be built from null,
    // hence the nullopt.
    char const* extra = std::getenv(EXTRA_PORTS_VARIABLE);
    auto ports = discover_ports(system_device_tree(), extra ? std::optional<std::string_view>(extra) : std::nullopt);
    if (!ports)
        return failure(ports.error());
    std::vector<SerialPortInfo> infos;
    infos.reserve(ports->size());
    for (auto const& port : *ports)
        infos.push_back(make_port_info(port));
    return infos;
}

}
