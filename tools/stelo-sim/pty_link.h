#pragma once

// The antenna's end of the serial link: the master side of a pseudo-terminal
// whose device the host opens, and an optional stable symbolic link to that
// device, re-pointed whenever a new pseudo-terminal replaces the old one.

#include <optional>
#include <string>

#include "result.h"

namespace sim {

class PtyLink {
public:
    PtyLink() = default;
    ~PtyLink();
    PtyLink(PtyLink const&) = delete;
    PtyLink& operator=(PtyLink const&) = delete;

    // Opens a new pseudo-terminal (raw, non-blocking master) and points the
    // link at its device. The device starts "hung up": nobody has it open.
    app::Status open(std::optional<std::string> const& link_path);

    // Closes the master: whoever holds the device sees a hang-up. The link
    // is removed, as a device node vanishes with its device.
    void close();

    bool is_open() const { return m_master >= 0; }
    int master() const { return m_master; }
    std::string const& device() const { return m_device; }

    // True while some process has the device open. Checked without waiting.
    bool peer_present() const;

    // Throws away what was written to the device but not yet read, so a
    // host that opens the device next starts with fresh lines.
    void discard_unread();

    // Removes the link if it still points at our device.
    void remove_link();

private:
    int m_master = -1;
    std::string m_device;
    std::optional<std::string> m_link;
};

}
