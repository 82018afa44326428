// The serial port list built from a device tree whose attributes are
// whatever firmware put there, and from the extra ports variable. Checks
// that every record is valid UTF-8 that can be sent as JSON, that the port
// type stays on one line, that the quoted USB texts read back to what the
// device reported, and the order of the list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "lib/port_discovery.h"
#include "lib/utf8_text.h"

namespace {

using fuzz::check;

class FixedTree final : public app::DeviceTree {
public:
    explicit FixedTree(std::vector<app::TtyDevice> devices)
        : m_devices(std::move(devices))
    {
    }
    app::Result<std::vector<app::TtyDevice>> tty_devices() override { return m_devices; }

private:
    std::vector<app::TtyDevice> m_devices;
};

// The input is a device tree written as records separated by 0x1E, with
// fields separated by 0x1F, so that seeds can be written from real devices
// and attribute values may hold any other byte, line feeds included:
//   "T" sysname, devnode ("" for none): a tty device
//   "A" subsystem, devtype, sysname: an ancestor of the last tty, nearest first
//   "X" the extra ports variable
// Fields after those hold attributes "key=value" of the node just named.
struct Parsed {
    std::vector<app::TtyDevice> devices;
    std::optional<std::string> extra;
};

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t const end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return parts;
        text.remove_prefix(end + 1);
    }
}

void add_attributes(app::DeviceNode& node, std::vector<std::string_view> const& fields, std::size_t from)
{
    for (std::size_t i = from; i < fields.size(); ++i) {
        std::size_t const equals = fields[i].find('=');
        if (equals != std::string_view::npos)
            node.attributes[std::string(fields[i].substr(0, equals))] = std::string(fields[i].substr(equals + 1));
    }
}

Parsed parse(std::string_view text)
{
    Parsed parsed;
    for (std::string_view const record : split(text, '\x1E')) {
        if (record.empty())
            continue;
        auto const fields = split(record.substr(1), '\x1F');
        auto field = [&](std::size_t i) { return i < fields.size() ? std::string(fields[i]) : std::string(); };
        if (record[0] == 'T' && parsed.devices.size() < 16) {
            app::TtyDevice device;
            device.tty.sysname = field(0);
            device.tty.subsystem = "tty";
            if (!field(1).empty())
                device.devnode = field(1);
            add_attributes(device.tty, fields, 2);
            parsed.devices.push_back(std::move(device));
        } else if (record[0] == 'A' && !parsed.devices.empty()) {
            app::DeviceNode node;
            node.subsystem = field(0);
            node.devtype = field(1);
            node.sysname = field(2);
            add_attributes(node, fields, 3);
            parsed.devices.back().ancestors.push_back(std::move(node));
        } else if (record[0] == 'X') {
            parsed.extra = std::string(record.substr(1));
        }
    }
    return parsed;
}

// Reads back one value of the USB rendering: none, or a quoted text with
// \" \\ \n \r \t and \u{hex} escapes. Advances `at` past it.
std::optional<std::string> read_value(std::string_view text, std::size_t& at)
{
    if (text.substr(at, 4) == "none") {
        at += 4;
        return std::nullopt;
    }
    check(at < text.size() && text[at] == '"', "a USB text is quoted");
    ++at;
    std::string out;
    for (;;) {
        check(at < text.size(), "a quoted text is closed");
        char const c = text[at++];
        if (c == '"')
            return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        check(at < text.size(), "an escape is complete");
        char const e = text[at++];
        if (e == '"' || e == '\\') {
            out += e;
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 'r') {
            out += '\r';
        } else if (e == 't') {
            out += '\t';
        } else {
            check(e == 'u' && at < text.size() && text[at] == '{', "only known escapes");
            std::size_t const close = text.find('}', at);
            check(close != std::string_view::npos, "a code point escape is closed");
            char32_t const c32
                = static_cast<char32_t>(std::stoul(std::string(text.substr(at + 1, close - at - 1)), nullptr, 16));
            at = close + 1;
            if (c32 < 0x80) {
                out += static_cast<char>(c32);
            } else if (c32 < 0x800) {
                out += static_cast<char>(0xC0 | (c32 >> 6));
                out += static_cast<char>(0x80 | (c32 & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (c32 >> 12));
                out += static_cast<char>(0x80 | ((c32 >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c32 & 0x3F));
            }
        }
    }
}

void expect(std::string_view text, std::size_t& at, std::string_view word)
{
    check(text.substr(at, word.size()) == word, "the USB rendering has its fixed parts");
    at += word.size();
}

std::optional<std::string> as_shown(std::optional<std::string> const& raw)
{
    if (!raw)
        return std::nullopt;
    return app::decode_utf8_lossy({ reinterpret_cast<std::uint8_t const*>(raw->data()), raw->size() });
}

bool has_control(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
        if (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029")
            return true;
    }
    return false;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto [devices, extra] = parse(std::string_view(reinterpret_cast<char const*>(data), size));
    FixedTree tree(devices);
    auto const ports = app::discover_ports(tree, extra);
    check(ports.has_value(), "a readable tree always gives a list");

    std::size_t from_tree = ports->size();
    if (extra) {
        std::size_t entries = 0;
        std::string_view rest = *extra;
        for (;;) {
            std::size_t const colon = rest.find(':');
            entries += rest.substr(0, colon).empty() ? 0 : 1;
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
        check(entries <= ports->size(), "every extra port is listed");
        from_tree -= entries;
    }
    check(from_tree <= devices.size(), "at most one port per tty");
    for (std::size_t i = 0; i + 1 < from_tree; ++i)
        check(!(*ports)[i].name.empty() || (*ports)[i + 1].name.empty(), "ports without a name come last");

    for (auto const& port : *ports) {
        app::SerialPortInfo const info = app::make_port_info(port);
        check(fuzz::is_valid_utf8(info.name) && fuzz::is_valid_utf8(info.label) && fuzz::is_valid_utf8(info.port_type),
            "a record is valid UTF-8");
        check(!has_control(info.port_type), "the port type stays on one line");
        check(info.label == info.name + " - " + info.port_type, "the label is the name and the type");
        std::string const sent = app::to_json(info).dump();
        check(app::json::parse(sent)["port_type"] == info.port_type, "the record survives JSON");

        if (port.kind != app::PortKind::Usb) {
            check(info.port_type == "PciPort" || info.port_type == "BluetoothPort" || info.port_type == "Unknown",
                "other kinds have their fixed names");
            continue;
        }
        std::string_view const text = info.port_type;
        std::size_t at = 0;
        expect(text, at,
            "UsbPort(vid=" + std::to_string(port.usb.vendor_id) + ", pid=" + std::to_string(port.usb.product_id)
                + ", serial_number=");
        check(read_value(text, at) == as_shown(port.usb.serial_number), "the serial number reads back");
        expect(text, at, ", manufacturer=");
        check(read_value(text, at) == as_shown(port.usb.manufacturer), "the manufacturer reads back");
        expect(text, at, ", product=");
        check(read_value(text, at) == as_shown(port.usb.product), "the product reads back");
        expect(text, at, ")");
        check(at == text.size(), "nothing follows the rendering");
    }
    return 0;
}
