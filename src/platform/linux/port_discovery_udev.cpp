/*
 * Lists the system's tty devices through libudev, each with the chain of parent devices that a
 * classifier needs to tell what hardware is behind it. A scan yields sysfs paths; each path is
 * opened as a device, turned into a plain DeviceNode, and followed up through its parents.
 * Everything is copied into strings, so the result outlives the udev handles, which are released
 * on return. A failure to set up or run the scan ends the call with an error, while a single
 * device that cannot be opened is skipped.
 */
#include "port_discovery.h"

#include <cerrno>
#include <cstring>
#include <libudev.h>
#include <memory>
#include <system_error>

namespace app {

namespace {

// One deleter with an overload per handle type, so that UdevPtr can hold any of the three.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

template<typename T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

// udev returns null for a property the device lacks, and building a std::string from null is
// undefined.
std::string text_or_empty(char const* text) { return text ? std::string(text) : std::string(); }

// The attributes the classification reads, per kind of node; reading every
// attribute of every ancestor would be slow on a large tree.
constexpr char const* TTY_ATTRIBUTES[] = { "type" };
constexpr char const* USB_DEVICE_ATTRIBUTES[] = { "idVendor", "idProduct", "serial", "manufacturer", "product" };

template<std::size_t N>
void read_attributes(udev_device* device, char const* const (&names)[N], DeviceNode& node)
{
    // An attribute the device does not have is left out of the map rather than stored empty.
    for (char const* name : names) {
        if (char const* value = udev_device_get_sysattr_value(device, name))
            node.attributes.emplace(name, value);
    }
}

DeviceNode node_of(udev_device* device)
{
    DeviceNode node;
    node.sysname = text_or_empty(udev_device_get_sysname(device));
    node.subsystem = text_or_empty(udev_device_get_subsystem(device));
    node.devtype = text_or_empty(udev_device_get_devtype(device));
    node.driver = text_or_empty(udev_device_get_driver(device));
    // Interfaces of a USB device also belong to the "usb" subsystem, with devtype "usb_interface";
    // the identifiers sit on the device node itself, so the sysfs reads are limited to it.
    if (node.subsystem == "usb" && node.devtype == "usb_device")
        read_attributes(device, USB_DEVICE_ATTRIBUTES, node);
    return node;
}

// The 21 characters compared are the whole prefix including its final slash. A device without a
// path counts as virtual.
bool is_virtual(udev_device* device)
{
    char const* path = udev_device_get_syspath(device);
    return !path || std::strncmp(path, "/sys/devices/virtual/", 21) == 0;
}

// Expects a positive errno value; libudev's negative return codes are negated by the callers.
std::string udev_failure(char const* call, int error)
{
    return std::string("udev: ") + call + " failed: " + std::system_category().message(error);
}

class UdevDeviceTree final : public DeviceTree {
public:
    Result<std::vector<TtyDevice>> tty_devices() override
    {
        // Declared before the enumerator and the devices so that it is destroyed after them.
        UdevPtr<udev> context(udev_new());
        // errno may be zero after a null return, and message(0) would describe a success, so
        // ENOMEM stands in.
        if (!context)
            return failure(udev_failure("udev_new", errno ? errno : ENOMEM));
        UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
        if (!enumerate)
            return failure(udev_failure("udev_enumerate_new", errno ? errno : ENOMEM));
        if (int rc = udev_enumerate_add_match_subsystem(enumerate.get(), "tty"); rc < 0)
            return failure(udev_failure("udev_enumerate_add_match_subsystem", -rc));
        if (int rc = udev_enumerate_scan_devices(enumerate.get()); rc < 0)
            return failure(udev_failure("udev_enumerate_scan_devices", -rc));

        std::vector<TtyDevice> ttys;
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
        {
            // A device can vanish between the scan and this look-up (an
            // adapter pulled out); it is simply not listed.
            UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
            if (!device)
                continue;
            // Virtual ttys are listed too, but with an empty ancestors list; devnode stays empty
            // when udev knows no device file.
            TtyDevice tty;
            tty.tty = node_of(device.get());
            read_attributes(device.get(), TTY_ATTRIBUTES, tty.tty);
            if (char const* devnode = udev_device_get_devnode(device.get()))
                tty.devnode = devnode;
            if (!is_virtual(device.get())) {
                // Parents are owned by the child device.
                for (udev_device* parent = udev_device_get_parent(device.get()); parent;
                     parent = udev_device_get_parent(parent)) {
                    // Nearest parent first: a USB adapter's interface comes before its usb_device,
                    // and the hubs and controllers above follow.
                    tty.ancestors.push_back(node_of(parent));
                }
            }
            ttys.push_back(std::move(tty));
        }
        return ttys;
    }
};

}

DeviceTree& system_device_tree()
{
    static UdevDeviceTree tree;
    return tree;
}

}
