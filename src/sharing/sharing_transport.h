#pragma once

// The outputs as the system provides them: the TCP server, the UDP
// broadcast and the virtual serial port, on one thread of their own with
// non-blocking sockets, so that no client, however slow, holds up the link
// or the others. Implemented by the platform.

#include <functional>
#include <memory>
#include <string_view>

#include "preferences.h"
#include "sharing_protocol.h"

namespace sharing {

struct OutputSettings {
    bool network = false;
    TcpSettings tcp;
    UdpSettings udp;
    SerialSettings serial;
    // One line a datagram rather than as many as fit: a Signal K server
    // reads each datagram as one JSON delta.
    bool datagram_per_line = false;
};

class SharingTransport {
public:
    virtual ~SharingTransport() = default;

    // Starts, changes or stops the outputs to match `settings`, and
    // returns once they do. Any thread but the transport's own.
    virtual void configure(OutputSettings const& settings) = 0;

    // Hands whole sentences, each ending CR LF, to every output. Any
    // thread, which sends them itself without ever waiting on a client
    // (or keeps them a few milliseconds, to go with what follows on a busy
    // link), and returns at once.
    virtual void publish(std::string_view sentences, std::size_t count) = 0;

    // Whether any output has someone to send to: a client, the broadcast,
    // the virtual serial port. Nothing published goes anywhere otherwise.
    virtual bool listened() const = 0;

    // The outputs' members of the state: "tcp", "udp", "serial",
    // "addresses" and "interfaces" (sharing_protocol.h).
    virtual json state() const = 0;

    // Called on the transport's thread when an output's state changed (a
    // client came or went, an output failed) and about once a second
    // while a client is connected. Set once, before configure.
    virtual void on_change(std::function<void()> changed) = 0;
};

std::unique_ptr<SharingTransport> make_sharing_transport();

// Where the choices are kept: "corvel-stelo/sharing.json" beside the
// preferences, replaced the same way.
app::PreferenceFile& sharing_settings_file();

}
