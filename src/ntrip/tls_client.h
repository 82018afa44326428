#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "caster_stream.h"

namespace ntrip {

struct TlsError {
    enum class Kind {
        Unavailable, // the TLS client could not be set up here
        Handshake, // the handshake failed or the certificate was refused
    } kind;
    std::string reason; // the TLS library's own description
};

// Runs a TLS 1.2/1.3 client handshake over `socket` within its receive
// time-out. `host` is sent for SNI and checked against the certificate,
// whose chain must lead to a root the system trusts.
std::expected<std::unique_ptr<CasterStream>, TlsError> start_tls(
    std::unique_ptr<TcpSocket> socket, std::string const& host);

}
